/*
 * Builds the fixed inputs of the authoring tests: fixture bytes, one instant, a freeze candidate
 * and a signing authorization. The candidate and the authorization describe the same profile,
 * version 1 of lab-local-net at labCommit, and repeat the same digests for the trust manifest and
 * the three reviews. To keep them in agreement, a value changed in one has to change in the other.
 * Both are returned by value, so a test may alter its copy without touching another test's.
 */
#pragma once
// Test-only: the lab profile that the authoring tests share, as a freeze
// candidate, and the instant the tests judge it at.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/profile-authoring/OperatorLocalProfilePreSignFreeze.hpp"
#include "VeskCore/profile-authoring/ProductionLocalProfileSigning.hpp"

namespace vesk::testing {

// The bytes of a file under this directory's fixtures/.
inline std::string authoringFixture(const std::string& name) {
    // Without the variable the path starts at the working directory, so the tests then have to run
    // from the source root.
    const char* root = std::getenv("VESK_SOURCE_DIR");
    // Binary mode keeps line endings as stored on every platform.
    std::ifstream file(std::string(root ? root : ".") + "/VeskCore/profile-authoring/fixtures/" + name,
                       std::ios::binary);
    // A file that could not be opened gives an empty string and no error, so a wrong name or root
    // shows up only where the bytes are used.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Dereferenced unchecked, which holds as long as the literal parses. The expiries in the tests are
// set around this instant, so moving it changes which of them count as past.
inline Date authoringNow() { return *parseInternetDateTime("2026-12-15T08:00:00Z"); }

inline const std::string zeroKeyBase64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";  // 32 zero bytes
// 40 hexadecimal digits, the length that validate() asks of sourceCommit.
inline const std::string labCommit = "0123456789abcdef0123456789abcdef01234567";

// 64 characters is the length of a SHA-256 in hex; the result has the form of a digest only when
// given a hexadecimal digit. Different digits keep the digests of different fields apart.
inline std::string digestOf(char digit) { return std::string(64, digit); }

// The lab-local-net profile, complete and unblocked at authoringNow().
inline OperatorLocalProfilePreSignFreezeCandidate labCandidate() {
    // Designated initializers must follow the declaration order of the fields, so a new one goes
    // in at its declared place.
    return OperatorLocalProfilePreSignFreezeCandidate::make({
        .schemaVersion = std::string(OperatorLocalProfilePreSignFreezeSchema::version),
        .profileID = "lab-local-net",
        .profileVersion = 1,
        .displayName = "Lab Local Net",
        .expiresAt = "2030-01-01T00:00:00Z",
        .requiredCapabilities = {"policy.cidr-selection.v1", "dns.enforcement.v1"},
        .signerKeyID = "lab-signer-1",
        .signerPublicKey = zeroKeyBase64,
        .trustTier = OperatorTrustTier::official,
        .profileMode = ProfileEffectMode::localSelectedNetworks,
        .dnsRole = DNSRole::enforcement,
        .allowsAllIPv4 = false,
        .ipv6Blocked = true,
        .selectedCIDRs = {"192.168.50.0/24", "10.20.0.0/16"},
        .resolverAddresses = {"10.20.0.53"},
        .domainSuffixes = {"lab.example"},
        .sourceCommit = labCommit,
        .unsignedProfileArtifactReference = "releases/lab-local-net/unsigned-profile.json",
        .trustManifestReference = "releases/lab-local-net/trust-manifest.json",
        .plannedTrustManifestSHA256 = digestOf('1'),
        .releasePacketReference = "releases/lab-local-net/release-packet.json",
        .releaseSigningReviewReference = "reviews/release-signing-7",
        .releaseSigningReviewSHA256 = digestOf('2'),
        .independentSecurityReviewReference = "reviews/security-7",
        .independentSecurityReviewSHA256 = digestOf('3'),
        .independentQAReviewReference = "reviews/qa-7",
        .independentQAReviewSHA256 = digestOf('4'),
        .releaseSigningReviewAccepted = true,
        .independentSecurityVerdictAccepted = true,
        .independentQAVerdictAccepted = true,
        .workingTreeClean = true,
        .signingAuthorizationGranted = false,
        .trustManifestMutationAuthorized = false,
    });
}

// A production signing authorization that validates at authoringNow(),
// expiring five minutes later.
inline ProductionLocalProfileSigningAuthorizationPacket labSigningAuthorization() {
    // The digests '1' to '4' are the candidate's planned manifest and its release, security and QA
    // reviews; '5' belongs to the key fingerprint alone. Schema version and key ID are spelled
    // out, not taken from the boundary's constants, so a changed constant makes the tests that
    // expect this packet to validate fail.
    return ProductionLocalProfileSigningAuthorizationPacket{
        .schemaVersion = "vesk.local-profile.production-signing.v3",
        .sourceCommit = labCommit,
        .unsignedJCSSHA256 = "eb463d6c6300807edc3255506ea413d07a9d8b21f3da4c5b16194b3f9475eacc",
        .profileID = "lab-local-net",
        .profileVersion = 1,
        .productionKeyID = "vesk-local-profile-production-ed25519-v3",
        .productionPublicKeyFingerprintSHA256 = digestOf('5'),
        .proposedTrustManifestSHA256 = digestOf('1'),
        .releaseReviewSHA256 = digestOf('2'),
        .securityReviewSHA256 = digestOf('3'),
        .qaReviewSHA256 = digestOf('4'),
        .authorizationID = "vesk-prod-sign-auth-lab-7",
        .authorizationExpiresAt = "2026-12-15T08:05:00Z",
    };
}

}  // namespace vesk::testing
