#pragma once
// The view model's main queue on the Qt event loop of the GUI thread.

#include <QObject>

#include "platform/mainqueue/MainQueue.hpp"

namespace vesk {

class QtMainQueue final : public MainQueue {
public:
    // `context` lives on the GUI thread; work posted after it is gone is dropped.
    explicit QtMainQueue(QObject* context) : context_(context) {}
    void post(std::function<void()> work) override;
    DispatchHandle postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
    Date now() const override;
    std::string makeUuid() override;

private:
    QObject* context_;
};

}  // namespace vesk
