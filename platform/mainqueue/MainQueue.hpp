#pragma once
// The console's main queue: the one thread on which the view model lives.
// Work posted from any thread runs there in order; delayed work can be
// cancelled until it runs. The queue also owns the console's notion of the
// current time and hands out fresh identifiers, so a test can drive all three.

#include <chrono>
#include <functional>
#include <string>

#include "VeskCore/foundations/Date.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vesk {

class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Runs `work` on the main thread after what is already queued; safe from any thread.
    virtual void post(std::function<void()> work) = 0;
    // Runs `work` on the main thread once `delay` has passed, unless cancelled first.
    virtual DispatchHandle postAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    // The wall-clock time.
    virtual Date now() const = 0;
    // A fresh random UUID in lower-case text form.
    virtual std::string makeUuid() = 0;
};

}  // namespace vesk
