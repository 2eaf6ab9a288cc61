/*
 * Turns a connected peer into an AuthorizedPeer or into nothing. The list, the requirement text
 * and the peer's recorded socket and groups are examined first; the code checker is asked last,
 * with the parsed requirement. The process watch it returns travels on with the accepted identity.
 */
#include "helper/service/HelperClientAuthorizer.hpp"

#include <algorithm>

namespace vesk {

bool HelperClientAuthorizer::isOperator(const IpcPeer& peer, std::optional<gid_t> operatorGroup) {
    if (peer.uid == 0) return true;
    if (!operatorGroup) return false;
    return peer.gid == *operatorGroup || std::find(peer.groups.begin(), peer.groups.end(), *operatorGroup) != peer.groups.end();
}

std::optional<AuthorizedPeer> HelperClientAuthorizer::authorizedDivezerava(const PropertyList& helperInfo, const IpcPeer& peer,
                                                                           PeerCodeChecker& checker,
                                                                           std::optional<gid_t> operatorGroup) {
    const PropertyList* clients = helperInfo.find("SMAuthorizedClients");
    if (clients == nullptr || clients->asArray() == nullptr || clients->asArray()->empty()) return std::nullopt;
    // One element that is not text refuses the peer, although only the first is used; the
    // dereference of the first string below relies on this check.
    for (const PropertyList& element : *clients->asArray())
        if (element.asString() == nullptr) return std::nullopt;
    const std::string& requirementText = *clients->asArray()->front().asString();
    if (requirementText.find(placeholderMarker) != std::string::npos) return std::nullopt;
    auto requirement = CodeRequirement::parse(requirementText);
    if (!requirement) return std::nullopt;
    // Without its end of the connection, no process can be held to what it runs.
    if (!peer.peerSocketInode) return std::nullopt;
    // Skipped when no group is set, so a peer other than root can then be accepted, but isOperator
    // marks it false in the result below.
    if (operatorGroup && !isOperator(peer, operatorGroup)) return std::nullopt;
    auto code = checker.check(PeerProcess{peer.pid, peer.processDescriptor, peer.peerSocketInode, peer.checkDeadline}, *requirement);
    if (!code) return std::nullopt;
    if (!code->bundlePath.ends_with(".app")) return std::nullopt;
    return AuthorizedPeer{AuthorizedDivezerava{code->bundlePath, peer.uid, peer.gid, isOperator(peer, operatorGroup)},
                          code->process};
}

}  // namespace vesk
