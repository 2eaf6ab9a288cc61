/*
 * Renders a session's forensic report as Markdown and stores it in the session directory. Writing
 * hashes the status file and the DNS log, reads and decodes the profile receipt, and hands the
 * results to the renderer, which touches no files itself. Text values from the receipt pass
 * through one filter on the way, so none can add a line or heading to the report. The report is
 * replaced only after every input has been read, so an unreadable input leaves an earlier report
 * as it was.
 */
#include "helper/evidence/ForensicReport.hpp"

#include <fcntl.h>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "helper/evidence/EvidenceFileStreaming.hpp"
#include "helper/evidence/SessionDirectoryFiles.hpp"
#include "helper/texts/HelperTexts.hpp"

namespace vesk::ForensicReport {

namespace {

constexpr std::string_view unavailable = "Unavailable";

// A value as the report prints it: control and format characters (line
// breaks included) become U+FFFD, so no value can start a line of its own.
std::string printable(std::string_view value) {
    // Invalid UTF-8 is replaced first, so the loop below steps through well-formed text.
    const std::string text = unicode::decodeReplacingInvalid(value);
    std::string out;
    // Only a starting size: U+FFFD takes three bytes where a line break took one, so the result
    // can grow beyond it.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t codePoint = unicode::nextCodePoint(text, pos);
        // A name such as "x", a line break and "## Session" therefore prints as one line, with
        // U+FFFD where the break was.
        unicode::appendUtf8(out, unicode::isControlOrFormat(codePoint) ? U'\uFFFD' : codePoint);
    }
    return out;
}

std::string valueOr(const std::optional<std::string>& value, std::string_view fallback = unavailable) {
    // Only an absent value gets the fallback; one that is present but empty prints as empty. The
    // fallback is fixed text and skips the filter.
    return value ? printable(*value) : std::string(fallback);
}

std::string joinedOr(const std::vector<std::string>& values) {
    if (values.empty()) return std::string(unavailable);
    std::string out;
    // Two values "a" and "b" give "a, b". Each is filtered on its own before it is joined.
    for (const std::string& value : values) out += (out.empty() ? "" : ", ") + printable(value);
    return out;
}

std::string_view isolationSentence(ProfileEffectMode mode) {
    // There is no default case, so a compiler can warn when a mode is added without a sentence.
    // The return after the switch covers a value that matches no case.
    switch (mode) {
    case ProfileEffectMode::appleActivation:
        return "Strict default-deny; only approved Apple activation services were allowed after restricted DNS enforcement.";
    case ProfileEffectMode::fullInternetIPv4:
        return "No Restriction Internet Access profile; IPv4 access was enabled through the controlled path while IPv6 remained blocked.";
    case ProfileEffectMode::localSelectedNetworks:
        return "Local Network profile; only helper-observed approved private routes and resolvers were reachable through the controlled path.";
    case ProfileEffectMode::serviceAllowlist:
        return "Service Allowlist profile; only addresses resolved by the restricted DNS gate for signed service names were reachable through the controlled path.";
    }
    return "";
}

std::string fileErrorText(const BoundedFileReader::Error& error) {
    // Failures of the bounded reader are put into the same words as those of the streaming
    // routines, so the operator reads one style of message whichever input failed.
    switch (error.kind) {
    case BoundedFileReader::Error::Kind::notRegular: return EvidenceFileError{EvidenceFileError::Kind::fileReadUnknown, 0}.description();
    case BoundedFileReader::Error::Kind::tooLarge: return EvidenceFileError{EvidenceFileError::Kind::fileReadTooLarge, 0}.description();
    // An error without a system code is reported as EIO, never as code 0.
    default: return EvidenceFileError::posixError(error.systemError != 0 ? error.systemError : EIO).description();
    }
}

}  // namespace

std::vector<std::string> renderedConnectionTiming(const std::optional<OperatorDeviceConnectionObservation>& observation) {
    const std::string first = observation ? valueOr(observation->firstObservedAt) : std::string(unavailable);
    // No observation and one with unavailable timing share this wording, but the second may still
    // have a first observation time, which is printed.
    if (!observation || observation->timing == OperatorDeviceConnectionTiming::unavailable) {
        return {"- Device connection timing is unavailable; VESK does not claim a physical connection time it did not observe.",
                "- First helper observation (UTC): " + first};
    }
    if (observation->timing == OperatorDeviceConnectionTiming::presentAtFirstObservation) {
        return {"- Device was already present at VESK's first helper observation for this application launch.",
                "- First observation (UTC): " + first};
    }
    // Only this case prints a time of connection: a device already present at the first
    // observation was never seen to connect.
    return {"- Device appeared after VESK's first helper observation for this application launch.",
            "- First observation (UTC): " + first,
            "- First observed connected (UTC): " + valueOr(observation->connectedObservedAt)};
}

std::string render(const Inputs& in) {
    const OperatorSessionProfileReceipt& p = in.receipt;
    const std::optional<OperatorUSBDeviceIdentity>& d = p.connectedDevice;
    // Takes a pointer to one field and yields nothing when no device was recorded, so the
    // inventory lines need no check of their own and fall back to their "Unavailable" text.
    const auto device = [&d](auto member) -> std::optional<std::string> {
        if (!d) return std::nullopt;
        return (d->fields().*member);
    };
    using F = OperatorUSBDeviceIdentity::Fields;
    // A built-in profile has no signed document, whatever hash its receipt carries.
    const std::string signedDocument = p.trustTier == OperatorTrustTier::builtIn || !p.profileHash
                                           ? std::string("Built-in profile \u2014 no external signed profile document")
                                           : printable(*p.profileHash);
    // The serial number stands in when the device record has no UDID; with neither, the line
    // prints "Unavailable".
    std::optional<std::string> udidLine = device(&F::udid);
    if (!udidLine) udidLine = device(&F::serialNumber);
    std::vector<std::string> vendorProduct;
    // Either part may be missing: V and P give "V / P", V alone gives "V" without a slash, and an
    // empty list prints as "Unavailable". The parts are filtered here because the line below uses
    // the joined text as it is.
    for (auto member : {&F::vendorID, &F::productID})
        if (auto value = device(member)) vendorProduct.push_back(printable(*value));
    std::string vendorProductText;
    for (const std::string& part : vendorProduct) vendorProductText += (vendorProductText.empty() ? "" : " / ") + part;

    // The log's hash is of what it holds now; what it lost is said below it.
    std::string dnsLogLines = "- DNS decision log SHA-256: " + in.dnsLogSHA256;
    // The note goes into the same string after a line break, so the list below has one entry for
    // the log whether or not it was shortened.
    if (in.dnsLogShortened) dnsLogLines += "\n- DNS decision log " + DecisionLogRecord::described(*in.dnsLogShortened) + ".";

    // Empty entries become the blank lines between sections. The manifest's digest cannot be
    // printed: the manifest is finished after this report is added, so its digest depends on the
    // report's own bytes.
    std::vector<std::string> lines = {
        "# Forensic Report",
        "",
        "## Session",
        "- Session ID: " + printable(p.sessionID),
        "- Profile: " + printable(p.profileID) + " v" + std::to_string(p.profileVersion) + " (" + std::string(rawValue(p.profileMode)) + ")",
        "- Profile verification time: " + printable(p.verifiedAt),
        "- Controlled iPhone interface: " + printable(in.phoneInterface),
        "- Upstream interface: " + printable(in.upstreamInterface),
        "",
        "## Isolation procedure",
        "- VESK created a session-bound controlled USB data path.",
        "- " + std::string(isolationSentence(p.profileMode)),
        "- The archive status record preserves the helper-observed lifecycle and teardown result; no claim is made beyond that record.",
        "",
        "## Signed-document and evidence hashes",
        "- Signed profile document SHA-256: " + signedDocument,
        "- Profile receipt SHA-256: " + in.receiptSHA256,
        "- Session status SHA-256: " + in.statusSHA256,
        dnsLogLines,
        "- Evidence manifest SHA-256: recorded by the archive manifest after this report is added.",
        "",
        "## Connected device inventory",
        "- Product: " + valueOr(device(&F::productName)),
        "- Device name: " + valueOr(device(&F::deviceName)),
        "- Product type: " + valueOr(device(&F::productType)),
        "- Regulatory model number: " + valueOr(device(&F::regulatoryModelNumber)),
        "- Hardware reference: " + valueOr(device(&F::hardwareReference)),
        "- Hardware reference status: " + valueOr(device(&F::hardwareReferenceStatus)),
        "- iOS version: " + valueOr(device(&F::iosVersion)),
        "- iOS build: " + valueOr(device(&F::iosBuild)),
        "- USB identifier (UDID): " + valueOr(udidLine),
        "- Hardware serial: " + valueOr(device(&F::hardwareSerialNumber), "Unavailable from the current device connection"),
        "- USB location: " + valueOr(device(&F::usbLocationID)),
        "- USB path: " + valueOr(device(&F::usbPath)),
        "- Vendor / Product: " + (vendorProduct.empty() ? std::string(unavailable) : vendorProductText),
        "- Related network interfaces: " + joinedOr(d ? d->networkInterfaces() : std::vector<std::string>{}),
        "- Observation sources: " + joinedOr(d ? d->observationSources() : std::vector<std::string>{}),
    };
    // The device inventory is the last section, so the timing lines added here continue it.
    for (std::string& line : renderedConnectionTiming(p.deviceConnectionObservation)) lines.push_back(std::move(line));
    // The empty last entry makes the text end with a line break.
    lines.emplace_back();
    std::string text;
    // The break goes before every entry but the first, so "a", "b" and an empty entry give "a", a
    // break, "b" and a final break.
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
    return text;
}

Result<void, std::string> write(const std::string& directory, const std::string& statusPath, const std::string& dnsLogPath,
                                const std::string& phoneInterface, const std::string& upstreamInterface) {
    // The status file and the DNS log grow with the session: hashed as they
    // stream, never held whole. The receipt is small and read under a cap.
    auto statusDigest = EvidenceFileStreaming::sha256(statusPath);
    if (!statusDigest) return fail(statusDigest.error().description());
    // The bytes are kept because they are both hashed and decoded. Reading the file twice could
    // print the digest of one version beside the values of another.
    auto receiptBytes = BoundedFileReader::read(AT_FDCWD, directory + "/profile-receipt.json", SessionDirectoryFiles::maximumReceiptBytes);
    if (!receiptBytes) return fail(fileErrorText(receiptBytes.error()));
    const auto dnsLogShortened = DecisionLogRecord::shortened(dnsLogPath);
    auto dnsDigest = EvidenceFileStreaming::sha256(dnsLogPath);
    if (!dnsDigest) return fail(dnsDigest.error().description());
    // A receipt that does not decode stops the report with one fixed message; the decoder's own
    // error is not passed on.
    auto receipt = json::decode<OperatorSessionProfileReceipt>(receiptBytes->asText(), json::stableForm);
    if (!receipt) return fail(std::string(HelperTexts::Files::dataNotReadable));

    const std::string text = render({*receipt, StableHash::sha256Hex(receiptBytes->span()), *statusDigest, *dnsDigest,
                                     phoneInterface, upstreamInterface, dnsLogShortened});
    // A result other than 0 is an errno and is worded like a failed copy.
    if (const int error = SessionDirectoryFiles::replaceFileAtomically(directory + "/" + std::string(fileName), text); error != 0)
        return fail(EvidenceFileError::posixError(error).description());
    return {};
}

}  // namespace vesk::ForensicReport
