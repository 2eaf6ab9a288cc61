/*
 * Accepts connections on a Unix stream socket, has the delegate decide on each, and serves the
 * admitted ones. `listen` or `adopt` supplies the listening descriptor, and `start` builds the
 * listener around it. One thread accepts and queues connections by user; deciding threads, at most
 * one per user, gather what the kernel knows of the peer and ask the delegate; each admitted
 * connection then gets a serving thread that feeds its handler. These threads share the tables
 * under `mutex_`, and `stop` ends and joins them.
 */
#include "platform/ipc/IpcListener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace vesk {

namespace {

// Older system headers lack these; a kernel without them refuses the option.
#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

// Room for 32 groups is tried first, then at most two more times with the size the kernel asks
// for. Any other failure gives an empty list, which a caller cannot tell from a peer without
// supplementary groups.
std::vector<gid_t> peerGroups(int descriptor) {
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 3; ++attempt) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            // The kernel has set `length` to the bytes it wrote, so five groups of four bytes
            // shrink the list to five.
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        // The kernel names the length it needs.
        if (errno != ERANGE) break;
        groups.resize(length / sizeof(gid_t) + 1);
    }
    return {};
}

// The caller owns the descriptor returned; `SocketConnection` closes it in the end. A kernel that
// does not know the option gives -1.
int peerProcessDescriptor(int descriptor) {
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0 || pidfd < 0) return -1;
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return pidfd;
}

// The inode of the other end of a connected Unix socket, as the kernel's
// socket diagnostics report it (the peer is found in this network namespace).
std::optional<std::uint64_t> peerSocketInode(int descriptor) {
    // For a socket, fstat gives the inode number by which the diagnostics look it up.
    struct stat own {};
    if (::fstat(descriptor, &own) != 0) return std::nullopt;
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return std::nullopt;
    // The kernel answers at once; the acceptor never waits on it for long.
    const timeval patience{1, 0};
    ::setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag the request asks for the single socket named by `udiag_ino`, not for a
    // list.
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_states = ~0u;
    query.request.udiag_ino = static_cast<std::uint32_t>(own.st_ino);
    query.request.udiag_show = UDIAG_SHOW_PEER;
    // No cookie is known for the socket, and these values tell the kernel to match by inode alone.
    query.request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<std::uint64_t> inode;
    alignas(nlmsghdr) std::uint8_t reply[8192];
    if (::sendto(diag, &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) == sizeof query) {
        const ssize_t got = ::recv(diag, reply, sizeof reply, 0);
        // One answer: a header, the socket's record, then its attributes.
        const std::size_t size = got > 0 ? static_cast<std::size_t>(got) : 0;
        nlmsghdr header{};
        if (size >= sizeof header) std::memcpy(&header, reply, sizeof header);
        const std::size_t recordAt = NLMSG_ALIGN(sizeof(nlmsghdr));
        unix_diag_msg record{};
        // An error answer has another message type, so it fails here and the inode stays unset.
        // The lengths are checked against what arrived before the record is read.
        if (size >= sizeof header && header.nlmsg_type == SOCK_DIAG_BY_FAMILY && header.nlmsg_len <= size &&
            header.nlmsg_len >= recordAt + sizeof record) {
            std::memcpy(&record, reply + recordAt, sizeof record);
            std::size_t position = recordAt + NLMSG_ALIGN(sizeof record);
            while (record.udiag_ino == query.request.udiag_ino && position + sizeof(rtattr) <= header.nlmsg_len) {
                rtattr attribute{};
                std::memcpy(&attribute, reply + position, sizeof attribute);
                // An attribute length below its own header would hardly move `position`, and zero
                // would keep the loop here for ever.
                if (attribute.rta_len < sizeof attribute || position + attribute.rta_len > header.nlmsg_len) break;
                if (attribute.rta_type == UNIX_DIAG_PEER && attribute.rta_len >= RTA_LENGTH(sizeof(std::uint32_t))) {
                    std::uint32_t peer = 0;
                    std::memcpy(&peer, reply + position + RTA_LENGTH(0), sizeof peer);
                    if (peer != 0) inode = peer;
                }
                // The stated length leaves out the padding: an attribute of 5 bytes is followed by
                // the next one 8 bytes on.
                position += RTA_ALIGN(attribute.rta_len);
            }
        }
    }
    ::close(diag);
    return inode;
}

// Joins a socket to the peer recorded for it. It is held by shared pointer, because the delegate,
// the open table and the serving thread can all refer to it at once; the process descriptor is
// closed when the last of them lets go.
class SocketConnection final : public IpcConnection {
public:
    SocketConnection(IpcSocketPtr socket, IpcPeer peer) : socket_(std::move(socket)), peer_(std::move(peer)) {}
    ~SocketConnection() override {
        if (peer_.processDescriptor >= 0) ::close(peer_.processDescriptor);
    }

    const IpcPeer& peer() const override { return peer_; }
    bool send(IpcMessageKind kind, std::span<const std::uint8_t> payload) override {
        return socket_->send(kind, payload).ok();
    }
    // Only shuts the socket down. The object stays, since the serving thread may be inside
    // `receive` on it when another thread calls this.
    void close() override { socket_->shutdown(); }
    IpcSocket& socket() { return *socket_; }

private:
    IpcSocketPtr socket_;
    IpcPeer peer_;
};

// Runs the threads behind one listening socket. Each deciding or serving thread has an id in
// `threads_` and, as its last act under the lock, puts that id in `finished_`, from where the
// acceptor or `stop` joins it.
class UnixIpcListener final : public IpcListener {
public:
    UnixIpcListener(int listening, int wake, std::shared_ptr<IpcListenerDelegate> delegate, IpcListenerOptions options)
        : listening_(listening), wake_(wake), delegate_(std::move(delegate)), options_(options) {
        // Started in the constructor's body because `mutex_` and the tables are declared after
        // `acceptor_` and must exist before the loop touches them.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~UnixIpcListener() override { stop(); }

    // Must not be called from the delegate or a handler: they run on threads that are joined here,
    // and a thread cannot join itself.
    void stop() override {
        {
            MutexLock lock(mutex_);
            // The destructor calls this again after an explicit stop; returning here keeps the
            // joins and the closing of the descriptors to one time.
            if (stopped_) return;
            stopped_ = true;
            // A serving thread loops until `receive` fails, so the open connections are closed for
            // the joins below to come to an end. Those still waiting are simply dropped.
            for (auto& [id, open] : open_) open.connection->close();
            for (auto& [user, queue] : users_) queue.waiting.clear();
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t wrote = ::write(wake_, &one, sizeof one);
        // The acceptor goes first: it also takes threads out of `threads_` to join them, and it
        // uses both descriptors closed at the end.
        acceptor_.join();
        // No thread starts once stopped; those still deciding end with their decision.
        while (true) {
            // Ending threads need `mutex_` to sign off, so the map is emptied under the lock but
            // joined without it; joining under the lock would deadlock.
            std::map<std::uint64_t, std::thread> running;
            {
                MutexLock lock(mutex_);
                running.swap(threads_);
                finished_.clear();
            }
            if (running.empty()) break;
            for (auto& [id, thread] : running) thread.join();
        }
        ::close(listening_);
        ::close(wake_);
    }

private:
    struct Open {
        std::shared_ptr<SocketConnection> connection;
        uid_t user;
        bool busy = false;  // inside its handler's `received`
    };
    // An accepted connection waiting for its decision.
    struct Waiting {
        IpcSocketPtr socket;
        // Kept for the socket options read in `decide`; valid only while `socket` lives.
        int descriptor = -1;  // the socket's, owned by it
        IpcPeerCredentials credentials;
    };
    // An entry exists while its user has connections waiting or a thread deciding; `decideFor`
    // erases it when the queue has run dry.
    struct UserQueue {
        std::deque<Waiting> waiting;
        bool deciding = false;  // a thread decides this user's connections
    };

    // Accepts and reads who connected, nothing more: the rest of a decision
    // runs on the deciding threads, so no peer's cost reaches this loop.
    void acceptLoop() {
        while (true) {
            pollfd waits[2] = {{listening_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Looked at before the listening socket, so a stop is not put off by connections that
            // keep arriving.
            if (waits[1].revents != 0) return;
            const int accepted = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) {
                // Out of descriptors or a connection reset before accept: wait
                // briefly instead of spinning on a listener that stays readable.
                if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) ::usleep(50'000);
                continue;
            }
            // Ended threads are joined only when a connection arrives or at `stop`; between the
            // two they stay in `threads_`.
            reapFinished();
            auto socket = std::make_unique<IpcSocket>(accepted, options_.limits);
            auto credentials = socket->peerCredentials();
            // Leaving the scope destroys the socket: a peer whose credentials cannot be read gets
            // no decision.
            if (!credentials) continue;
            enqueue(Waiting{std::move(socket), accepted, *credentials});
        }
    }

    void enqueue(Waiting waiting) VESK_EXCLUDES(mutex_) {
        // Closed once the lock is released.
        std::optional<Waiting> dropped;
        MutexLock lock(mutex_);
        if (stopped_) return;
        UserQueue& queue = users_[waiting.credentials.uid];
        // The oldest waiting is the one most likely given up on by its peer.
        if (queue.waiting.size() >= options_.maximumWaitingPerUser) {
            // The limit must be at least 1, as an empty queue has no front to take. With a limit
            // of 4, a fifth connection pushes out the first.
            dropped = std::move(queue.waiting.front());
            queue.waiting.pop_front();
        }
        queue.waiting.push_back(std::move(waiting));
        // Does nothing for a user already being decided; the thread at work picks the new
        // connection up in its turn.
        startDeciders();
    }

    // Starts a deciding thread for each user with connections waiting and
    // none deciding, taking users in turn after the last one started, up to
    // the limit of decisions at once.
    void startDeciders() VESK_REQUIRES(mutex_) {
        while (deciders_ < options_.maximumConcurrentChecks) {
            std::optional<uid_t> next;
            const auto ready = [](const UserQueue& queue) { return !queue.deciding && !queue.waiting.empty(); };
            // With users 1000, 1001 and 1002 waiting and 1001 started last, this finds 1002; the
            // second loop wraps round to 1000 and, in the end, to 1001 itself. One user's flood
            // thus cannot keep the others from a turn.
            for (auto it = users_.upper_bound(lastStarted_); it != users_.end() && !next; ++it)
                if (ready(it->second)) next = it->first;
            for (auto it = users_.begin(); it != users_.end() && !next; ++it)
                if (ready(it->second)) next = it->first;
            if (!next) return;
            // Set before the lock is released, so no second thread is started for this user and
            // the order of its connections holds.
            users_.at(*next).deciding = true;
            lastStarted_ = *next;
            ++deciders_;
            const std::uint64_t id = nextID_++;
            // The new thread first waits for `mutex_`, held here, so it cannot report its id as
            // finished before `threads_` contains it.
            threads_.emplace(id, std::thread([this, user = *next, id] { decideFor(user, id); }));
        }
    }

    // Decides `user`'s waiting connections in their order, then ends.
    void decideFor(uid_t user, std::uint64_t threadID) VESK_EXCLUDES(mutex_) {
        while (true) {
            Waiting next;
            {
                MutexLock lock(mutex_);
                auto found = users_.find(user);
                // The queue is checked and `deciding` cleared under one lock. A connection queued
                // just after therefore finds no thread deciding and starts one; otherwise it could
                // be left waiting.
                if (stopped_ || found == users_.end() || found->second.waiting.empty()) {
                    if (found != users_.end()) {
                        found->second.deciding = false;
                        if (found->second.waiting.empty()) users_.erase(found);
                    }
                    --deciders_;
                    finished_.push_back(threadID);
                    // The place just freed goes to the next user in turn, who may have been
                    // waiting only for the limit.
                    if (!stopped_) startDeciders();
                    return;
                }
                next = std::move(found->second.waiting.front());
                found->second.waiting.pop_front();
            }
            // Runs without the lock, so a slow decision holds up only this user's queue and one of
            // the deciding places.
            decide(std::move(next));
        }
    }

    void decide(Waiting waiting) VESK_EXCLUDES(mutex_) {
        // Counted from the start of the decision; time spent in the queue is not part of it.
        const auto deadline = std::chrono::steady_clock::now() + options_.checkLimit;
        IpcPeer peer;
        static_cast<IpcPeerCredentials&>(peer) = waiting.credentials;
        // The descriptor is read here and in the next two steps, before the socket that owns it
        // moves into the connection.
        peer.groups = peerGroups(waiting.descriptor);
        peer.processDescriptor = peerProcessDescriptor(waiting.descriptor);
        peer.peerSocketInode = peerSocketInode(waiting.descriptor);
        peer.checkDeadline = deadline;
        auto connection = std::make_shared<SocketConnection>(std::move(waiting.socket), std::move(peer));
        {
            MutexLock lock(mutex_);
            if (stopped_) return;
        }
        std::shared_ptr<IpcConnectionHandler> handler = delegate_->accept(connection);
        if (!handler) return;
        // The delegate is not interrupted at the deadline. It runs to its end, and a handler it
        // returns too late is turned away.
        if (std::chrono::steady_clock::now() > deadline) {
            connection->close();
            // `serve` will not run for this handler, so it learns of the end here; `admit` does
            // the same when it finds no place.
            handler->invalidated();
            return;
        }
        admit(connection, std::move(handler));
    }

    void reapFinished() VESK_EXCLUDES(mutex_) {
        std::vector<std::thread> finished;
        {
            MutexLock lock(mutex_);
            for (std::uint64_t id : finished_) {
                auto found = threads_.find(id);
                if (found == threads_.end()) continue;
                finished.push_back(std::move(found->second));
                threads_.erase(found);
            }
            finished_.clear();
        }
        // Joined without the lock. The wait is short, because a thread records its id just before
        // it returns.
        for (std::thread& thread : finished) thread.join();
    }

    // The oldest connection of `user` that is not inside a request, if any.
    std::optional<std::uint64_t> oldestIdleOf(uid_t user) const VESK_REQUIRES(mutex_) {
        // The map is ordered by id and ids grow, so the first match is the oldest.
        for (const auto& [id, open] : open_)
            if (open.user == user && !open.busy) return id;
        return std::nullopt;
    }

    std::size_t countOf(uid_t user) const VESK_REQUIRES(mutex_) {
        std::size_t count = 0;
        for (const auto& [id, open] : open_) count += open.user == user ? 1 : 0;
        return count;
    }

    // Whom a newcomer of `user` replaces: nobody when there is room, else
    // the oldest idle connection of that user (at its share) or of the user
    // holding the most (the table full); refused (nullopt) when that one is
    // busy to the last connection or holds no more than the newcomer's user.
    std::optional<std::optional<std::uint64_t>> placeFor(uid_t user) const VESK_REQUIRES(mutex_) {
        const std::size_t own = countOf(user);
        if (own >= options_.maximumConnectionsPerUser) {
            if (auto victim = oldestIdleOf(user)) return std::optional<std::uint64_t>(*victim);
            return std::nullopt;
        }
        if (open_.size() < options_.maximumConnections) return std::optional<std::uint64_t>();
        std::map<uid_t, std::size_t> counts;
        for (const auto& [id, open] : open_) ++counts[open.user];
        std::optional<uid_t> largest;
        // Say the table is full, A holds 5, B holds 3 and the newcomer's user none: A gives up its
        // oldest idle connection, or B if all of A's are busy. Where everyone holds 2, the
        // newcomer's user included, nobody holds more and it is refused. On a tie the lowest user
        // id gives way, as the map is read in ascending order.
        for (const auto& [holder, count] : counts)
            if (holder != user && count > own && (!largest || count > counts[*largest]) && oldestIdleOf(holder)) largest = holder;
        if (!largest) return std::nullopt;
        // Still set: the lock has been held since the loop found an idle connection for this user.
        return std::optional<std::uint64_t>(*oldestIdleOf(*largest));
    }

    void admit(const std::shared_ptr<SocketConnection>& connection, std::shared_ptr<IpcConnectionHandler> handler)
        VESK_EXCLUDES(mutex_) {
        {
            MutexLock lock(mutex_);
            const auto place = placeFor(connection->peer().uid);
            // A stop that began during the check still ends this connection.
            if (!stopped_ && place) {
                // The one replaced is only closed here. Its own serving thread invalidates its
                // handler and erases its entry, so the table can briefly hold more than its limit.
                if (*place) open_.at(**place).connection->close();
                const std::uint64_t id = nextID_++;
                open_.emplace(id, Open{connection, connection->peer().uid});
                // The thread takes its own shared pointers, which keep connection and handler
                // alive after this method returns.
                threads_.emplace(id, std::thread([this, id, connection, handler] { serve(id, connection, handler); }));
                return;
            }
        }
        connection->close();
        // Called after the lock is released, so the handler may take its time or call back into
        // its connection.
        handler->invalidated();
    }

    void serve(std::uint64_t id, std::shared_ptr<SocketConnection> connection, std::shared_ptr<IpcConnectionHandler> handler) {
        while (true) {
            auto frame = connection->socket().receive(options_.idleLimit);
            if (!frame) {
                // The handler is asked anew at each idle limit, so a connection that has since
                // begun to wait for pushes may stay.
                if (frame.error() == IpcChannelError::idle && handler->waitsForPushes()) continue;
                break;
            }
            // While this is set, `oldestIdleOf` passes the connection over and no newcomer cuts a
            // request short.
            setBusy(id, true);
            handler->received(*frame);
            setBusy(id, false);
        }
        connection->close();
        // On the same thread as `received`, which is what makes it the last call to the handler.
        handler->invalidated();
        handler.reset();
        MutexLock lock(mutex_);
        // The place counts as taken until here, after the handler has been told.
        open_.erase(id);
        finished_.push_back(id);
    }

    void setBusy(std::uint64_t id, bool busy) VESK_EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        if (auto found = open_.find(id); found != open_.end()) found->second.busy = busy;
    }

    const int listening_;
    const int wake_;
    const std::shared_ptr<IpcListenerDelegate> delegate_;
    const IpcListenerOptions options_;
    std::thread acceptor_;
    // Not held while the delegate or a handler is called, so these may block without stopping the
    // other users.
    Mutex mutex_;
    bool stopped_ VESK_GUARDED_BY(mutex_) = false;
    // In the order they were admitted (ids only grow).
    std::map<std::uint64_t, Open> open_ VESK_GUARDED_BY(mutex_);
    // Connections waiting for their decision, by user.
    std::map<uid_t, UserQueue> users_ VESK_GUARDED_BY(mutex_);
    // Deciding threads that have not signed off yet; each start adds one, and each end in
    // `decideFor` takes one away.
    std::size_t deciders_ VESK_GUARDED_BY(mutex_) = 0;
    // Starts at 0, so the first search begins above root, whose turn comes with the wrap.
    uid_t lastStarted_ VESK_GUARDED_BY(mutex_) = 0;
    // Of connections and of deciding threads alike.
    std::uint64_t nextID_ VESK_GUARDED_BY(mutex_) = 0;
    // The deciding and serving threads, and those that have ended, to be joined.
    std::map<std::uint64_t, std::thread> threads_ VESK_GUARDED_BY(mutex_);
    std::vector<std::uint64_t> finished_ VESK_GUARDED_BY(mutex_);
};

// Takes over `listening` whether it succeeds or not: closed here on failure, by the listener's
// `stop` otherwise.
Result<std::unique_ptr<IpcListener>, std::string> start(int listening, std::shared_ptr<IpcListenerDelegate> delegate,
                                                        IpcListenerOptions options) {
    // Written once by `stop` and not read back, so it stays readable and the acceptor sees it
    // whenever it next polls.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        // Taken before close, which may change errno.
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
    // A path that fills `sun_path` is refused too, which leaves room for the closing zero: of
    // Linux's 108 bytes a path may use 107.
    if (path.empty() || path.size() >= sizeof address.sun_path) return fail(std::string("socket path too long"));
    std::memcpy(address.sun_path, path.data(), path.size());

    struct stat existing {};
    // lstat does not follow a link, so a link at the path is refused as not being a socket, even
    // if it leads to one.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) return fail("a file that is not a socket is at " + path);
        // A socket file outlives the process that bound it, and bind fails on a name that exists.
        if (::unlink(path.c_str()) != 0) return fail(std::string(std::strerror(errno)));
    }
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0) return fail(std::string(std::strerror(errno)));
    // Connecting needs write permission on the socket file, so 0666 lets any local user connect;
    // who is served is the delegate's decision. The mode is set before listening starts, so no
    // connection meets the earlier one.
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
    // Both options are needed: a sequenced-packet socket can listen too, but the framing expects a
    // byte stream.
    if (::getsockopt(listeningDescriptor, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || accepting == 0 ||
        ::getsockopt(listeningDescriptor, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM) {
        // On this refusal the descriptor stays open and the caller's; past this point `start`
        // takes it over.
        return fail(std::string("the handed-over descriptor is not a listening stream socket"));
    }
    ::fcntl(listeningDescriptor, F_SETFD, FD_CLOEXEC);
    return start(listeningDescriptor, std::move(delegate), options);
}

}  // namespace vesk
