/*
 * Runs work on the event loop of the context object's thread, at once queued or after a delay, and
 * supplies the time and new identifiers. Delayed work goes through post first, then a single-shot
 * timer.
 */
#include "VeskDivezerava/window/QtMainQueue.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>

#include "VeskCore/foundations/Uuid.hpp"

namespace vesk {
namespace {

// The flag is shared with the timer's callback, so it outlives a dropped handle; cancelling leaves
// the timer running but skips its work.
struct TimerCancel final : DispatchCancellable {
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    void cancel() override { *cancelled = true; }
};

}  // namespace

void QtMainQueue::post(std::function<void()> work) {
    QMetaObject::invokeMethod(context_, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

DispatchHandle QtMainQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    auto handle = std::make_shared<TimerCancel>();
    // Posting first starts the timer on the context's thread, so the delay counts from when that
    // post runs.
    post([context = QPointer<QObject>(context_), delay, cancelled = handle->cancelled, work = std::move(work)] {
        if (!context) return;
        QTimer::singleShot(delay, context.data(), [cancelled, work] {
            if (!*cancelled) work();
        });
    });
    return handle;
}

Date QtMainQueue::now() const {
    using namespace std::chrono;
    const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    return Date::fromUnixSeconds(seconds);
}

std::string QtMainQueue::makeUuid() { return randomUuidString(); }

}  // namespace vesk
