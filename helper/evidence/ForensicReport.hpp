#pragma once
// "forensic-report.md": the Markdown summary every evidence export writes
// into the session directory before it copies the evidence. Everything in it
// comes from the session's own files: the profile receipt (decoded and
// hashed), the status file and the DNS decision log (hashed, and, when the
// log is shorter than its record says it grew, a line that says so), and the
// two interface names the caller knows. Device texts are the device's own, so
// control characters in any printed value are replaced and cannot forge lines.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract/OperatorSessionProfileReceipt.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "helper/evidence/DecisionLogRecord.hpp"

namespace vesk::ForensicReport {

inline constexpr std::string_view fileName = "forensic-report.md";

struct Inputs {
    OperatorSessionProfileReceipt receipt;
    std::string receiptSHA256;
    std::string statusSHA256;
    std::string dnsLogSHA256;
    std::string phoneInterface;
    std::string upstreamInterface;
    // Set when the DNS log holds less than its record says it held.
    std::optional<DecisionLogRecord::Shortened> dnsLogShortened;
};

// The report's text: its lines joined with line feeds, ending in one.
std::string render(const Inputs& inputs);

// What the report says about when the device was connected: two or three lines.
std::vector<std::string> renderedConnectionTiming(const std::optional<OperatorDeviceConnectionObservation>& observation);

// Reads and hashes the status file, the receipt (at most 131072 bytes) and the
// DNS log, renders the report and replaces `directory`/forensic-report.md
// with it (mode 0600). A failure leaves an earlier report in place and
// answers the operator-readable reason.
Result<void, std::string> write(const std::string& directory, const std::string& statusPath, const std::string& dnsLogPath,
                                const std::string& phoneInterface, const std::string& upstreamInterface);

}  // namespace vesk::ForensicReport
