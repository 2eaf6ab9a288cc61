/*
 * Adds to a USB device's identity what the device reports about itself, falling back when a source
 * has no answer. A call to enrich looks in the cache by UDID first; on a miss it runs the lockdown
 * tools, and where those are absent, do not list the device or give no model value, it searches
 * Xcode's device list. When that fails too, the identity comes back as it went in, without an
 * error. The cache is the one member that changes after construction; the mutex guards it and is
 * released while tools run.
 */
#include "helper/preflight/DeviceIdentityEnricher.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "VeskCore/contract/IOSHardwareReferenceCatalog.hpp"
#include "VeskCore/contract/IOSUSBDeviceInventory.hpp"
#include "VeskCore/foundations/FullMatchPattern.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "helper/preflight/TextLines.hpp"
#include "platform/sealedpath/SealedPath.hpp"

namespace vesk {

namespace {

bool isExecutableFile(const std::string& path) {
    // stat follows symbolic links, so a link to an executable file passes. The mask 0111 accepts
    // an execute bit for owner, group or others; it does not ask whether this process may run the
    // file.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

// Opened without following a link and accepted only as an executable file
// that it and every directory above it are root's alone: nobody else can then
// put another file under that name, so running the path runs the file checked.
bool isSealedExecutable(const std::string& path) {
    auto file = SealedFile::open(path);
    return file && file->isExecutable();
}

std::vector<std::string> withSources(std::vector<std::string> sources, const std::vector<std::string>& more) {
    // Keeps the order of the first list and appends what it lacks. The search also covers names
    // just appended, so a name repeated in the second list is added once.
    for (const std::string& source : more)
        if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
    return sources;
}

struct XcodeDevice {
    std::string name;
    std::string version;
    std::string udid;
};

// One line of "xctrace list devices": "<name> (<version>) (<udid>)".
std::optional<XcodeDevice> xcodeDevice(std::string_view line) {
    // Built once, on the first call. Headings and lines with a single bracketed group do not match
    // and give none.
    static const FullMatchPattern pattern(R"(^(.*?)\s+\(([0-9.]+)\)\s+\(([0-9A-Fa-f-]{24,40})\)\s*$)");
    if (!pattern.matches(line)) return std::nullopt;
    // The match pins the shape: the last two parenthesised groups are the
    // version and the UDID, and the name is what stands before them.
    const std::size_t udidClose = line.rfind(')');
    // Working backwards leaves brackets in the name alone: "Phone (2) (17.4) (<udid>)" gives up
    // its UDID group first, then 17.4, and "Phone (2)" remains as the name.
    const std::size_t udidOpen = line.rfind('(', udidClose);
    const std::size_t versionClose = line.rfind(')', udidOpen);
    const std::size_t versionOpen = line.rfind('(', versionClose);
    XcodeDevice device;
    device.udid = std::string(line.substr(udidOpen + 1, udidClose - udidOpen - 1));
    device.version = std::string(line.substr(versionOpen + 1, versionClose - versionOpen - 1));
    device.name = std::string(unicode::trimWhitespaceAndNewlines(line.substr(0, versionOpen)));
    return device;
}

}  // namespace

std::optional<DeviceTools> DeviceTools::installed(const std::string& info, const std::string& list) {
    if (!isSealedExecutable(info) || !isSealedExecutable(list)) return std::nullopt;
    return DeviceTools{info, list};
}

DeviceIdentityEnricher::DeviceIdentityEnricher(ToolRunnerPtr runner, std::optional<DeviceTools> tools,
                                               std::string xcrunPath, Clock clock)
    : runner_(std::move(runner)), tools_(std::move(tools)), xcrunPath_(std::move(xcrunPath)), clock_(std::move(clock)) {}

OperatorUSBDeviceIdentity DeviceIdentityEnricher::enrich(const OperatorUSBDeviceIdentity& device) {
    if (!device.udid()) return device;
    const std::string key = IOSUSBDeviceInventory::matchingKey(*device.udid());
    std::optional<OperatorUSBDeviceIdentity> cached;
    {
        MutexLock lock(mutex_);
        const auto found = cache_.find(key);
        // An entry whose expiry equals the current time already counts as stale, and stays in the
        // map until the store below replaces it. The value is copied out so that the merge can run
        // without the lock.
        if (found != cache_.end() && found->second.expiresAt > clock_()) cached = found->second.value;
    }
    if (cached) {
        // The USB side is read afresh each time (a new interface, another
        // port); only what the device said about itself comes from the cache.
        OperatorUSBDeviceIdentity::Fields merged = cached->fields();
        // The cached identity is the base, so a field not copied here comes from the cache. A new
        // field read from USB has to be added to this list, or it could show an old value until
        // the entry expires.
        const OperatorUSBDeviceIdentity::Fields& own = device.fields();
        merged.udid = own.udid;
        merged.productName = own.productName;
        merged.serialNumber = own.serialNumber;
        merged.usbLocationID = own.usbLocationID;
        merged.usbPath = own.usbPath;
        merged.vendorID = own.vendorID;
        merged.productID = own.productID;
        merged.networkInterfaces = own.networkInterfaces;
        merged.soc = own.soc;
        merged.observationSources = withSources(own.observationSources, cached->observationSources());
        return OperatorUSBDeviceIdentity(std::move(merged));
    }
    // No lock is held here, so two callers that miss at the same time may both query the device;
    // the later store replaces the earlier one.
    OperatorUSBDeviceIdentity enriched = enrichUncached(device);
    MutexLock lock(mutex_);
    // The clock is read after the tools have answered, so a slow query does not shorten the
    // lifetime. Identities that gained nothing are kept as well, so a device that starts to answer
    // may show it only once the entry expires.
    cache_.insert_or_assign(key, CacheEntry{clock_() + cacheLifetime, enriched});
    return enriched;
}

std::optional<std::string> DeviceIdentityEnricher::answer(const std::vector<std::string>& arguments) const {
    // Reads tools_ without a check, so callers must have made sure it is set. A failed run and a
    // blank answer both become none.
    const CommandResult result = runner_->run(tools_->info, arguments);
    if (result.status != 0) return std::nullopt;
    const std::string_view text = unicode::trimWhitespaceAndNewlines(result.output);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

OperatorUSBDeviceIdentity DeviceIdentityEnricher::enrichUncached(const OperatorUSBDeviceIdentity& device) const {
    if (!device.udid()) return device;
    if (!tools_) return enrichFromXcode(device);
    const std::string& udid = *device.udid();
    const std::string key = IOSUSBDeviceInventory::matchingKey(udid);

    const CommandResult listed = runner_->run(tools_->list, {"-l"});
    bool present = false;
    if (listed.status == 0) {
        std::string_view rest = listed.output;
        std::string word;
        // The added space ends the last word inside the loop; without it a UDID at the very end of
        // the output would not be compared.
        for (char c : std::string(rest) + " ") {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                if (!word.empty() && IOSUSBDeviceInventory::matchingKey(word) == key) present = true;
                word.clear();
            } else {
                word += c;
            }
        }
    }
    if (!present) return enrichFromXcode(device);

    // The two differ in -s, which makes ideviceinfo use a simple connection that needs no pairing.
    // Each call is one run of the tool, so this block costs seven to nine runs, depending on the
    // two fallbacks.
    const auto publicValue = [&](const char* name) { return answer({"-s", "-u", udid, "-k", name}); };
    const auto trustedValue = [&](const char* name) { return answer({"-u", udid, "-k", name}); };
    const std::optional<std::string> productType = publicValue("ProductType");
    const std::optional<std::string> productVersion = publicValue("ProductVersion");
    const std::optional<std::string> buildVersion = publicValue("BuildVersion");
    const std::optional<std::string> hardwareModel = publicValue("HardwareModel");
    const std::optional<std::string> deviceName = trustedValue("DeviceName");
    std::optional<std::string> serialNumber = trustedValue("SerialNumber");
    if (!serialNumber) serialNumber = publicValue("SerialNumber");
    std::optional<std::string> regulatoryModelNumber = trustedValue("RegulatoryModelNumber");
    if (!regulatoryModelNumber) regulatoryModelNumber = publicValue("RegulatoryModelNumber");

    // A name or serial number alone does not show that the device answered
    // for itself; without a model value the Xcode list is asked instead.
    if (!productType && !productVersion && !buildVersion && !hardwareModel && !regulatoryModelNumber) {
        return enrichFromXcode(device);
    }
    // All three arguments can be none here, for example when ProductVersion alone was answered.
    const IOSHardwareReferenceCatalog::Resolution resolution =
        IOSHardwareReferenceCatalog::resolve(productType, regulatoryModelNumber, hardwareModel);
    const OperatorUSBDeviceIdentity::Fields& own = device.fields();
    // Only the device name and hardware serial number fall back on values the identity already
    // had; the other lockdown fields are set from the answers, even when an answer is none.
    OperatorUSBDeviceIdentity::Fields fields{
        .udid = own.udid,
        .productName = own.productName,
        .serialNumber = own.serialNumber,
        .usbLocationID = own.usbLocationID,
        .usbPath = own.usbPath,
        .vendorID = own.vendorID,
        .productID = own.productID,
        .networkInterfaces = own.networkInterfaces,
        .soc = own.soc,
        .hardwareReference = resolution.reference,
        .hardwareReferenceStatus = resolution.status,
        .productType = productType,
        .regulatoryModelNumber = regulatoryModelNumber,
        .iosVersion = productVersion,
        .iosBuild = buildVersion,
        .deviceName = deviceName ? deviceName : own.deviceName,
        .hardwareModel = hardwareModel,
        .hardwareSerialNumber = serialNumber ? serialNumber : own.hardwareSerialNumber,
        .observationSources = own.observationSources,
    };
    std::vector<std::string> added{std::string(publicLockdownSource)};
    if (deviceName || serialNumber || regulatoryModelNumber) added.emplace_back(trustedLockdownSource);
    fields.observationSources = withSources(std::move(fields.observationSources), added);
    return OperatorUSBDeviceIdentity(std::move(fields));
}

OperatorUSBDeviceIdentity DeviceIdentityEnricher::enrichFromXcode(const OperatorUSBDeviceIdentity& device) const {
    if (!device.udid() || !isExecutableFile(xcrunPath_)) return device;
    const CommandResult listed = runner_->run(xcrunPath_, {"xctrace", "list", "devices"});
    if (listed.status != 0) return device;
    const std::string key = IOSUSBDeviceInventory::matchingKey(*device.udid());
    // The first line with a matching UDID decides. The source is recorded for that match even if
    // neither gap had to be filled.
    for (std::string_view line : TextLines::all(listed.output)) {
        const std::optional<XcodeDevice> found = xcodeDevice(unicode::trimWhitespaceAndNewlines(line));
        if (!found || IOSUSBDeviceInventory::matchingKey(found->udid) != key) continue;
        OperatorUSBDeviceIdentity::Fields fields = device.fields();
        if (!fields.iosVersion) fields.iosVersion = found->version;
        if (!fields.deviceName) fields.deviceName = found->name;
        fields.observationSources = withSources(std::move(fields.observationSources), {std::string(xcodeSource)});
        return OperatorUSBDeviceIdentity(std::move(fields));
    }
    return device;
}

}  // namespace vesk
