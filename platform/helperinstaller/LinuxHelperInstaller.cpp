#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/Uuid.hpp"
#include "platform/codesign/SealedPath.hpp"
#include "platform/helperinstaller/HelperInstaller.hpp"

namespace vesk {

namespace {

constexpr const char* helperLabel = "com.tessaline.nodus.helper";
constexpr const char* embeddedHelper = "/Contents/Library/LaunchServices/";
// Bounds on what is copied out of the bundle.
constexpr std::size_t maximumHelperBytes = 512u << 20;
constexpr std::size_t maximumUnitBytes = 65536;
// pkexec's statuses for a dismissed prompt and a refused authorization.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;

HelperInstallerFailure failure(std::string text) { return HelperInstallerFailure{std::move(text)}; }

std::string joined(const std::string& root, const std::string& absolute) {
    if (root.empty() || root == "/") return absolute;
    return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + absolute;
}

Result<Bytes, HelperInstallerFailure> readAll(int descriptor, std::size_t limit) {
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fail(failure(std::string("The embedded helper could not be read: ") + std::strerror(errno)));
        if (count == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(count) > limit)
            return fail(failure("The embedded helper is too large."));
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
}

Result<void, HelperInstallerFailure> writeAll(int descriptor, const std::string& content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t count = ::write(descriptor, content.data() + written, content.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return fail(failure(std::string("write failed: ") + std::strerror(errno)));
        written += static_cast<std::size_t>(count);
    }
    return {};
}

}  // namespace

LinuxHelperInstaller::LinuxHelperInstaller(const ApplicationBundle& bundle, ToolRunner& runner, Settings settings)
    : bundle_(bundle), runner_(runner), settings_(std::move(settings)),
      root_(settings_.runsAsRoot.value_or(::geteuid() == 0)) {}

std::string LinuxHelperInstaller::installedHelperPath(const std::string& label) const {
    return joined(settings_.root, "/usr/libexec/" + label);
}

std::string LinuxHelperInstaller::unitPath(const std::string& unitName) const {
    return joined(settings_.root, "/etc/systemd/system/" + unitName);
}

Result<void, HelperInstallerFailure> LinuxHelperInstaller::authorize(const std::string& right) {
    if (right != installRight && right != removeRight) return fail(HelperInstallerFailure{});
    if (root_) return {};
    // The prompt itself comes with the first step pkexec runs.
    if (::access(settings_.pkexec.c_str(), X_OK) != 0) return fail(HelperInstallerFailure{});
    return {};
}

Result<void, HelperInstallerFailure> LinuxHelperInstaller::runAsRoot(const std::string& tool,
                                                                     std::vector<std::string> arguments) {
    CommandResult result;
    if (root_) {
        result = runner_.run(tool, arguments);
    } else {
        arguments.insert(arguments.begin(), tool);
        result = runner_.run(settings_.pkexec, arguments);
        if (result.status == pkexecDismissed || result.status == pkexecNotAuthorized) return fail(HelperInstallerFailure{});
    }
    if (result.status != 0) {
        std::string text = tool.substr(tool.rfind('/') + 1) + " failed";
        if (!result.output.empty()) text += ": " + result.output;
        return fail(failure(std::move(text)));
    }
    return {};
}

Result<void, HelperInstallerFailure> LinuxHelperInstaller::place(const std::string& content, const std::string& target,
                                                                 mode_t mode) {
    const std::filesystem::path path(target);
    const std::string directory = path.parent_path().string();
    if (!root_) {
        // Staged in a private file that only this user can change, then
        // installed by root with its owner and mode.
        char staged[] = "/tmp/vesk-helper-install-XXXXXX";
        const int descriptor = ::mkstemp(staged);
        if (descriptor < 0) return fail(failure(std::string("staging failed: ") + std::strerror(errno)));
        auto written = writeAll(descriptor, content);
        ::close(descriptor);
        if (written.ok()) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
            written = runAsRoot(settings_.install, {"-D", "-o", "root", "-g", "root", "-m", octal, staged, target});
        }
        ::unlink(staged);
        return written;
    }
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return fail(failure("could not create " + directory + ": " + error.message()));
    const std::string temporary = directory + "/." + path.filename().string() + "." + randomUuidString() + ".tmp";
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return fail(failure("could not create " + temporary + ": " + std::strerror(errno)));
    auto written = writeAll(descriptor, content);
    if (written.ok() && (::fchmod(descriptor, mode) != 0 || ::fsync(descriptor) != 0))
        written = fail(failure(std::string("could not finish ") + target + ": " + std::strerror(errno)));
    ::close(descriptor);
    if (written.ok() && ::rename(temporary.c_str(), target.c_str()) != 0)
        written = fail(failure("could not place " + target + ": " + std::strerror(errno)));
    if (!written.ok()) ::unlink(temporary.c_str());
    return written;
}

Result<void, HelperInstallerFailure> LinuxHelperInstaller::bless(const std::string& label) {
    if (label != helperLabel) return fail(failure("Unknown helper label: " + label));
    const std::string source = bundle_.bundlePath() + embeddedHelper + label;
    auto sealed = SealedFile::open(source);
    if (!sealed) {
        switch (sealed.error()) {
            case SealedFile::Problem::missing: return fail(failure("The application bundle does not embed the helper."));
            case SealedFile::Problem::openFailed: return fail(failure("The embedded helper could not be opened safely."));
            case SealedFile::Problem::notSealed:
                return fail(failure("The embedded helper or a folder above it can be changed by a user other than root."));
        }
    }
    if (!sealed->isExecutable()) return fail(failure("The embedded helper is not executable."));
    VESK_TRY(const Bytes executable, readAll(sealed->descriptor(), maximumHelperBytes));

    std::vector<std::pair<std::string, std::string>> units;
    for (const char* suffix : {".service", ".socket"}) {
        const auto path = bundle_.resourcePath(label, suffix + 1);
        if (!path) return fail(failure("The application bundle does not carry the helper's unit " + label + suffix + "."));
        auto text = BoundedFileReader::read(AT_FDCWD, *path, maximumUnitBytes);
        if (!text) return fail(failure("The helper's unit " + label + suffix + " could not be read."));
        units.emplace_back(label + suffix, std::string(text->begin(), text->end()));
    }

    VESK_TRY_VOID(place(std::string(executable.begin(), executable.end()), installedHelperPath(label), 0755));
    for (const auto& [name, text] : units) VESK_TRY_VOID(place(text, unitPath(name), 0644));
    VESK_TRY_VOID(runAsRoot(settings_.systemctl, {"daemon-reload"}));
    return runAsRoot(settings_.systemctl, {"enable", "--now", label + ".socket"});
}

Result<void, HelperInstallerFailure> LinuxHelperInstaller::remove(const std::string& label) {
    if (label != helperLabel) return fail(failure("Unknown helper label: " + label));
    VESK_TRY_VOID(runAsRoot(settings_.systemctl, {"disable", "--now", label + ".socket", label + ".service"}));
    const std::vector<std::string> files{unitPath(label + ".socket"), unitPath(label + ".service"), installedHelperPath(label)};
    if (root_) {
        for (const auto& file : files)
            if (::unlink(file.c_str()) != 0 && errno != ENOENT)
                return fail(failure("could not remove " + file + ": " + std::strerror(errno)));
    } else {
        std::vector<std::string> arguments{"-f", "--"};
        arguments.insert(arguments.end(), files.begin(), files.end());
        VESK_TRY_VOID(runAsRoot(settings_.rm, arguments));
    }
    return runAsRoot(settings_.systemctl, {"daemon-reload"});
}

}  // namespace vesk
