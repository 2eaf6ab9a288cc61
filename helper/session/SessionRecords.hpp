#pragma once
// The files the helper itself writes into a session directory: the seeded
// records, its own lines in the runtime log (always appended through an
// O_APPEND descriptor, so that no writer overwrites another's line), and the
// status records it adds after a failed start or a verified recovery (always
// replaced whole through a temporary file, so no reader sees half a file).

#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/contract-runtime/OperatorRuntimeLaunchPlan.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "helper/evidence/SessionDirectoryFiles.hpp"

namespace vesk::SessionRecords {

inline constexpr std::size_t maximumSeedBytes = 4096;
using SessionDirectoryFiles::maximumReceiptBytes;

// An error of start's pre-launch steps, already rendered as the operator reads it.
struct PrelaunchError {
    std::string description;
    bool operator==(const PrelaunchError&) const = default;
};

// "<strerror> [NSPOSIXErrorDomain <n>]"
PrelaunchError systemError(int number);
// The generic "could not be saved" file error (Cocoa's fileWriteUnknown).
PrelaunchError fileWriteUnknown();
PrelaunchError emptyArtifact(std::string_view name);
PrelaunchError writeFailed(std::string_view path);
PrelaunchError receiptTooLarge(std::size_t bytes);
// The session's control group could not be made: the system's reason.
PrelaunchError controlGroupFailed(int number);
// The session's group has the cpu controller and still refused its bound: the system's reason.
PrelaunchError cpuBoundFailed(int number);
// The runtime log's account of the session's bound on processor time: 0
// when it holds, else the system's reason why there is none.
std::string cpuBoundLine(int unavailable);

std::string timestamp(Date date);
// "[" + time + "] " + label + message + "\n", label e.g. "VESK Helper: ".
std::string logLine(Date date, std::string_view label, std::string_view message);
inline constexpr std::string_view helperLabel = "VESK Helper: ";
inline constexpr std::string_view prelaunchFailureLabel = "VESK prelaunch failure: ";
inline constexpr std::string_view recoveryLabel = "VESK recovery: ";

Result<std::string, PrelaunchError> initialStatusText(const std::string& phoneInterface, const std::string& upstreamInterface);
std::string runtimeLogSeed(Date startTime, const OperatorRuntimeLaunchPlan& plan);
inline constexpr std::string_view dnsLogSeed = "# VESK DNS decision log: no DNS activity recorded before runtime launch.\n";
std::string startAttemptJSON(Date startTime, const OperatorRuntimeLaunchPlan& plan);

// Creates the root with missing parents (new levels 0700); fails unless it
// is a directory afterwards.
Result<void, PrelaunchError> prepareSessionRoot(const std::string& root);
// The root as above and then the session directory itself, which must not exist yet.
Result<void, PrelaunchError> prepareSessionDirectory(const std::string& root, const std::string& directory);

using SessionDirectoryFiles::replaceFileAtomically;

// Opens the file for appending (no symbolic link followed); -1 on failure.
int openForAppend(const std::string& path, bool create);
// Writes the whole text through an O_APPEND descriptor and syncs it; false on failure.
bool appendAndSync(int descriptor, std::string_view text);

// The failed start's record: the status file (or, when it cannot be read,
// the fallback lines) followed by phase=failed and the detail, written
// atomically; and the failure line appended to the runtime log. Never fails.
void recordPrelaunchFailure(const std::string& message, const OperatorRuntimeLaunchPlan& plan, const std::string& statusPath,
                            const std::string& runtimeLogPath);

}  // namespace vesk::SessionRecords
