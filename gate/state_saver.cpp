#include "gate/state_saver.h"

#include <utility>

#include "tools/signal_stack.h"

namespace gate {

StateSaver::StateSaver(std::string path) : file_(std::move(path)), thread_([this] { run(); }) {}

StateSaver::~StateSaver() {
    {
        tools::MutexLock lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

RequestHistory StateSaver::load() {
    return file_.load();
}

void StateSaver::offer(RequestHistory record) {
    {
        tools::MutexLock lock(mutex_);
        pending_ = std::move(record);
    }
    changed_.notify_all();
}

void StateSaver::finish() {
    tools::WaitableLock lock(mutex_);
    const unsigned long asked = ++finishes_asked_;
    changed_.notify_all();
    while (finishes_done_ < asked) {
        changed_.wait(lock.native());
    }
}

void StateSaver::run() {
    tools::use_alternate_signal_stack();
    for (;;) {
        std::optional<RequestHistory> record;
        unsigned long finishing = 0;
        {
            tools::WaitableLock lock(mutex_);
            for (;;) {
                if (ending_) {
                    return;
                }
                if (finishes_asked_ != finishes_done_ ||
                    (pending_ && !retry_.backing_off(Clock::now()))) {
                    break;
                }
                if (pending_) {
                    changed_.wait_until(lock.native(), *retry_.retry_at());
                } else {
                    changed_.wait(lock.native());
                }
            }
            // A finish asked now waits for this try (also when there is no
            // record to try).
            finishing = finishes_asked_ != finishes_done_ ? finishes_asked_ : 0;
            record = std::exchange(pending_, std::nullopt);
        }
        if (record) {
            write(std::move(*record));
        }
        if (finishing != 0) {
            {
                tools::MutexLock lock(mutex_);
                finishes_done_ = finishing;
            }
            changed_.notify_all();
        }
    }
}

void StateSaver::write(RequestHistory record) {
    const std::optional<std::string> failure = file_.write(record.to_state());
    failing_ = failure.has_value();
    if (!failure) {
        tell_save(file_.path(), retry_.succeeded(), "");
        return;
    }
    const SaveRetry::Line line = retry_.failed(Clock::now(), *failure);
    {
        tools::MutexLock lock(mutex_);
        if (!pending_) {
            pending_ = std::move(record);
        }
    }
    tell_save(file_.path(), line, *failure);
}

}  // namespace gate
