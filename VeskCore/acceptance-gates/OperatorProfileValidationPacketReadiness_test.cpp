/*
 * Pins the blocker lists, the approval phrase, the report's JSON and the seal of the packet
 * evaluation. Most tests start from a fixture packet without defects, change a few fields and
 * compare the whole vector, so an extra or misplaced blocker fails them as much as a wrong one.
 * Because the phrase repeats many binding values, a changed binding often needs its phrase
 * rebuilt, or `approvalPhraseIncomplete` would appear beside the blocker under test. Tests that
 * skip this step either change nothing the phrase quotes or want that blocker.
 */
#include "VeskCore/acceptance-gates/OperatorProfileValidationPacketReadiness.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/acceptance-gates/testing/AcceptanceGateFixtures.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/profile-authoring/OperatorLocalProfileAssetReadiness.hpp"

namespace vesk {
namespace {

using testing::digestOf;
using testing::soundPacket;
using Blocker = OperatorProfileValidationPacketReadinessBlocker;
using Evidence = OperatorProfileValidationPacketReadinessEvidence;
using Mode = ProfileEffectMode;
namespace boundary = OperatorProfileValidationPacketReadinessBoundary;

std::vector<Blocker> blockersOf(const Evidence& evidence) { return boundary::evaluate(evidence).blockers; }

// Re-derives the phrase after a binding change, so only the changed rule speaks.
Evidence withPhraseRebuilt(Evidence e) {
    // Works on its own copy, so the packet passed in keeps its old phrase. Call it after the last
    // binding change: a later edit to a quoted value makes the phrase stale again.
    e.binding.ownerApprovalPhrase = boundary::expectedOwnerApprovalPhrase(e.binding);
    return e;
}

// Baseline for the other tests: they read a blocker as the effect of their own change, which holds
// only while the unchanged packet of that mode gives none.
TEST(ProfileValidationPacketReadiness, SoundPacketsOfEveryModeAreReady) {
    for (Mode mode : allCases<Mode>()) {
        const Evidence evidence = soundPacket(mode);
        const auto report = boundary::evaluate(evidence);
        EXPECT_TRUE(report.blockers.empty()) << rawValue(mode);
        EXPECT_TRUE(report.readyForOwnerApprovedPacketReviewOnly());
        EXPECT_FALSE(report.executionAuthorizedByModel());
        EXPECT_EQ(report.packetID, evidence.binding.packetID);
        // Hashing the evidence apart from the evaluation shows that the seal covers the whole
        // record.
        EXPECT_EQ(report.decisionInputSHA256, StableHash::hash(evidence).value());
    }
}

TEST(ProfileValidationPacketReadiness, ReportWritesOnlyItsSevenStoredFields) {
    const auto report = boundary::evaluate(soundPacket(Mode::appleActivation));
    // The digest is spliced in from the report itself, so this comparison fixes field names, their
    // order and the surrounding text, but not the digest's value.
    EXPECT_EQ(testing::jsonOf(report),
              R"({"schemaVersion":"vesk.operator-profile-validation-packet-readiness.v1","packetID":"OPUX-7-APPLE-1",)"
              R"("profileID":"first-forensic-profile","profileMode":"apple_activation","sessionID":"session-APPLE-1",)"
              R"("blockers":[],"decisionInputSHA256":")" +
                  report.decisionInputSHA256 + R"("})");
}

// The texts are spelled out here instead of being taken from the mode table, so a change of
// wording there fails the test. Such a change would also turn down approvals written with the old
// words.
TEST(ProfileValidationPacketReadiness, ExpectedPhraseIsTheGoldenTextOfEachMode) {
    // `{T}` stands for the case's tag and `{LOCAL}` for the local asset digest or `absent`. The
    // artifact digests use a different character each, '0' to '9' and then 'a', so two digests
    // swapped in the phrase would be noticed.
    const std::string middle =
        "session session-{T}, Mac mac-lab-1, non-target device device-lab-1, downstream en7, upstream en0, "
        "source 0123abc, observed-state " +
        digestOf('f') +
        ", before-state before-{T}, command-set commands-{T}, recovery recovery-{T}, after-state plan after-{T}, "
        "artifact hashes packet=" +
        digestOf('0') + ",before=" + digestOf('1') + ",command=" + digestOf('2') + ",divezerava=" + digestOf('3') +
        ",helper=" + digestOf('4') + ",recovery=" + digestOf('5') + ",security=" + digestOf('6') + ",qa=" +
        digestOf('7') + ",desktop=" + digestOf('8') + ",compact=" + digestOf('9') + ",after=" + digestOf('a') +
        ",localAsset={LOCAL}, desktop visual desktop-{T}, compact visual compact-{T}, Security review security-{T}, "
        "QA review qa-{T}, ";
    const std::string ending =
        " No approval is granted for any other profile, packet, session, device, interface, helper "
        "install/update/uninstall, signing/notarization/Keychain, Internet Sharing/bridge mutation, "
        "PF/routing/DHCP/DNS/interface/device action outside this exact packet.";
    struct Case {
        Mode mode;
        std::string tag, opening, local, closing;
    };
    const Case cases[] = {
        {Mode::appleActivation, "APPLE-1",
         "Approve OPUX-7 Apple Activation profile-specific validation packet only. Packet OPUX-7-APPLE-1 at "
         "packet-APPLE-1, profile first-forensic-profile mode apple_activation, ",
         "absent",
         "This approval covers strict Apple Activation default-deny evidence only; it does not validate unrestricted "
         "Internet or Local Network."},
        {Mode::fullInternetIPv4, "FULL-1",
         "Approve OPUX-7 No Restriction Internet Access profile-specific validation packet only. Packet "
         "OPUX-7-FULL-1 at packet-FULL-1, profile full-internet-ipv4 mode full_internet_ipv4, ",
         "absent",
         "This approval covers unrestricted IPv4 Internet access with DNS observation only; IPv6 remains blocked and "
         "it does not validate Apple Activation or Local Network."},
        {Mode::localSelectedNetworks, "LOCAL-1",
         "Approve OPUX-7 Local & selected networks profile-specific validation packet only. Packet OPUX-7-LOCAL-1 at "
         "packet-LOCAL-1, profile local-network-rfc1918 mode local_selected_networks, ",
         digestOf('b'),
         "This approval covers the exact trusted Local CIDR/resolver/suffix profile only; no .local/mDNS or "
         "Internet default route is approved."},
        {Mode::serviceAllowlist, "SERVICE-1",
         "Approve OPUX-7 Service Allowlist profile-specific validation packet only. Packet OPUX-7-SERVICE-1 at "
         "packet-SERVICE-1, profile lab-service-allowlist mode service_allowlist, ",
         digestOf('b'),
         "This approval covers the exact trusted service-name/resolver profile only; direct IP access, all other "
         "names, IPv6 and mDNS remain blocked."},
    };
    for (const Case& c : cases) {
        std::string expected = c.opening + middle + c.closing + ending;
        // Replaces one placeholder per round, 3 being the length of `{T}`, until none is found.
        // The loop ends because no tag contains `{T}` itself.
        for (std::size_t at; (at = expected.find("{T}")) != std::string::npos;) expected.replace(at, 3, c.tag);
        expected.replace(expected.find("{LOCAL}"), 7, c.local);
        EXPECT_EQ(boundary::expectedOwnerApprovalPhrase(soundPacket(c.mode).binding), expected) << c.tag;
    }
}

TEST(ProfileValidationPacketReadiness, PacketIdentifierRule) {
    struct Case {
        Mode mode;
        std::string packetID;
        bool valid;
    };
    // The rows isolate parts of the rule. `OPUX-7-AB` leaves two characters where three are the
    // minimum. `OPUX-7-APPLE-PLACEHOLDER` meets pattern, prefix and forbidden words, so its
    // refusal must come from `isUsableReference`. `OPUX-7-FULL-LOCAL-1` has the right prefix but
    // holds a word of another mode. The last row ends in a line feed, which the pattern does not
    // let through.
    const Case cases[] = {
        {Mode::appleActivation, "OPUX-7-APPLE-", true},  // the bare prefix: six characters follow "OPUX-7-"
        {Mode::appleActivation, "OPUX-7-APPLE-abc", false},
        {Mode::appleActivation, "OPUX-7-AB", false},
        {Mode::appleActivation, "OPUX-7-APPLE-" + std::string(59, 'X'), false},  // 65 after "OPUX-7-"
        {Mode::appleActivation, "OPUX-7-APPLE-" + std::string(58, 'X'), true},   // 64
        {Mode::appleActivation, "OPUX-7-APPLE-PLACEHOLDER", false},
        {Mode::appleActivation, "OPUX-7-APPLE-FULLSCREEN", false},
        {Mode::fullInternetIPv4, "OPUX-7-FULL-LOCAL-1", false},
        {Mode::fullInternetIPv4, "OPUX-7-APPLE-1", false},
        {Mode::serviceAllowlist, "OPUX-7-LOCAL-1", false},
        {Mode::serviceAllowlist, "OPUX-7-SERVICE-1", true},
        {Mode::serviceAllowlist, "OPUX-7-SERVICE-1\n", false},
    };
    for (const Case& c : cases) {
        Evidence e = soundPacket(c.mode);
        e.binding.packetID = c.packetID;
        const auto blockers = blockersOf(withPhraseRebuilt(e));
        EXPECT_EQ(blockers == std::vector<Blocker>{}, c.valid) << c.packetID;
        if (!c.valid) {
            EXPECT_EQ(blockers, std::vector<Blocker>{Blocker::invalidPacketIdentity}) << c.packetID;
        }
    }
    // The packet's own text is usable as a session identifier, so the equality alone causes the
    // refusal.
    Evidence same = soundPacket(Mode::appleActivation);
    same.binding.sessionID = same.binding.packetID;
    EXPECT_EQ(blockersOf(withPhraseRebuilt(same)), std::vector<Blocker>{Blocker::invalidPacketIdentity});
}

TEST(ProfileValidationPacketReadiness, ProfileBindingAndHashRules) {
    struct Case {
        const char* name;
        Mode mode;
        std::function<void(OperatorProfileValidationPacketBinding&)> change;
        std::vector<Blocker> blockers;
    };
    // In the local and service modes the embedded report names the profile hash too. A row that
    // changes the hash in the binding alone therefore gets `localAssetReadinessProfileMismatch` as
    // a second blocker, while rows meant to show one rule change both sides. The Apple mode
    // carries no embedded report, so its hash row gets one blocker.
    const Case cases[] = {
        {"rfc1918 official", Mode::localSelectedNetworks,
         [](auto& b) { b.trustTier = OperatorTrustTier::official; },
         {Blocker::unsupportedProfileBinding}},
        {"rfc1918 other hash", Mode::localSelectedNetworks,
         [](auto& b) { b.profileHash = digestOf('e'); },
         {Blocker::invalidProfileHashBinding, Blocker::localAssetReadinessProfileMismatch}},
        {"custom local organization", Mode::localSelectedNetworks,
         [](auto& b) {
             // Identifier and hash match on both sides, so what remains wrong is the tier: a
             // custom profile needs `official`, and `organization` does not count.
             b.profileID = "lab-local";
             b.profileHash = digestOf('e');
             b.trustTier = OperatorTrustTier::organization;
             b.localProfileAssetReadinessReport->profileID = "lab-local";
             b.localProfileAssetReadinessReport->profileHash = digestOf('e');
         },
         {Blocker::unsupportedProfileBinding}},
        {"custom local official v3", Mode::localSelectedNetworks,
         [](auto& b) {
             // The accepted counterpart: a custom profile may have a version above 1, as long as
             // the embedded report states the same one.
             b.profileID = "lab-local";
             b.profileVersion = 3;
             b.profileHash = digestOf('e');
             b.trustTier = OperatorTrustTier::official;
             b.localProfileAssetReadinessReport->profileID = "lab-local";
             b.localProfileAssetReadinessReport->profileVersion = 3;
             b.localProfileAssetReadinessReport->profileHash = digestOf('e');
         },
         {}},
        {"custom built-in", Mode::serviceAllowlist, [](auto& b) { b.trustTier = OperatorTrustTier::builtIn; },
         {Blocker::unsupportedProfileBinding}},
        {"service names a built-in profile", Mode::serviceAllowlist,
         [](auto& b) {
             // The hash stays well formed and the tier official, so the refusal comes from the
             // identifier, which the service mode does not accept.
             b.profileID = "local-network-rfc1918";
             b.localProfileAssetReadinessReport->profileID = "local-network-rfc1918";
         },
         {Blocker::unsupportedProfileBinding}},
        {"service without hash", Mode::serviceAllowlist, [](auto& b) { b.profileHash.reset(); },
         {Blocker::invalidProfileHashBinding, Blocker::localAssetReadinessProfileMismatch}},
        {"apple version 2", Mode::appleActivation, [](auto& b) { b.profileVersion = 2; },
         {Blocker::unsupportedProfileBinding}},
        {"apple with hash", Mode::appleActivation, [](auto& b) { b.profileHash = digestOf('e'); },
         {Blocker::invalidProfileHashBinding}},
    };
    for (const Case& c : cases) {
        Evidence e = soundPacket(c.mode);
        c.change(e.binding);
        EXPECT_EQ(blockersOf(withPhraseRebuilt(e)), c.blockers) << c.name;
    }
}

TEST(ProfileValidationPacketReadiness, ReferenceAndValueChecks) {
    struct Case {
        const char* name;
        std::function<void(OperatorProfileValidationPacketBinding&)> change;
        std::vector<Blocker> blockers;
    };
    // The commit rule is tested at its edges: 6 and 41 digits fail, 40 pass, and seven characters
    // with capitals fail on case alone. Two bad environment references share one blocker. An empty
    // command set is reported as missing without the template blocker, because the template test
    // is skipped for an unusable reference; `lab-TemPlate-1` is usable and is caught after
    // lowercasing.
    const Case cases[] = {
        {"padded session", [](auto& b) { b.sessionID = " s"; }, {Blocker::invalidPacketIdentity}},
        {"two environment refs", [](auto& b) { b.macReference = b.upstreamReference = "REVIEW_REQUIRED"; },
         {Blocker::missingEnvironmentBinding}},
        {"commit of 6", [](auto& b) { b.sourceCommit = "0123ab"; }, {Blocker::invalidSourceCommit}},
        {"commit of 41", [](auto& b) { b.sourceCommit = std::string(41, 'a'); }, {Blocker::invalidSourceCommit}},
        {"commit upper case", [](auto& b) { b.sourceCommit = "0123ABC"; }, {Blocker::invalidSourceCommit}},
        {"commit of 40", [](auto& b) { b.sourceCommit = std::string(40, 'a'); }, {}},
        {"observed state upper", [](auto& b) { b.observedStateSHA256 = std::string(64, 'F'); },
         {Blocker::invalidObservedStateHash}},
        {"template command set", [](auto& b) { b.materializedCommandSetReference = "lab-TemPlate-1"; },
         {Blocker::templateUsedAsCommandSetReference}},
        {"empty command set", [](auto& b) { b.materializedCommandSetReference = ""; },
         {Blocker::missingMaterializedCommandSet}},
        {"compact visual", [](auto& b) { b.compactVisualVerificationReference = "<compact>x"; }, {}},
        {"visual line feed", [](auto& b) { b.desktopVisualVerificationReference = "a\nb"; },
         {Blocker::missingVisualVerification}},
        {"every artifact reference",
         [](auto& b) {
             // Six references are blanked at once to show that one defect does not hide the next
             // and that the blockers come in check order.
             b.packetReference = b.beforeStateEvidenceReference = b.recoveryProcedureReference =
                 b.securityReviewReference = b.qaReviewReference = b.afterStatePlanReference = "";
         },
         {Blocker::missingPacketReference, Blocker::missingBeforeStateEvidence, Blocker::missingRecoveryProcedure,
          Blocker::missingSecurityReview, Blocker::missingQAReview, Blocker::missingAfterStatePlan}},
    };
    for (const Case& c : cases) {
        Evidence e = soundPacket(Mode::appleActivation);
        c.change(e.binding);
        EXPECT_EQ(blockersOf(withPhraseRebuilt(e)), c.blockers) << c.name;
    }
}

TEST(ProfileValidationPacketReadiness, ArtifactListAndBinding) {
    // The extra entry is well formed and the eleven declared digests still match, so only the list
    // check objects; the binding check passes over surplus entries. The phrase quotes declared
    // digests, not this list, so it stays valid.
    Evidence extra = soundPacket(Mode::appleActivation);
    extra.artifactHashes.push_back({OperatorProfileValidationPacketArtifact::localProfileAssetReadiness, digestOf('b')});
    EXPECT_EQ(blockersOf(extra), std::vector<Blocker>{Blocker::artifactHashSetMismatch});

    // The same pairs in another order: lookups by artifact still succeed, the ordered comparison
    // does not.
    Evidence swapped = soundPacket(Mode::appleActivation);
    std::swap(swapped.artifactHashes[0], swapped.artifactHashes[1]);
    EXPECT_EQ(blockersOf(swapped), std::vector<Blocker>{Blocker::artifactHashSetMismatch});

    // Entry 1 now repeats entry 0, so the before-state artifact is gone from the list. The list
    // check sees a wrong sequence and the binding check stops at the repeat.
    Evidence repeated = soundPacket(Mode::appleActivation);
    repeated.artifactHashes[1] = repeated.artifactHashes[0];
    EXPECT_EQ(blockersOf(repeated),
              (std::vector<Blocker>{Blocker::artifactHashSetMismatch, Blocker::artifactBindingMismatch}));

    // The same malformed text declared and listed: the blocker of each check, and the binding holds.
    Evidence sameMalformed = soundPacket(Mode::appleActivation);
    sameMalformed.binding.divezeravaSHA256 = "not-a-digest";
    sameMalformed.artifactHashes[3].sha256 = "not-a-digest";
    EXPECT_EQ(blockersOf(withPhraseRebuilt(sameMalformed)),
              (std::vector<Blocker>{Blocker::invalidArtifactHash, Blocker::invalidArtifactHash}));

    // With only the declared side malformed, the listed digests pass their own check and
    // `invalidArtifactHash` appears once. It comes ahead of `missingPacketReference`, although the
    // enum names it later, because the declared digests are judged before the references.
    Evidence declaredOnly = soundPacket(Mode::appleActivation);
    declaredOnly.binding.divezeravaSHA256 = "not-a-digest";
    declaredOnly.binding.packetReference = "";
    EXPECT_EQ(blockersOf(withPhraseRebuilt(declaredOnly)),
              (std::vector<Blocker>{Blocker::invalidArtifactHash, Blocker::missingPacketReference,
                                    Blocker::artifactBindingMismatch}));
}

TEST(ProfileValidationPacketReadiness, OwnerApproval) {
    // The phrase is still correct, since it does not quote the approval reference, yet its blocker
    // appears as well: with an unusable reference no comparison takes place.
    Evidence unusable = soundPacket(Mode::appleActivation);
    unusable.binding.ownerApprovalReference = "placeholder";
    EXPECT_EQ(blockersOf(unusable),
              (std::vector<Blocker>{Blocker::missingOwnerApproval, Blocker::approvalPhraseIncomplete}));

    Evidence trailing = soundPacket(Mode::appleActivation);
    trailing.binding.ownerApprovalPhrase += " ";
    EXPECT_EQ(blockersOf(trailing), std::vector<Blocker>{Blocker::approvalPhraseIncomplete});

    // The phrase binds the declared digests through the artifact digest.
    Evidence digestChanged = soundPacket(Mode::appleActivation);
    // Declared and listed digest change together, so the binding holds. The phrase is left old on
    // purpose: it still quotes the previous helper digest and no longer matches.
    digestChanged.binding.helperSHA256 = digestOf('e');
    digestChanged.artifactHashes[4].sha256 = digestOf('e');
    EXPECT_EQ(blockersOf(digestChanged), std::vector<Blocker>{Blocker::approvalPhraseIncomplete});
}

TEST(ProfileValidationPacketReadiness, LocalAssetReadiness) {
    Evidence noHash = soundPacket(Mode::localSelectedNetworks);
    // The list still carries the local asset entry, so its sequence is right, but there is no
    // declared digest to compare it with. The rebuilt phrase says `localAsset=absent`.
    noHash.binding.localProfileAssetReadinessSHA256.reset();
    EXPECT_EQ(blockersOf(withPhraseRebuilt(noHash)),
              (std::vector<Blocker>{Blocker::artifactBindingMismatch, Blocker::localAssetReadinessMissing,
                                    Blocker::localAssetReadinessHashMissing}));

    Evidence upperHash = soundPacket(Mode::localSelectedNetworks);
    // Capital hex digits do not form a valid digest here. Both sides hold the same text, so the
    // binding passes, and `invalidArtifactHash` appears once because the check of declared digests
    // covers the first eleven and leaves this one out.
    upperHash.binding.localProfileAssetReadinessSHA256 = std::string(64, 'B');
    upperHash.artifactHashes.back().sha256 = std::string(64, 'B');
    EXPECT_EQ(blockersOf(withPhraseRebuilt(upperHash)),
              (std::vector<Blocker>{Blocker::invalidArtifactHash, Blocker::localAssetReadinessMissing,
                                    Blocker::localAssetReadinessHashMissing}));

    Evidence noReport = soundPacket(Mode::serviceAllowlist);
    // Reference and digest remain, so the general blocker comes without the one for the digest.
    // The phrase does not quote the report and needs no rebuild.
    noReport.binding.localProfileAssetReadinessReport.reset();
    EXPECT_EQ(blockersOf(noReport), std::vector<Blocker>{Blocker::localAssetReadinessMissing});

    Evidence blockedOther = soundPacket(Mode::localSelectedNetworks);
    // Two defects of the embedded report are reported side by side: it has a blocker of its own,
    // and its version 2 differs from the bound version 1.
    blockedOther.binding.localProfileAssetReadinessReport->blockers = {
        OperatorLocalProfileAssetReadinessBlocker::invalidLocalCIDR};
    blockedOther.binding.localProfileAssetReadinessReport->profileVersion = 2;
    EXPECT_EQ(blockersOf(blockedOther), (std::vector<Blocker>{Blocker::localAssetReadinessNotAccepted,
                                                              Blocker::localAssetReadinessProfileMismatch}));

    // The report alone is enough for the blocker, and adding reference and digest does not repeat
    // it. The digest enters the phrase in place of `absent`, so only the second case needs a
    // rebuild.
    for (Mode mode : {Mode::appleActivation, Mode::fullInternetIPv4}) {
        const Evidence local = soundPacket(Mode::localSelectedNetworks);
        Evidence reportOnly = soundPacket(mode);
        reportOnly.binding.localProfileAssetReadinessReport = local.binding.localProfileAssetReadinessReport;
        EXPECT_EQ(blockersOf(reportOnly), std::vector<Blocker>{Blocker::unexpectedLocalAssetReadiness});
        Evidence allThree = reportOnly;
        allThree.binding.localProfileAssetReadinessReference = "local-asset";
        allThree.binding.localProfileAssetReadinessSHA256 = digestOf('b');
        EXPECT_EQ(blockersOf(withPhraseRebuilt(allThree)),
                  std::vector<Blocker>{Blocker::unexpectedLocalAssetReadiness});
    }
}

// Runs two evaluations in sequence: the asset readiness evaluation refuses the service mode, and
// the packet evaluation turns the non-empty blocker list of that report into
// `localAssetReadinessNotAccepted`.
TEST(ProfileValidationPacketReadiness, AssetReadinessReportOfAServiceProfileIsNeverAccepted) {
    Evidence e = soundPacket(Mode::serviceAllowlist);
    // A reference into `e`, so the asset evidence takes over the packet's own profile values and
    // no profile mismatch joins the result. The dereferences of `profileHash` below rely on the
    // service packet having one.
    const OperatorProfileValidationPacketBinding& b = e.binding;
    const auto assetReport = OperatorLocalProfileAssetReadinessBoundary::evaluate(
        OperatorLocalProfileAssetReadinessEvidence::make({
            .schemaVersion = std::string(OperatorLocalProfileAssetReadinessSchema::version),
            .profileID = b.profileID,
            .profileVersion = b.profileVersion,
            .profileMode = ProfileEffectMode::serviceAllowlist,
            .profileHash = *b.profileHash,
            .signedProfileSHA256 = *b.profileHash,
            .trustTier = OperatorTrustTier::official,
            .publisherFingerprint = digestOf('e'),
            .selectedCIDRs = {"10.0.0.0/8"},
            .resolverAddresses = {"10.0.0.1"},
            .domainSuffixes = {"lab.example"},
            .signedProfileArtifactReference = "signed",
            .trustManifestReference = "manifest",
            .trustManifestSHA256 = digestOf('1'),
            .releasePacketReference = "release",
            .releasePacketSHA256 = digestOf('2'),
            .releaseSigningAccepted = true,
            .independentSecurityVerdictAccepted = true,
            .independentQAVerdictAccepted = true,
        }));
    // Asserted, not expected, since the last step proves its point only if the mode is the sole
    // objection in the asset report.
    ASSERT_EQ(assetReport.blockers,
              std::vector<OperatorLocalProfileAssetReadinessBlocker>{
                  OperatorLocalProfileAssetReadinessBlocker::unsupportedProfileMode});
    e.binding.localProfileAssetReadinessReport = assetReport;
    EXPECT_EQ(blockersOf(e), std::vector<Blocker>{Blocker::localAssetReadinessNotAccepted});
}

TEST(ProfileValidationPacketReadiness, WrongSchemaStillRunsEveryCheckAndReportsItsOwnSchema) {
    Evidence e = soundPacket(Mode::appleActivation);
    e.schemaVersion = "vesk.operator-profile-validation-packet-readiness.v0";
    e.binding.qaReviewReference = "";
    const auto report = boundary::evaluate(withPhraseRebuilt(e));
    EXPECT_EQ(report.blockers, (std::vector<Blocker>{Blocker::unsupportedSchemaVersion, Blocker::missingQAReview}));
    // The report carries the version of the evaluation, v1, and not the v0 that the evidence
    // claimed.
    EXPECT_EQ(report.schemaVersion, OperatorProfileValidationPacketReadinessSchema::version);
}

TEST(ProfileValidationPacketReadiness, DecodingSealsTheRecordNotTheText) {
    const Evidence e = soundPacket(Mode::localSelectedNetworks);
    std::string text = testing::jsonOf(e);
    // Position 1 is just after the opening brace, so the unknown key comes first in the object.
    // The decoder skips it, and the seal, made from the decoded record, is the same as without it.
    text.insert(1, R"("unknownKey":[1,2],)");
    const auto decoded = json::decode<Evidence>(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, e);
    EXPECT_EQ(boundary::evaluate(*decoded), boundary::evaluate(e));

    std::string badMode = testing::jsonOf(e);
    // 23 is the length of `local_selected_networks`. The first match is the mode itself, as the
    // profile identifier before it is written with hyphens.
    badMode.replace(badMode.find("local_selected_networks"), 23, "local_networks");
    // An unknown enum text makes decoding fail instead of leaving the field at its default mode,
    // and the error path names the field from the record's root.
    const auto refused = json::decode<Evidence>(badMode);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, json::DecodeError::Kind::dataCorrupted);
    EXPECT_EQ(refused.error().path, "binding.profileMode");
}

}  // namespace
}  // namespace vesk
