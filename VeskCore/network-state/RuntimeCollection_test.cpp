#include "VeskCore/network-state/RuntimeCollection.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

using ErrorKind = RuntimeCollectionErrorKind;

RuntimeCollectionCommand pfctl(std::vector<std::string> arguments, std::string executable = "/sbin/pfctl") {
    return {"probe", "probe", std::move(executable), std::move(arguments), false, false, "pf_info"};
}

PFAnchorSnapshot anchor(std::string name, PFAnchorOwner owner, std::string declaration = "anchor x",
                        PFRestoreCapability capability = PFRestoreCapability::preserveInPlace) {
    return {std::move(name), owner, std::move(declaration), true, std::nullopt, capability, false, false};
}

PFAnchorFidelityCheck checkWith(std::vector<PFAnchorSnapshot> anchors) {
    return {{{"anchor \"com.apple/*\" all", PFRootRulesetEntryKind::anchor, "com.apple/*", 0, "h"}},
            std::move(anchors),
            {},
            {},
            true,
            PFAnchorFidelityVerdict::safeToProceed,
            "ok"};
}

RuntimeCollectionError collectionError(const RuntimeCollectionFailure& failure) {
    const auto* error = std::get_if<RuntimeCollectionError>(&failure);
    EXPECT_NE(error, nullptr);
    return error ? *error : RuntimeCollectionError{};
}

TEST(PFCtlMutationArguments, AreReadAsPFCtlParsesItsOptions) {
    struct Case {
        std::vector<std::string> arguments;
        bool mutates;
    };
    const Case cases[] = {
        // The standard read-only forms.
        {{"-s", "info"}, false},
        {{"-sr"}, false},
        {{"-s", "Anchors"}, false},
        {{"-a", "<discovered-anchor>", "-s", "rules"}, false},
        {{"-t", "vesk_allowed_v4", "-T", "show"}, false},
        {{"-tvesk_allowed_v4", "-Ttest", "192.0.2.1"}, false},
        {{"-vvsr"}, false},
        {{"-s", "-F"}, false},  // "-F" is the value of -s
        {{"-a", "-e", "-s", "rules"}, false},
        {{}, false},
        // Whole mutation arguments.
        {{"-f", "/etc/pf.conf"}, true},
        {{"-F", "all"}, true},
        {{"-e"}, true},
        {{"-d"}, true},
        // Bundled, attached or otherwise spelled.
        {{"-Fa"}, true},
        {{"-ef", "/etc/pf.conf"}, true},
        {{"-f/etc/pf.conf"}, true},
        {{"-vE"}, true},
        {{"-k", "192.0.2.6"}, true},
        {{"-K", "192.0.2.6"}, true},
        {{"-X", "token"}, true},
        {{"-z"}, true},
        {{"-s", "info", "-z"}, true},
        {{"192.0.2.1", "-F", "all"}, true},
        // Table commands other than show and test.
        {{"-t", "x", "-T", "flush"}, true},
        {{"-t", "x", "-Tadd", "192.0.2.1"}, true},
        {{"-t", "x", "-T", "Show"}, true},
        {{"-t", "x", "-T"}, true},
        // Nothing after "--" is an option.
        {{"-s", "info", "--", "-F"}, false},
        // Options outside the read-only ones count as changes: the debug
        // level, and any option the plans do not use.
        {{"-x", "loud"}, true},
        {{"-sinfo", "-xmisc"}, true},
        {{"-g", "-s", "info"}, true},
        {{"-i", "en5", "-s", "states"}, true},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        EXPECT_EQ(hasPFCtlMutationArgument(c.arguments), c.mutates) << shown;
        EXPECT_EQ(pfctl(c.arguments).hasKnownMutationArgument(), c.mutates) << shown;
    }
    // The program is known by the last component of its path, and only pfctl is read this way.
    EXPECT_TRUE(pfctl({"-F", "all"}, "/sbin//pfctl").hasKnownMutationArgument());
    EXPECT_TRUE(pfctl({"-Fa"}, "/usr/local/sbin/pfctl").hasKnownMutationArgument());
    EXPECT_TRUE(pfctl({"-e"}, "pfctl").hasKnownMutationArgument());
    EXPECT_TRUE(pfctl({"-F", "all"}, "/SBIN/PFCTL").hasKnownMutationArgument());  // in any case
    EXPECT_FALSE(pfctl({"-f", "x"}, "/usr/bin/shasum").hasKnownMutationArgument());
    EXPECT_FALSE(pfctl({"-f", "x"}, "/sbin/pfctl2").hasKnownMutationArgument());
}

TEST(PFReadOnlyRuntimeCollector, SealsAReadOnlyPlanIntoAStableProof) {
    const std::vector<RuntimeCollectionCommand> plan = PFReadOnlyRuntimeCollector::commandPlan();
    ASSERT_EQ(plan.size(), 5u);
    EXPECT_EQ(*json::encode(plan[2]),
              R"({"id":"pf-anchors","purpose":"Capture loaded anchor inventory.","executable":"\/sbin\/pfctl",)"
              R"("arguments":["-s","Anchors"],"requiresElevatedRead":false,"mutatesSystemState":false,)"
              R"("capturedArtifact":"pf_loaded_anchors"})");
    EXPECT_EQ(plan[4].arguments, (std::vector<std::string>{"-a", "256", "/etc/pf.conf"}));

    const PFAnchorFidelityCheck check = checkWith({anchor("com.apple/*", PFAnchorOwner::appleSystem),
                                                   anchor("amn/*", PFAnchorOwner::externalDynamic),
                                                   anchor("com.vesk.davurero", PFAnchorOwner::vesk)});
    const std::vector<RuntimeCollectionResult> results{{"pf-info", 0, "a", "b"}, {"unrelated", 1, "c", "d"}};
    auto proof = PFReadOnlyRuntimeCollector::makeProof(check, plan, results);
    ASSERT_TRUE(proof.ok());
    EXPECT_EQ(proof->collectionMode, "read_only_runtime_inventory");
    EXPECT_EQ(proof->commands, plan);
    EXPECT_EQ(proof->commandResults, results);
    EXPECT_EQ(proof->observedRootRulesetEntries, check.rootRulesetEntries);
    EXPECT_EQ(proof->observedLoadedAnchors, (std::vector<std::string>{"amn/*", "com.apple/*", "com.vesk.davurero"}));
    EXPECT_TRUE(proof->observedLoadedTables.empty());
    EXPECT_TRUE(proof->readOnly());
    EXPECT_TRUE(proof->coversNonVESKAnchors());
    EXPECT_TRUE(proof->safeToUseForLiveApply());
    // Sealed with the hash field present and empty.
    DynamicAnchorFidelityRuntimeProof unsealed = *proof;
    unsealed.proofHash.clear();
    EXPECT_EQ(proof->proofHash, *StableHash::hash(unsealed));
    EXPECT_EQ(*proof->recomputedProofHash(), proof->proofHash);
    EXPECT_EQ(*json::encode(*proof), *json::encode(*PFReadOnlyRuntimeCollector::makeProof(check, plan, results)));
    auto failedRun = PFReadOnlyRuntimeCollector::makeProof(check, plan, {{"pf-info", 2, "a", "b"}, results[1]});
    ASSERT_TRUE(failedRun.ok());
    EXPECT_NE(failedRun->proofHash, proof->proofHash);

    const std::string text = *json::encode(*proof);
    EXPECT_EQ(text.find("readOnly"), std::string::npos);
    EXPECT_EQ(text.find("safeToUseForLiveApply"), std::string::npos);
    auto decoded = json::decode<DynamicAnchorFidelityRuntimeProof>(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, *proof);
}

TEST(PFReadOnlyRuntimeCollector, RefusesMutatingCommandsBeforeMutatingArguments) {
    RuntimeCollectionCommand declared = pfctl({"-s", "info"});
    declared.id = "declared";
    declared.mutatesSystemState = true;
    RuntimeCollectionCommand flushing = pfctl({"-F", "all"});
    flushing.id = "flushing";
    RuntimeCollectionCommand bundled = pfctl({"-Fa"});
    bundled.id = "bundled";
    RuntimeCollectionCommand downing = pfctl({"en5", "down"}, "/sbin/ifconfig");
    downing.id = "downing";
    struct Case {
        std::vector<RuntimeCollectionCommand> commands;
        RuntimeCollectionError error;
    };
    const Case cases[] = {
        {{flushing, declared}, {ErrorKind::mutatingCommandRejected, "declared"}},
        {{pfctl({"-s", "info"}), flushing}, {ErrorKind::mutatingArgumentRejected, "flushing"}},
        {{bundled}, {ErrorKind::mutatingArgumentRejected, "bundled"}},
        // Other programs' forms are judged last.
        {{downing, flushing}, {ErrorKind::mutatingArgumentRejected, "flushing"}},
        {{pfctl({"-s", "info"}), downing}, {ErrorKind::prohibitedCollectorCommand, "downing"}},
    };
    for (const Case& c : cases) {
        auto proof = PFReadOnlyRuntimeCollector::makeProof(checkWith({}), c.commands, {});
        ASSERT_FALSE(proof.ok()) << c.error.subject;
        EXPECT_EQ(collectionError(proof.error()), c.error);
    }
}

TEST(DynamicAnchorFidelityRuntimeProof, CoversForeignAnchorsOnlyWhenEachIsDeclaredAndRestorable) {
    struct Case {
        const char* name;
        std::vector<PFAnchorSnapshot> anchors;
        bool covers;
    };
    const Case cases[] = {
        {"no anchors", {}, false},
        {"only own", {anchor("com.vesk.davurero", PFAnchorOwner::vesk)}, false},
        {"foreign covered", {anchor("com.apple/*", PFAnchorOwner::appleSystem)}, true},
        {"not restorable is known",
         {anchor("amn/*", PFAnchorOwner::externalDynamic, "anchor amn", PFRestoreCapability::notRestorableStopBeforeLive)},
         true},
        {"empty declaration",
         {anchor("com.apple/*", PFAnchorOwner::appleSystem), anchor("amn/*", PFAnchorOwner::externalDynamic, "")},
         false},
        {"unknown capability",
         {anchor("x", PFAnchorOwner::unknown, "anchor x", PFRestoreCapability::unknownStopBeforeLive)}, false},
        {"own anchor undeclared", {anchor("com.apple/*", PFAnchorOwner::appleSystem), anchor("v", PFAnchorOwner::vesk, "")},
         true},
    };
    for (const Case& c : cases) {
        auto proof = PFReadOnlyRuntimeCollector::makeProof(checkWith(c.anchors), {}, {});
        ASSERT_TRUE(proof.ok());
        EXPECT_EQ(proof->coversNonVESKAnchors(), c.covers) << c.name;
        EXPECT_EQ(proof->safeToUseForLiveApply(), c.covers) << c.name;
    }
    PFAnchorSnapshot undeclaredRoot = anchor("com.apple/*", PFAnchorOwner::appleSystem);
    undeclaredRoot.rootRulesetEntryPresent = false;
    EXPECT_FALSE(PFReadOnlyRuntimeCollector::makeProof(checkWith({undeclaredRoot}), {}, {})->coversNonVESKAnchors());

    PFAnchorFidelityCheck unknown = checkWith({anchor("com.apple/*", PFAnchorOwner::appleSystem)});
    unknown.unknownBeforeLiveLoad = {"x/*"};
    PFAnchorFidelityCheck stopped = checkWith({anchor("com.apple/*", PFAnchorOwner::appleSystem)});
    stopped.verdict = PFAnchorFidelityVerdict::stopBeforeLiveLoad;
    for (const PFAnchorFidelityCheck& check : {unknown, stopped})
        EXPECT_FALSE(PFReadOnlyRuntimeCollector::makeProof(check, {}, {})->safeToUseForLiveApply());

    // A proof read from elsewhere with a mutating command is not read-only.
    auto proof = PFReadOnlyRuntimeCollector::makeProof(checkWith({anchor("a", PFAnchorOwner::appleSystem)}), {}, {});
    proof->commands.push_back(pfctl({"-Fa"}));
    EXPECT_FALSE(proof->readOnly());
    EXPECT_FALSE(proof->safeToUseForLiveApply());
}

}  // namespace
}  // namespace vesk
