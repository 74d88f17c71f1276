// A mutex and its lock guard that clang's thread-safety analysis knows: a
// member marked GUARDED_BY(m) may be used only while a MutexLock on m lives
// (or in a function marked REQUIRES(m)). Not recursive. Any thread.
//
// In builds with assertions (NDEBUG not defined) the mutex also knows which
// thread holds it through lock(), so that AssertHeld() can check at run time
// what REQUIRES states to the compiler.
#pragma once

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/thread_annotations.h"

namespace tools {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() {
        mutex_.lock();
#ifndef NDEBUG
        holder_ = std::this_thread::get_id();
#endif
    }
    void unlock() RELEASE() {
#ifndef NDEBUG
        holder_ = std::thread::id();
#endif
        mutex_.unlock();
    }

    // Aborts, in builds with assertions, unless the calling thread holds the
    // mutex through lock() (a MutexLock); a mutex waited on through
    // WaitableLock is not followed.
    void AssertHeld() const ASSERT_CAPABILITY(this) {
#ifndef NDEBUG
        assert(holder_.load() == std::this_thread::get_id());
#endif
    }

    // For a condition variable that waits under this mutex.
    std::mutex& native() {
        return mutex_;
    }

  private:
    std::mutex mutex_;
#ifndef NDEBUG
    std::atomic<std::thread::id> holder_{};
#endif
};

// Holds `mutex` from its construction to its end.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mutex_;
};

// A lock on `mutex` that a std::condition_variable can wait with: the wait
// releases the mutex and takes it again before it returns, so to the analysis
// the mutex is held throughout.
class SCOPED_CAPABILITY WaitableLock {
  public:
    explicit WaitableLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~WaitableLock() RELEASE() {}
    WaitableLock(const WaitableLock&) = delete;
    WaitableLock& operator=(const WaitableLock&) = delete;

    std::unique_lock<std::mutex>& native() { return lock_; }

  private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace tools
