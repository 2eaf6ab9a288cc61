/*
 * Works from the list inwards, first its shape, then the requirement text, then the peer's running
 * code, and joins the bundle path of that code with the peer's user and group ids.
 */
#include "helper/HelperClientAuthorizer.hpp"

namespace vesk {

std::optional<AuthorizedDivezerava> HelperClientAuthorizer::authorizedDivezerava(const PropertyList& helperInfo,
                                                                                  const IpcPeerCredentials& peer,
                                                                                  PeerCodeChecker& checker) {
    const PropertyList* clients = helperInfo.find("SMAuthorizedClients");
    if (clients == nullptr || clients->asArray() == nullptr || clients->asArray()->empty()) return std::nullopt;
    // One element that is not a string refuses the whole list, although only the first is used;
    // the test also makes the dereference of front() valid.
    for (const PropertyList& element : *clients->asArray())
        if (element.asString() == nullptr) return std::nullopt;
    const std::string& requirementText = *clients->asArray()->front().asString();
    if (requirementText.find(placeholderMarker) != std::string::npos) return std::nullopt;
    auto requirement = CodeRequirement::parse(requirementText);
    if (!requirement) return std::nullopt;
    auto code = checker.check(peer.pid, *requirement);
    if (!code) return std::nullopt;
    if (!code->bundlePath.ends_with(".app")) return std::nullopt;
    return AuthorizedDivezerava{code->bundlePath, peer.uid, peer.gid};
}

}  // namespace vesk
