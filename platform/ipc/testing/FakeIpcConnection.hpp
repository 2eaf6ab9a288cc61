#pragma once
// Test fake of an accepted connection: records what is sent, can refuse
// sends as a vanished or stalled peer would, and counts closes.

#include <vector>

#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "platform/ipc/IpcConnection.hpp"

namespace vesk {

class FakeIpcConnection final : public IpcConnection {
public:
    explicit FakeIpcConnection(IpcPeerCredentials peer = {}) { static_cast<IpcPeerCredentials&>(peer_) = peer; }
    explicit FakeIpcConnection(IpcPeer peer) : peer_(std::move(peer)) {}

    const IpcPeer& peer() const override { return peer_; }
    bool send(IpcMessageKind kind, std::span<const std::uint8_t> payload) override {
        MutexLock lock(mutex_);
        if (closed_ || refuseSends_) {
            closed_ = true;
            return false;
        }
        sent_.push_back({kind, Bytes(payload.begin(), payload.end())});
        return true;
    }
    void close() override {
        MutexLock lock(mutex_);
        closed_ = true;
    }

    // From now on every send fails, as to a peer that went away.
    void refuseSends() {
        MutexLock lock(mutex_);
        refuseSends_ = true;
    }
    std::vector<IpcFrame> sent() const {
        MutexLock lock(mutex_);
        return sent_;
    }
    bool closed() const {
        MutexLock lock(mutex_);
        return closed_;
    }

private:
    IpcPeer peer_;
    mutable Mutex mutex_;
    std::vector<IpcFrame> sent_ VESK_GUARDED_BY(mutex_);
    bool refuseSends_ VESK_GUARDED_BY(mutex_) = false;
    bool closed_ VESK_GUARDED_BY(mutex_) = false;
};

}  // namespace vesk
