#pragma once

#include <mutex>

// Clang's thread-safety attributes; other compilers see nothing. The standard
// library's mutex carries no capability annotation, so the gate wraps it.
#if defined(__clang__)
#define GATE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define GATE_THREAD_ANNOTATION(x)
#endif

#define GATE_CAPABILITY(x) GATE_THREAD_ANNOTATION(capability(x))
#define GATE_SCOPED_CAPABILITY GATE_THREAD_ANNOTATION(scoped_lockable)
#define GATE_GUARDED_BY(x) GATE_THREAD_ANNOTATION(guarded_by(x))
#define GATE_REQUIRES(...) GATE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define GATE_ACQUIRE(...) GATE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define GATE_RELEASE(...) GATE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define GATE_EXCLUDES(...) GATE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace vesk::dnsgate {

// A plain mutex that clang's analysis can follow.
class GATE_CAPABILITY("mutex") GateMutex {
public:
    void lock() GATE_ACQUIRE() { mutex_.lock(); }
    void unlock() GATE_RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Holds a GateMutex for the lifetime of the scope.
class GATE_SCOPED_CAPABILITY GateLock {
public:
    explicit GateLock(GateMutex& mutex) GATE_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~GateLock() GATE_RELEASE() { mutex_.unlock(); }
    GateLock(const GateLock&) = delete;
    GateLock& operator=(const GateLock&) = delete;

private:
    GateMutex& mutex_;
};

}  // namespace vesk::dnsgate
