#include "platform/ipc/IpcListener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace vesk {

namespace {

class SocketConnection final : public IpcConnection {
public:
    SocketConnection(IpcSocketPtr socket, IpcPeerCredentials peer) : socket_(std::move(socket)), peer_(peer) {}

    const IpcPeerCredentials& peer() const override { return peer_; }
    bool send(IpcMessageKind kind, std::span<const std::uint8_t> payload) override {
        return socket_->send(kind, payload).ok();
    }
    void close() override { socket_->shutdown(); }
    IpcSocket& socket() { return *socket_; }

private:
    IpcSocketPtr socket_;
    IpcPeerCredentials peer_;
};

class UnixIpcListener final : public IpcListener {
public:
    UnixIpcListener(int listening, int wake, std::shared_ptr<IpcListenerDelegate> delegate, IpcListenerOptions options)
        : listening_(listening), wake_(wake), delegate_(std::move(delegate)), options_(options) {
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~UnixIpcListener() override { stop(); }

    void stop() override {
        {
            MutexLock lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
            for (auto& [id, connection] : open_) connection->close();
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t wrote = ::write(wake_, &one, sizeof one);
        acceptor_.join();
        // No thread is added once the acceptor has ended.
        for (auto& [id, thread] : threads_) thread.join();
        threads_.clear();
        ::close(listening_);
        ::close(wake_);
    }

private:
    void acceptLoop() {
        while (true) {
            pollfd waits[2] = {{listening_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waits[1].revents != 0) return;
            const int accepted = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) {
                // Out of descriptors or a connection reset before accept: wait
                // briefly instead of spinning on a listener that stays readable.
                if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) ::usleep(50'000);
                continue;
            }
            reapFinished();
            admit(std::make_unique<IpcSocket>(accepted, options_.limits));
        }
    }

    void reapFinished() VESK_EXCLUDES(mutex_) {
        std::vector<std::uint64_t> finished;
        {
            MutexLock lock(mutex_);
            finished.swap(finished_);
        }
        for (std::uint64_t id : finished) {
            threads_.at(id).join();
            threads_.erase(id);
        }
    }

    void admit(IpcSocketPtr socket) VESK_EXCLUDES(mutex_) {
        auto peer = socket->peerCredentials();
        if (!peer) return;
        auto connection = std::make_shared<SocketConnection>(std::move(socket), *peer);
        std::uint64_t id = 0;
        {
            MutexLock lock(mutex_);
            if (stopped_ || open_.size() >= options_.maximumConnections) return;
        }
        std::shared_ptr<IpcConnectionHandler> handler = delegate_->accept(connection);
        if (!handler) return;
        {
            MutexLock lock(mutex_);
            // A stop that began during the check still ends this connection.
            if (stopped_) connection->close();
            id = nextID_++;
            open_.emplace(id, connection);
        }
        threads_.emplace(id, std::thread([this, id, connection, handler] { serve(id, connection, handler); }));
    }

    void serve(std::uint64_t id, std::shared_ptr<SocketConnection> connection, std::shared_ptr<IpcConnectionHandler> handler) {
        while (true) {
            auto frame = connection->socket().receive();
            if (!frame) break;
            handler->received(*frame);
        }
        connection->close();
        handler->invalidated();
        handler.reset();
        MutexLock lock(mutex_);
        open_.erase(id);
        finished_.push_back(id);
    }

    const int listening_;
    const int wake_;
    const std::shared_ptr<IpcListenerDelegate> delegate_;
    const IpcListenerOptions options_;
    std::thread acceptor_;
    Mutex mutex_;
    bool stopped_ VESK_GUARDED_BY(mutex_) = false;
    std::map<std::uint64_t, std::shared_ptr<SocketConnection>> open_ VESK_GUARDED_BY(mutex_);
    std::uint64_t nextID_ VESK_GUARDED_BY(mutex_) = 0;
    std::vector<std::uint64_t> finished_ VESK_GUARDED_BY(mutex_);
    // Touched by the acceptor thread only, and by stop() once it has ended.
    std::map<std::uint64_t, std::thread> threads_;
};

Result<std::unique_ptr<IpcListener>, std::string> start(int listening, std::shared_ptr<IpcListenerDelegate> delegate,
                                                        IpcListenerOptions options) {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const std::string reason = std::strerror(errno);
        ::close(listening);
        return fail(reason);
    }
    return std::unique_ptr<IpcListener>(new UnixIpcListener(listening, wake, std::move(delegate), options));
}

}  // namespace

Result<std::unique_ptr<IpcListener>, std::string> IpcListener::listen(const std::string& path,
                                                                      std::shared_ptr<IpcListenerDelegate> delegate,
                                                                      IpcListenerOptions options) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return fail(std::string("socket path too long"));
    std::memcpy(address.sun_path, path.data(), path.size());

    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) return fail("a file that is not a socket is at " + path);
        if (::unlink(path.c_str()) != 0) return fail(std::string(std::strerror(errno)));
    }
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0) return fail(std::string(std::strerror(errno)));
    if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(listening, 64) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(listening);
        return fail(reason);
    }
    return start(listening, std::move(delegate), options);
}

Result<std::unique_ptr<IpcListener>, std::string> IpcListener::adopt(int listeningDescriptor,
                                                                     std::shared_ptr<IpcListenerDelegate> delegate,
                                                                     IpcListenerOptions options) {
    int accepting = 0;
    socklen_t length = sizeof accepting;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (::getsockopt(listeningDescriptor, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || accepting == 0 ||
        ::getsockopt(listeningDescriptor, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM) {
        return fail(std::string("the handed-over descriptor is not a listening stream socket"));
    }
    ::fcntl(listeningDescriptor, F_SETFD, FD_CLOEXEC);
    return start(listeningDescriptor, std::move(delegate), options);
}

}  // namespace vesk
