#pragma once
// Decides whether a connecting process is the signed controller. The
// requirement is the first string under SMAuthorizedClients in the helper's
// own information list; a missing or empty list, a build placeholder still
// in the string, a requirement that does not parse, a connection the kernel
// cannot tie to its end, or a peer whose code does not satisfy it refuses.
// Where the administrator named an operator group, a peer that is neither
// root nor a member of it (by the groups the kernel recorded at connect) is
// refused as well. Every refusal looks the same to the peer.

#include <optional>

#include "VeskCore/plist/PropertyList.hpp"
#include "helper/session/AuthorizedDivezerava.hpp"
#include "platform/codesign/PeerCodeChecker.hpp"
#include "platform/ipc/IpcConnection.hpp"

namespace vesk {

// An accepted peer, and its process to be checked again on each request.
struct AuthorizedPeer {
    AuthorizedDivezerava divezerava;
    PeerProcessWatchPtr process;
};

struct HelperClientAuthorizer {
    HelperClientAuthorizer() = delete;
    // The marker of a requirement the build never filled in.
    static constexpr std::string_view placeholderMarker = "__P18F_";

    static std::optional<AuthorizedPeer> authorizedDivezerava(const PropertyList& helperInfo, const IpcPeer& peer,
                                                              PeerCodeChecker& checker,
                                                              std::optional<gid_t> operatorGroup = std::nullopt);
    // Root always; with an operator group, its members (primary or supplementary group).
    static bool isOperator(const IpcPeer& peer, std::optional<gid_t> operatorGroup);
};

}  // namespace vesk
