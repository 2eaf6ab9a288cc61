#pragma once
// Decides whether a connecting process is the signed controller. The
// requirement is the first string under SMAuthorizedClients in the helper's
// own information list; a missing or empty list, a build placeholder still
// in the string, a requirement that does not parse, or a peer whose code
// does not satisfy it refuses. Every refusal looks the same to the peer.

#include <optional>

#include "helper/AuthorizedDivezerava.hpp"
#include "platform/codesign/PeerCodeChecker.hpp"
#include "platform/ipc/IpcSocket.hpp"
#include "platform/plist/PropertyList.hpp"

namespace vesk {

struct HelperClientAuthorizer {
    HelperClientAuthorizer() = delete;
    // The marker of a requirement the build never filled in.
    static constexpr std::string_view placeholderMarker = "__P18F_";

    static std::optional<AuthorizedDivezerava> authorizedDivezerava(const PropertyList& helperInfo,
                                                                    const IpcPeerCredentials& peer,
                                                                    PeerCodeChecker& checker);
};

}  // namespace vesk
