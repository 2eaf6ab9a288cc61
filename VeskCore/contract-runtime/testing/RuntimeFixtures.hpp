/*
 * Supplies the runtime tests with inputs built through the real factories, and with a way to
 * change a finished policy behind their backs. Profiles are signed and then verified at a fixed
 * time, and requests go through their own make. A refused profile is reported as a test failure
 * and handed back empty, while a refused request or built-in policy aborts the program.
 */
#pragma once
// Test-only: verified signed profiles made at test time with a fresh test
// key, start requests, ready preflights, and access to policy values that the
// factories would never produce (to exercise the launch plan's own checks).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/contract/OperatorPreflightSnapshot.hpp"
#include "VeskCore/contract-runtime/OperatorLocalNetworkRuntimePolicy.hpp"
#include "VeskCore/contract-runtime/OperatorServiceAllowlistRuntimePolicy.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"
#include "VeskCore/signed-profiles/testing/ProfileTestSigner.hpp"

namespace vesk {

// Each function changes one field of its own copy, so the caller's policy stays as it was. The
// struct has to remain in namespace vesk, because the friend declaration that opens the private
// fields names it there.
struct RuntimePolicyTestAccess {
    static OperatorLocalNetworkRuntimePolicy withProfileID(OperatorLocalNetworkRuntimePolicy policy, std::string id) {
        policy.profileID_ = std::move(id);
        return policy;
    }
    static OperatorLocalNetworkRuntimePolicy withTier(OperatorLocalNetworkRuntimePolicy policy, OperatorTrustTier tier) {
        policy.trustTier_ = tier;
        return policy;
    }
    // The new networks are not checked, and the other fields, the hash among them, keep the values
    // they had.
    static OperatorLocalNetworkRuntimePolicy withCIDRs(OperatorLocalNetworkRuntimePolicy policy,
                                                       std::vector<std::string> cidrs) {
        policy.selectedCIDRs_ = std::move(cidrs);
        return policy;
    }
    static OperatorServiceAllowlistRuntimePolicy withProfileID(OperatorServiceAllowlistRuntimePolicy policy,
                                                               std::string id) {
        policy.profileID_ = std::move(id);
        return policy;
    }
};

namespace testing {

// Signs documents with one fresh key and verifies them against a store that
// trusts it at the given tier, as the helper does with the bundle's manifest.
class VerifiedProfileFactory {
public:
    VerifiedSignedProfile verified(const SignedProfileDocument& document,
                                   OperatorTrustTier tier = OperatorTrustTier::official) const {
        const Bytes bytes = signedBytes(document, key_);
        // The store is built around this factory's key, so documents have to be signed by the same
        // factory.
        const ProfileTrustStore store{{key_.trustKey("test-publisher", tier)}, false};
        const auto caps = standardCapabilities();
        auto result = SignedProfilePack::verify(bytes.span(), store, caps, caps, now());
        if (!result.ok()) {
            // ADD_FAILURE marks the test as failed but carries on, which a function with a return
            // value needs. Checks after it may then fail on the empty profile.
            ADD_FAILURE() << "fixture profile refused: " << rawValue(result.error());
            return {};
        }
        return std::move(result).value();
    }
    Bytes documentBytes(const SignedProfileDocument& document) const { return signedBytes(document, key_); }
    // A fixed time keeps the outcome of verify independent of the day the tests run.
    static Date now() { return *parseInternetDateTime("2026-06-01T00:00:00Z"); }

private:
    ProfileTestKey key_ = ProfileTestKey::generate();
};

// Without a document the field stays empty, as the tests for built-in profiles use it.
inline OperatorHelperRequest startRequest(std::string profileID, std::optional<Bytes> document = std::nullopt,
                                          std::string interfaceName = "en7") {
    OperatorHelperRequest::Fields fields;
    fields.requestID = "request-1";
    fields.operation = OperatorHelperOperation::startSession;
    fields.profileID = std::move(profileID);
    fields.interfaceName = std::move(interfaceName);
    fields.confirmationID = "confirm-1";
    fields.profileDocumentData = std::move(document);
    auto request = OperatorHelperRequest::make(std::move(fields));
    if (!request.ok()) std::abort();
    return std::move(request).value();
}

inline OperatorPreflightSnapshot::Fields readyPreflightFields() {
    OperatorPreflightSnapshot::Fields fields;
    fields.macReady = true;
    fields.defaultRouteInterface = "en0";
    // Includes en7, the default interface of startRequest, so the two fixtures fit together. It
    // stands second, so a check of the first candidate alone would miss it.
    fields.phoneInterfaceCandidates = {"en8", "en7"};
    fields.connectedIPhoneDetected = true;
    fields.internetSharingState = OperatorInternetSharingState::inactive;
    return fields;
}

inline OperatorLocalNetworkRuntimePolicy builtInLocalPolicy() {
    auto policy = OperatorLocalNetworkRuntimePolicy::builtInRFC1918(
        {"192.168.1.1"}, {*OperatorLocalRouteBinding::make("192.168.1.0/24", "en1")});
    if (!policy.ok()) std::abort();
    return std::move(policy).value();
}

}  // namespace testing
}  // namespace vesk
