#pragma once
// Where the installation puts what the helper runs, at fixed paths under the
// installation's root: the helper knows them without an option, and every
// one of them is root's alone.

#include <string>
#include <string_view>

namespace vesk::InstalledHelperLayout {

// The folder the bundle's "Contents/Resources/VeskRuntime" is copied to, whole:
// the session runtime script, the DNS gate, the DHCP server ("bootpd") and,
// in "linux-standins", every stand-in of a desktop-OS tool the helper or the
// runtime runs, each under its bare name.
inline constexpr std::string_view runtimeDirectory = "/usr/libexec/vesk-davurero/VeskRuntime";
inline constexpr std::string_view bundleRuntimeDirectory = "Contents/Resources/VeskRuntime";
inline constexpr std::string_view standInDirectoryName = "linux-standins";
inline constexpr std::string_view runtimeScriptName = "VeskSessionRuntime.sh";
inline constexpr std::string_view gateName = "vesk-restricted-dns-gate";

// The udev rule that names a phone's USB network interface "en" and a
// number (the runtime carries it in its stand-in folder), laid down in the
// folder of the machine's own udev rules, and the program it runs, a stand-in.
inline constexpr std::string_view udevRuleName = "70-vesk-phone-interface.rules";
inline constexpr std::string_view udevRulesDirectory = "/etc/udev/rules.d";
inline constexpr std::string_view phoneInterfaceNamer = "phone-interface-name";

// The system accounts of a session's own, made by Install helper and
// removed by Remove helper: the DNS gate's, under which no process of
// another account can signal the gate or change its limits; and one apart
// for the gate's root side (the one that keeps the right to change the
// session's sets), so that the gate's account cannot signal it either. The
// root side ends the gate it refuses, which across two accounts takes the
// right to signal (CAP_KILL) that it does not keep: until it does, the
// session runtime script runs it under the gate's account.
inline constexpr std::string_view gateAccount = "vesk-dns-gate";
inline constexpr std::string_view gateTablesAccount = "vesk-gate-tables";

// The installed stand-in of the tool `name`.
inline std::string standIn(std::string_view name) {
    return std::string(runtimeDirectory) + "/" + std::string(standInDirectoryName) + "/" + std::string(name);
}

}  // namespace vesk::InstalledHelperLayout
