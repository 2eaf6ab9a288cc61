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

// The system accounts a session's DNS gate runs under, made by Install
// helper and removed by Remove helper: the gate's, and its root side's (the
// one that keeps the right to change the session's sets, and the right to
// signal, with which it ends a gate it refuses), each of its own, so that no
// other process, the gate's included, can signal the root side or change its
// limits. The session runtime script names them too.
inline constexpr std::string_view gateAccount = "vesk-dns-gate";
inline constexpr std::string_view gateTablesAccount = "vesk-gate-tables";

// The installed stand-in of the tool `name`.
inline std::string standIn(std::string_view name) {
    return std::string(runtimeDirectory) + "/" + std::string(standInDirectoryName) + "/" + std::string(name);
}

}  // namespace vesk::InstalledHelperLayout
