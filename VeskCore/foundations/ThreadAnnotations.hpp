#pragma once
// Lock annotations checked by clang's -Wthread-safety, and a mutex that
// carries them (the standard library's mutex is not annotated).

#include <mutex>

#if defined(__clang__)
#define VESK_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define VESK_THREAD_ANNOTATION_(x)
#endif

#define VESK_CAPABILITY(x) VESK_THREAD_ANNOTATION_(capability(x))
#define VESK_SCOPED_CAPABILITY VESK_THREAD_ANNOTATION_(scoped_lockable)
#define VESK_GUARDED_BY(x) VESK_THREAD_ANNOTATION_(guarded_by(x))
#define VESK_PT_GUARDED_BY(x) VESK_THREAD_ANNOTATION_(pt_guarded_by(x))
#define VESK_REQUIRES(...) VESK_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define VESK_EXCLUDES(...) VESK_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define VESK_ACQUIRE(...) VESK_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define VESK_RELEASE(...) VESK_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))

namespace vesk {

class VESK_CAPABILITY("mutex") Mutex {
public:
    void lock() VESK_ACQUIRE() { mutex_.lock(); }
    void unlock() VESK_RELEASE() { mutex_.unlock(); }
    std::mutex& native() { return mutex_; }

private:
    std::mutex mutex_;
};

// Holds a Mutex for the rest of the scope.
class VESK_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) VESK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() VESK_RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace vesk
