#include "platform/events/LinuxSystemEventSources.hpp"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "VeskCore/foundations/ThreadAnnotations.hpp"

namespace vesk {

namespace {

// Opens a descriptor, registers it as a read source, and on each readiness
// drains it, reporting an event when what was drained says so.
class DescriptorEventSource final : public SystemEventSource {
public:
    using Open = std::function<int()>;
    // Given one read's bytes; true when they hold an event worth reporting.
    using Judge = std::function<bool(std::span<const std::uint8_t>)>;

    DescriptorEventSource(Open open, Judge judge) : open_(std::move(open)), judge_(std::move(judge)) {}
    ~DescriptorEventSource() override { cancel(); }

    bool start(DispatchQueue& queue, std::function<void()> onEvent) override {
        MutexLock lock(mutex_);
        if (started_) return false;
        started_ = true;
        const int descriptor = open_();
        if (descriptor < 0) return false;
        handle_ = queue.addReadSource(
            descriptor,
            [descriptor, judge = judge_, onEvent = std::move(onEvent)] {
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
        return true;
    }

    void cancel() override {
        DispatchHandle handle;
        {
            MutexLock lock(mutex_);
            handle = std::move(handle_);
        }
        if (handle) handle->cancel();
    }

private:
    const Open open_;
    const Judge judge_;
    Mutex mutex_;
    bool started_ VESK_GUARDED_BY(mutex_) = false;
    DispatchHandle handle_ VESK_GUARDED_BY(mutex_);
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

int openDirectoryWatch(const std::string& directory) {
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) return -1;
    if (::inotify_add_watch(descriptor, directory.c_str(), writeRenameDelete) < 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool anyBytes(std::span<const std::uint8_t> bytes) { return !bytes.empty(); }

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
        std::size_t position = 0;
        while (position + sizeof(inotify_event) <= bytes.size()) {
            inotify_event event;
            std::memcpy(&event, bytes.data() + position, sizeof event);
            const std::size_t nameAt = position + sizeof event;
            if (nameAt + event.len > bytes.size()) break;
            const char* text = reinterpret_cast<const char*>(bytes.data() + nameAt);
            const std::string_view name(text, event.len == 0 ? 0 : ::strnlen(text, event.len));
            if (event.wd == rootWatch_) {
                if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) && !name.empty()) watchSession(name);
                counts = true;
            } else if (name.empty() || fileNames_.empty() ||
                       std::find(fileNames_.begin(), fileNames_.end(), name) != fileNames_.end()) {
                counts = true;
            }
            position = nameAt + event.len;
        }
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

SystemEventSourcePtr LinuxSystemEventSources::make(SystemEventKind kind) {
    switch (kind) {
        case SystemEventKind::networkState:
            return std::make_unique<DescriptorEventSource>(
                [] { return openNetlink(NETLINK_ROUTE, RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR); }, anyBytes);
        case SystemEventKind::routes:
            return std::make_unique<DescriptorEventSource>(
                [] { return openNetlink(NETLINK_ROUTE, RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE); }, anyBytes);
        case SystemEventKind::preferences:
            return std::make_unique<DescriptorEventSource>([directory = preferencesDirectory_] { return openDirectoryWatch(directory); },
                                                           anyBytes);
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
