#include "platform/events/LinuxSystemEventSources.hpp"

#include <dirent.h>
#include <limits.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "VeskCore/foundations/ThreadAnnotations.hpp"

namespace vesk {

namespace {

// Opens its descriptors, registers each as a read source, and on each
// readiness drains that descriptor, reporting an event when what was drained
// says so. It starts only when every descriptor opens.
class DescriptorEventSource final : public SystemEventSource {
public:
    using Open = std::function<int()>;
    // Given one read's bytes; true when they hold an event worth reporting.
    using Judge = std::function<bool(std::span<const std::uint8_t>)>;
    struct Channel {
        Open open;
        Judge judge;
    };

    explicit DescriptorEventSource(std::vector<Channel> channels) : channels_(std::move(channels)) {}
    DescriptorEventSource(Open open, Judge judge) : DescriptorEventSource(std::vector<Channel>{{std::move(open), std::move(judge)}}) {}
    ~DescriptorEventSource() override { cancel(); }

    bool start(DispatchQueue& queue, std::function<void()> onEvent) override {
        std::vector<int> descriptors;
        {
            MutexLock lock(mutex_);
            if (started_) return false;
            started_ = true;
            for (const Channel& channel : channels_) {
                const int descriptor = channel.open();
                if (descriptor < 0) {
                    for (int opened : descriptors) ::close(opened);
                    return false;
                }
                descriptors.push_back(descriptor);
            }
            for (std::size_t i = 0; i < descriptors.size(); ++i)
                handles_.push_back(watch(queue, descriptors[i], channels_[i].judge, onEvent));
        }
        return true;
    }

    void cancel() override {
        std::vector<DispatchHandle> handles;
        {
            MutexLock lock(mutex_);
            handles = std::move(handles_);
            handles_.clear();
        }
        for (DispatchHandle& handle : handles)
            if (handle) handle->cancel();
    }

private:
    static DispatchHandle watch(DispatchQueue& queue, int descriptor, Judge judge, std::function<void()> onEvent) {
        return queue.addReadSource(
            descriptor,
            [descriptor, judge = std::move(judge), onEvent = std::move(onEvent)] {
                bool happened = false;
                alignas(nlmsghdr) std::uint8_t buffer[8192];
                while (true) {
                    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
                    if (got > 0) {
                        // Every read is judged: a judge may follow what it sees.
                        if (judge({buffer, static_cast<std::size_t>(got)})) happened = true;
                        continue;
                    }
                    // The kernel dropped notifications for want of buffer:
                    // something happened, though what is lost.
                    if (got < 0 && errno == ENOBUFS) {
                        happened = true;
                        continue;
                    }
                    if (got < 0 && errno == EINTR) continue;
                    break;
                }
                if (happened) onEvent();
            },
            [descriptor] { ::close(descriptor); });
    }

    const std::vector<Channel> channels_;
    Mutex mutex_;
    bool started_ VESK_GUARDED_BY(mutex_) = false;
    std::vector<DispatchHandle> handles_ VESK_GUARDED_BY(mutex_);
};

int openNetlink(int protocol, std::uint32_t groups) {
    const int descriptor = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (descriptor < 0) return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

constexpr std::uint32_t writeRenameDelete = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                            IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Each event of one read of an inotify descriptor: its watch, its mask and
// the name it carries (empty for the watched object itself).
template <typename Visit>
void forEachInotifyEvent(std::span<const std::uint8_t> bytes, Visit&& visit) {
    std::size_t position = 0;
    while (position + sizeof(inotify_event) <= bytes.size()) {
        inotify_event event;
        std::memcpy(&event, bytes.data() + position, sizeof event);
        const std::size_t nameAt = position + sizeof event;
        if (nameAt + event.len > bytes.size()) break;
        const char* text = reinterpret_cast<const char*>(bytes.data() + nameAt);
        visit(event.wd, event.mask, std::string_view(text, event.len == 0 ? 0 : ::strnlen(text, event.len)));
        position = nameAt + event.len;
    }
}

// What is done to the resolver file itself: written, closed after writing,
// its mode or links changed, removed or moved away.
constexpr std::uint32_t fileWriteRenameDelete = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// One inotify descriptor on the network configuration: every folder there
// is, the directory entry of the resolver file and of each symbolic link on
// the way to the file it names, and that file itself. A resolver file is
// usually replaced by a rename (resolvconf, NetworkManager, systemd-resolved
// behind a link), which only its directory sees; one written in place
// through another path to it (a bind mount) is seen only on the file.
class ConfigurationWatch {
public:
    explicit ConfigurationWatch(NetworkConfigurationPaths paths) : paths_(std::move(paths)) {}

    int open() {
        descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (descriptor_ < 0) return -1;
        for (const std::string& folder : paths_.folders) {
            const int watch = ::inotify_add_watch(descriptor_, folder.c_str(), writeRenameDelete);
            if (watch >= 0) folders_.insert(watch);
        }
        watchResolver();
        return descriptor_;
    }

    // Whatever happens in a folder counts; in a directory of the resolver's
    // path only what happens to the entry named on that path; on the file
    // anything; a lost queue too. After the resolver changed, its path is
    // followed again: a new file, or a link that now names another.
    bool judge(std::span<const std::uint8_t> bytes) {
        bool counts = false;
        bool resolverTouched = false;
        forEachInotifyEvent(bytes, [&](int watch, std::uint32_t mask, std::string_view name) {
            if (watch < 0 || (mask & IN_Q_OVERFLOW)) {
                counts = resolverTouched = true;
            } else if (folders_.contains(watch)) {
                counts = true;
            } else if (watch == fileWatch_) {
                counts = resolverTouched = true;
            } else if (const auto entry = entries_.find(watch); entry != entries_.end() && entry->second.contains(std::string(name))) {
                counts = resolverTouched = true;
            }
        });
        if (resolverTouched) watchResolver();
        return counts;
    }

private:
    // At most this many links are followed, as the kernel's own limit.
    static constexpr int maximumLinks = 40;

    void watchResolver() {
        std::string path = paths_.resolverFile;
        for (int hop = 0; hop <= maximumLinks && !path.empty(); ++hop) {
            const std::size_t slash = path.rfind('/');
            const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            const int watch = ::inotify_add_watch(descriptor_, directory.c_str(), writeRenameDelete);
            if (watch >= 0) entries_[watch].insert(name);
            char target[PATH_MAX];
            const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) break;
            const std::string next(target, static_cast<std::size_t>(length));
            path = next.starts_with('/') ? next : directory + "/" + next;
        }
        fileWatch_ = ::inotify_add_watch(descriptor_, paths_.resolverFile.c_str(), fileWriteRenameDelete);
    }

    const NetworkConfigurationPaths paths_;
    // Set by open before the descriptor is registered; used only by judge after.
    int descriptor_ = -1;
    std::set<int> folders_;
    std::map<int, std::set<std::string>> entries_;
    int fileWatch_ = -1;
};

bool anyBytes(std::span<const std::uint8_t> bytes) { return !bytes.empty(); }

// nftables' notification group: every table, chain, rule and set change.
constexpr std::uint32_t nftablesGroup = 1u << (NFNLGRP_NFTABLES - 1);

// One inotify descriptor on the session root and on every session directory
// in it, existing or appearing later: a session's files are written inside
// its own directory, which inotify on the root alone does not see.
class SessionTreeWatch {
public:
    SessionTreeWatch(std::string root, std::vector<std::string> fileNames)
        : root_(std::move(root)), fileNames_(std::move(fileNames)) {}

    int open() {
        descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (descriptor_ < 0) return -1;
        rootWatch_ = ::inotify_add_watch(descriptor_, root_.c_str(), writeRenameDelete | IN_DONT_FOLLOW);
        DIR* directory = rootWatch_ < 0 ? nullptr : ::opendir(root_.c_str());
        if (!directory) {
            ::close(descriptor_);
            return descriptor_ = -1;
        }
        while (const dirent* entry = ::readdir(directory)) {
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") watchSession(name);
        }
        ::closedir(directory);
        return descriptor_;
    }

    // Follows directories that appear in the root. What happens in the root
    // counts, and in a session directory what happens to a named file (or,
    // with none named, to any) or to the directory itself; a lost queue too.
    bool judge(std::span<const std::uint8_t> bytes) {
        bool counts = false;
        forEachInotifyEvent(bytes, [&](int watch, std::uint32_t mask, std::string_view name) {
            if (watch == rootWatch_) {
                if ((mask & IN_ISDIR) && (mask & (IN_CREATE | IN_MOVED_TO)) && !name.empty()) watchSession(name);
                counts = true;
            } else if (name.empty() || fileNames_.empty() ||
                       std::find(fileNames_.begin(), fileNames_.end(), name) != fileNames_.end()) {
                counts = true;
            }
        });
        return counts;
    }

private:
    // Not a directory (or a link to one) watches nothing.
    void watchSession(std::string_view name) {
        const std::string path = root_ + "/" + std::string(name);
        (void)::inotify_add_watch(descriptor_, path.c_str(), writeRenameDelete | IN_DONT_FOLLOW);
    }

    const std::string root_;
    const std::vector<std::string> fileNames_;
    // Set by open before the descriptor is registered; read only by judge after.
    int descriptor_ = -1;
    int rootWatch_ = -1;
};

// The kernel sends its uevents to multicast group 1 (udev re-broadcasts on 2).
constexpr std::uint32_t kernelUeventGroup = 1;

}  // namespace

bool isUsbDeviceArrivalOrRemoval(std::span<const std::uint8_t> message) {
    const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
    const std::size_t headerEnd = text.find('\0');
    const std::string_view header = text.substr(0, headerEnd);
    const std::size_t at = header.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    std::optional<std::string_view> action, subsystem, devtype;
    std::size_t position = headerEnd == std::string_view::npos ? text.size() : headerEnd + 1;
    while (position < text.size()) {
        std::size_t end = text.find('\0', position);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view field = text.substr(position, end - position);
        const std::size_t equals = field.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view key = field.substr(0, equals);
            const std::string_view value = field.substr(equals + 1);
            if (key == "ACTION") action = value;
            if (key == "SUBSYSTEM") subsystem = value;
            if (key == "DEVTYPE") devtype = value;
        }
        position = end + 1;
    }
    return (action == "add" || action == "remove") && header.substr(0, at) == *action && subsystem == "usb" &&
           devtype == "usb_device";
}

bool isRulesetChange(std::span<const std::uint8_t> messages) {
    std::size_t position = 0;
    while (position + sizeof(nlmsghdr) <= messages.size()) {
        nlmsghdr header;
        std::memcpy(&header, messages.data() + position, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > messages.size() - position) break;
        if ((header.nlmsg_type >> 8) == NFNL_SUBSYS_NFTABLES) {
            switch (header.nlmsg_type & 0xff) {
                case NFT_MSG_NEWTABLE:
                case NFT_MSG_DELTABLE:
                case NFT_MSG_NEWCHAIN:
                case NFT_MSG_DELCHAIN:
                case NFT_MSG_NEWRULE:
                case NFT_MSG_DELRULE: return true;
                default: break;
            }
        }
        position += NLMSG_ALIGN(header.nlmsg_len);
    }
    return false;
}

SystemEventSourcePtr LinuxSystemEventSources::make(SystemEventKind kind) {
    switch (kind) {
        case SystemEventKind::networkState:
            return std::make_unique<DescriptorEventSource>(
                [] { return openNetlink(NETLINK_ROUTE, RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR); }, anyBytes);
        case SystemEventKind::routes:
            return std::make_unique<DescriptorEventSource>(
                [] { return openNetlink(NETLINK_ROUTE, RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE); }, anyBytes);
        case SystemEventKind::preferences: {
            auto watch = std::make_shared<ConfigurationWatch>(configuration_);
            return std::make_unique<DescriptorEventSource>(std::vector<DescriptorEventSource::Channel>{
                {[watch] { return watch->open(); }, [watch](std::span<const std::uint8_t> bytes) { return watch->judge(bytes); }},
                {[] { return openNetlink(NETLINK_NETFILTER, nftablesGroup); }, isRulesetChange},
            });
        }
        case SystemEventKind::usbDevices:
            return std::make_unique<DescriptorEventSource>(
                [] { return openNetlink(NETLINK_KOBJECT_UEVENT, kernelUeventGroup); }, isUsbDeviceArrivalOrRemoval);
        case SystemEventKind::sessionFiles: {
            if (sessionRoot_.empty()) return nullptr;
            auto watch = std::make_shared<SessionTreeWatch>(sessionRoot_, sessionFileNames_);
            return std::make_unique<DescriptorEventSource>([watch] { return watch->open(); },
                                                           [watch](std::span<const std::uint8_t> bytes) { return watch->judge(bytes); });
        }
    }
    return nullptr;
}

}  // namespace vesk
