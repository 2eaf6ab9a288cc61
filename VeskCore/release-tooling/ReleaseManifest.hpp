#pragma once
// One release as its manifest states it: the source commit, toolchain,
// target, identities, helper wire protocol, build digests, distribution
// references and recovery artifacts that belong together. Values come out of
// ReleaseManifestValidator; the document's manifest version is checked there
// and not kept.

#include <cstdint>
#include <string>

namespace vesk {

struct ReleaseManifest {
    struct SDKAndXcode {
        std::string xcodeVersion;
        std::string macOSSDK;
        bool operator==(const SDKAndXcode&) const = default;
    };
    struct Target {
        std::string architecture;
        std::string minimumMacOS;
        bool operator==(const Target&) const = default;
    };
    struct Identity {
        std::string appBundleID;
        std::string helperBundleID;
        std::string helperLabel;
        std::string teamID;
        std::string appRequirement;
        std::string helperRequirement;
        bool operator==(const Identity&) const = default;
    };
    struct WireProtocol {
        std::string wireFamily;
        std::int64_t wireMajor = 0;
        std::string transitionCatalogue;
        bool operator==(const WireProtocol&) const = default;
    };
    struct Build {
        std::string marketingVersion;
        std::string buildVersion;
        std::string divezeravaSHA256;
        std::string helperSHA256;
        bool operator==(const Build&) const = default;
    };
    struct Distribution {
        std::string channel;
        std::string signingIdentityReference;
        std::string notarizationRecordReference;
        std::string staplingVerificationReference;
        bool operator==(const Distribution&) const = default;
    };
    struct Recovery {
        std::string uninstallArtifactID;
        std::string uninstallArtifactSHA256;
        std::string recoveryPacketReference;
        std::string recoveryPacketSHA256;
        std::string recoveryScopeHash;
        std::string divezeravaHelperBindingHash;
        bool operator==(const Recovery&) const = default;
    };

    std::string sourceCommit;
    SDKAndXcode sdkAndXcode;
    Target target;
    Identity identity;
    WireProtocol protocolContract;
    Build build;
    Distribution distribution;
    Recovery recovery;

    bool operator==(const ReleaseManifest&) const = default;
};

}  // namespace vesk
