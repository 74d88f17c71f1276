#include "simulation/sim_store.h"

#include <cerrno>

#include "gate/state_file.h"
#include "tools/error_text.h"

namespace simulation {

void SimStore::begin(const StoreFault& fault) {
    checker_.store_fault(timeline_.now(), fault.kind, true);
    switch (fault.kind) {
        case StoreFaultKind::kNoSpace:
            ++no_space_;
            break;
        case StoreFaultKind::kReadOnly:
            ++read_only_;
            break;
        case StoreFaultKind::kSlowFsync:
            fsync_times_.insert(fault.fsync_time);
            break;
    }
}

void SimStore::end(const StoreFault& fault) {
    switch (fault.kind) {
        case StoreFaultKind::kNoSpace:
            --no_space_;
            break;
        case StoreFaultKind::kReadOnly:
            --read_only_;
            break;
        case StoreFaultKind::kSlowFsync:
            fsync_times_.erase(fsync_times_.find(fault.fsync_time));
            break;
    }
    checker_.store_fault(timeline_.now(), fault.kind, false);
}

void SimStore::controller_started() {
    ++controller_;
    dead_ = false;
    retry_ = gate::SaveRetry();
    pending_.reset();
    under_way_.reset();
}

void SimStore::killed() {
    dead_ = true;
    under_way_.reset();
}

gate::RequestHistory SimStore::load() {
    return durable_.empty() ? gate::RequestHistory() : gate::RequestHistory::from_state(durable_);
}

void SimStore::offer(gate::RequestHistory record) {
    if (dead_) {
        return;
    }
    pending_ = std::move(record);
    try_write();
}

void SimStore::finish() {
    if (dead_) {
        return;
    }
    checker_.store_waited(timeline_.now());
    finishing_ = true;
    if (under_way_) {
        complete(under_way_->id);
    }
    if (pending_) {
        start_write();
    }
    finishing_ = false;
}

void SimStore::try_write() {
    if (!dead_ && !under_way_ && pending_ && !retry_.backing_off(timeline_.now())) {
        start_write();
    }
}

void SimStore::start_write() {
    gate::RequestHistory record = std::move(*pending_);
    pending_.reset();
    const std::string text = record.to_state();
    checker_.save_began(timeline_.now(), text);
    if (read_only_ > 0 || no_space_ > 0) {
        failed(std::move(record), tools::error_text(read_only_ > 0 ? EROFS : ENOSPC));
        return;
    }
    under_way_ = Write{++writes_, text};
    if (fsync_times_.empty() || finishing_) {
        complete(writes_);
        return;
    }
    later(timeline_.now() + *fsync_times_.rbegin(), [this, id = writes_] { complete(id); });
}

void SimStore::complete(std::uint64_t id) {
    if (dead_ || !under_way_ || under_way_->id != id) {
        return;
    }
    durable_ = std::move(under_way_->text);
    under_way_.reset();
    checker_.saved(timeline_.now(), durable_);
    gate::tell_save(gate::kStateFilePath, retry_.succeeded(), "");
    try_write();
}

void SimStore::failed(gate::RequestHistory record, const std::string& reason) {
    checker_.save_failed(timeline_.now(), reason);
    if (!pending_) {
        pending_ = std::move(record);
    }
    gate::tell_save(gate::kStateFilePath, retry_.failed(timeline_.now(), reason), reason);
    later(*retry_.retry_at(), [this] { try_write(); });
}

void SimStore::later(Time when, std::function<void()> action) {
    timeline_.at(when, [this, action = std::move(action), controller = controller_] {
        if (controller == controller_) {
            action();
        }
    });
}

}  // namespace simulation
