#pragma once
// Test fake of the peer code check: answers per process id; unknown ids are
// processUnknown.

#include <sys/types.h>

#include <map>

#include "platform/codesign/PeerCodeChecker.hpp"

namespace vesk {

class FakePeerCodeChecker final : public PeerCodeChecker {
public:
    void answer(pid_t pid, Result<VerifiedPeerCode, PeerCodeError> result) { answers_.insert_or_assign(pid, std::move(result)); }
    Result<VerifiedPeerCode, PeerCodeError> check(const PeerProcess& peer, const CodeRequirement&) override {
        auto found = answers_.find(peer.pid);
        if (found == answers_.end()) return fail(PeerCodeError::processUnknown);
        return found->second;
    }

private:
    std::map<pid_t, Result<VerifiedPeerCode, PeerCodeError>> answers_;
};

}  // namespace vesk
