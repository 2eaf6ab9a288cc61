/*
 * Builds the texts that the helper puts into a session directory, creates that directory, and
 * records a start that failed before launch. Errors are turned into readable descriptions where
 * they arise, so callers pass on text and not error numbers. Status files are replaced whole,
 * while log lines are appended and synced.
 */
#include "helper/session/SessionRecords.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "VeskCore/contract/OperatorHelperXPCContract.hpp"
#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/foundations/Uuid.hpp"
#include "helper/session/RuntimeStatus.hpp"
#include "helper/texts/HelperTexts.hpp"

namespace vesk::SessionRecords {

// Copies the text at once, because strerror may reuse its buffer on a later call.
PrelaunchError systemError(int number) {
    return {std::string(std::strerror(number)) + " [NSPOSIXErrorDomain " + std::to_string(number) + "]"};
}

PrelaunchError fileWriteUnknown() { return {std::string(HelperTexts::Files::fileWriteUnknown)}; }

PrelaunchError emptyArtifact(std::string_view name) {
    return {std::string(HelperTexts::Files::emptyArtifactPrefix) + std::string(name) + "."};
}

PrelaunchError writeFailed(std::string_view path) {
    return {std::string(HelperTexts::Files::writeFailedPrefix) + std::string(path) + "."};
}

PrelaunchError receiptTooLarge(std::size_t bytes) {
    return {std::string(HelperTexts::Files::receiptTooLargePrefix) + std::to_string(bytes) + " bytes; maximum " +
            std::to_string(maximumReceiptBytes) + " bytes)."};
}

PrelaunchError controlGroupFailed(int number) {
    return {std::string(HelperTexts::Files::controlGroupFailedPrefix) + systemError(number).description};
}

PrelaunchError cpuBoundFailed(int number) {
    return {std::string(HelperTexts::Files::cpuBoundFailedPrefix) + systemError(number).description};
}

// Takes the value that boundProcessorTime returns on success: 0 gives the plain line, while a
// number such as ENOENT is spelled out as the reason.
std::string cpuBoundLine(int unavailable) {
    if (unavailable == 0) return std::string(HelperTexts::Session::cpuBound);
    return std::string(HelperTexts::Session::cpuUnboundPrefix) + systemError(unavailable).description + ").";
}

std::string timestamp(Date date) { return formatInternetDateTime(date); }

// Adds the final newline itself. A message with newlines inside spans several lines, and only the
// first carries the time and label.
std::string logLine(Date date, std::string_view label, std::string_view message) {
    return "[" + timestamp(date) + "] " + std::string(label) + std::string(message) + "\n";
}

Result<std::string, PrelaunchError> initialStatusText(const std::string& phoneInterface, const std::string& upstreamInterface) {
    // Both names are spliced unescaped into key=value lines, so they are checked before the text
    // is built. The two checks differ because the upstream name has its own rule.
    if (!OperatorHelperRequest::isInterfaceName(phoneInterface) || !OperatorHelperRequest::isRouteInterfaceName(upstreamInterface))
        return fail(fileWriteUnknown());
    std::string text = "phase=starting\nphone_interface=" + phoneInterface + "\nupstream_interface=" + upstreamInterface +
                       "\nphone_address=\ndns_gate_pid=\noriginal_ipv4_forwarding=\noriginal_ipv6_forwarding=\n"
                       "detail=Helper created the session record before runtime launch.\n";
    if (text.size() > maximumSeedBytes) return fail(fileWriteUnknown());
    return text;
}

// All three lines carry the same start time, since they are built together as one seed and not
// logged as the steps happen.
std::string runtimeLogSeed(Date startTime, const OperatorRuntimeLaunchPlan& plan) {
    return logLine(startTime, helperLabel, "start attempt recorded before runtime launch.") +
           logLine(startTime, helperLabel,
                   "selected profile=" + plan.profileID() + "; iPhone interface=" + plan.phoneInterface() +
                       "; upstream=" + plan.upstreamInterface() + ".") +
           logLine(startTime, helperLabel, "validated launch plan and prepared attributable session artifacts.");
}

// Every value is a JSON string, the schema version and the compatibility revision included, so a
// reader must not expect numbers.
std::string startAttemptJSON(Date startTime, const OperatorRuntimeLaunchPlan& plan) {
    json::Object object{
        {"schema_version", json::Value("1")},
        {"session_id", json::Value(plan.sessionID())},
        {"created_at", json::Value(timestamp(startTime))},
        {"profile_id", json::Value(plan.profileID())},
        {"phone_interface", json::Value(plan.phoneInterface())},
        {"upstream_interface", json::Value(plan.upstreamInterface())},
        {"helper_compatibility_revision", json::Value(std::to_string(OperatorHelperXPCContract::helperCompatibilityRevision))},
    };
    return json::write(json::Value(std::move(object)), json::WriteOptions{true, true});
}

Result<void, PrelaunchError> prepareSessionRoot(const std::string& root) {
    if (root.empty() || root.front() != '/') return fail(systemError(EINVAL));
    std::string partial;
    std::size_t position = 1;
    // Creates one level per round, parents first. For "/var/vesk" the first round makes "/var"
    // (slash at 4) and the second finds no further slash, makes the whole path and stops. A
    // trailing slash only causes one more mkdir, which ends in EEXIST.
    while (position <= root.size()) {
        const std::size_t slash = root.find('/', position);
        partial = root.substr(0, slash);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(systemError(errno));
        if (slash == std::string::npos) break;
        position = slash + 1;
    }
    struct stat status {};
    // EEXIST above also covers a path that exists but is no directory, so the final type is
    // checked here.
    if (::stat(root.c_str(), &status) != 0) return fail(systemError(errno));
    if (!S_ISDIR(status.st_mode)) return fail(systemError(ENOTDIR));
    return {};
}

Result<void, PrelaunchError> prepareSessionDirectory(const std::string& root, const std::string& directory) {
    VESK_TRY_VOID(prepareSessionRoot(root));
    // Unlike for the root, EEXIST is a failure here, so a new session never takes over the
    // directory of an earlier one.
    if (::mkdir(directory.c_str(), 0700) != 0) return fail(systemError(errno));
    return {};
}

int openForAppend(const std::string& path, bool create) {
    // O_NOFOLLOW refuses a symbolic link only as the last path component; links in the directories
    // above it are still followed. The mode 0600 matters only when O_CREAT makes the file.
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
    return ::open(path.c_str(), flags, 0600);
}

// False does not mean that nothing was written: part of the text, or all of it unsynced, may
// already be in the file.
bool appendAndSync(int descriptor, std::string_view text) {
    return SessionDirectoryFiles::writeAll(descriptor, text) && ::fsync(descriptor) == 0;
}

void recordPrelaunchFailure(const std::string& message, const OperatorRuntimeLaunchPlan& plan, const std::string& statusPath,
                            const std::string& runtimeLogPath) {
    std::string base;
    // Reads at most 1 MiB. A file that cannot be read or is not valid UTF-8 is dropped for the
    // fallback lines, which keep the interface names from the plan.
    auto current = BoundedFileReader::read(AT_FDCWD, statusPath, 1u << 20);
    if (current && unicode::isValidUtf8(current->asText())) {
        base = std::string(current->asText());
    } else {
        base = "phone_interface=" + plan.phoneInterface() + "\nupstream_interface=" + plan.upstreamInterface() +
               "\nphone_address=\ndns_gate_pid=\noriginal_ipv4_forwarding=\noriginal_ipv6_forwarding=\n";
    }
    // The status file holds one key=value per line, so a newline in the message would start a new
    // entry: "disk full\nphase=x" must stay within detail.
    std::string flat = message;
    for (char& c : flat)
        if (c == '\n') c = ' ';
    // Earlier lines are kept, so a seeded file then holds phase=starting near its top and
    // phase=failed near its end. The detail is cut to the character limit that the status reader
    // uses.
    base += "phase=failed\ndetail=" + RuntimeReaders::firstCharacters(flat, RuntimeReaders::maximumStatusValueCharacters) + "\n";
    // A status file that cannot be replaced (its directory is gone) stays as it was.
    (void)replaceFileAtomically(statusPath, base);

    // Creates the log if need be, as the failure may come before it was seeded. This runs even
    // when the status file could not be replaced, and the message goes in uncut with its newlines.
    const int log = openForAppend(runtimeLogPath, true);
    if (log >= 0) {
        (void)appendAndSync(log, logLine(Date::now(), prelaunchFailureLabel, message));
        ::close(log);
    }
}

}  // namespace vesk::SessionRecords
