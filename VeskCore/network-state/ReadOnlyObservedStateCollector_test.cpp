/*
 * Tests the collector's plan, validation and contract, and holds the pf runtime collector to the
 * same judgement of commands. The first test pins the standard contract down to its hash. The next
 * two run tables of command lines through the mutation rules, and the last fixes which error wins
 * when several apply. Helpers build a probe command or a plan with entries removed, and the tests
 * share no state.
 */
#include "VeskCore/network-state/ReadOnlyObservedStateCollector.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using ErrorKind = RuntimeCollectionErrorKind;
using Collector = std::vector<RuntimeCollectionCommand>;

// Both flags are false, so a refusal of the result comes from its program and arguments and not
// from a declaration. It captures "pf_info", a field the standard plan already covers, so adding
// it to that plan leaves the evidence complete.
RuntimeCollectionCommand command(std::string executable, std::vector<std::string> arguments, std::string id = "probe") {
    return {std::move(id), "probe", std::move(executable), std::move(arguments), false, false, "pf_info"};
}

// Starts from the full plan and removes the named entries, so the fields those entries captured
// are the ones validate finds missing. An id that matches no entry changes nothing.
Collector without(std::initializer_list<const char*> ids) {
    Collector plan = ReadOnlyObservedStateCollector::commandPlan();
    std::erase_if(plan, [&](const RuntimeCollectionCommand& c) {
        // The ids are C strings, but comparing them with a std::string id compares the text, not
        // the pointers.
        return std::find(ids.begin(), ids.end(), c.id) != ids.end();
    });
    return plan;
}

TEST(ReadOnlyObservedStateCollector, TheStandardPlanSealsTheReferenceContract) {
    const Collector plan = ReadOnlyObservedStateCollector::commandPlan();
    // Stops the test on a wrong size, so the loop below cannot index past the fourteen evidence
    // fields.
    ASSERT_EQ(plan.size(), 14u);
    const auto fields = allCases<ObservedStateEvidenceField>();
    for (std::size_t i = 0; i < plan.size(); ++i) {
        // Pins the pairing by position: entry i captures field i.
        EXPECT_EQ(plan[i].capturedArtifact, rawValue(fields[i]));
        EXPECT_EQ(plan[i].requiresElevatedRead, plan[i].id == "pf-states");
        EXPECT_FALSE(plan[i].mutatesSystemState);
    }
    // The placeholder has to remain literal in the plan, because expanding it is left to whoever
    // runs the commands.
    EXPECT_EQ(plan[3].arguments, (std::vector<std::string>{"-a", "<discovered-anchor>", "-s", "rules"}));
    EXPECT_TRUE(ReadOnlyObservedStateCollector::validate(plan).ok());

    auto contract = ReadOnlyObservedStateCollector::makeContract(plan);
    ASSERT_TRUE(contract.ok());
    EXPECT_EQ(contract->schemaVersion, "vesk.read-only-observed-state-collector.v1");
    EXPECT_EQ(contract->collectionMode, "owner_approved_gate_a_read_only_refresh");
    EXPECT_EQ(contract->requiredEvidenceFields, std::vector<ObservedStateEvidenceField>(fields.begin(), fields.end()));
    EXPECT_EQ(contract->secondPassCommandIDs,
              (std::vector<std::string>{"pf-states", "interfaces", "routes", "internet-sharing-plist", "sharing-process"}));
    EXPECT_TRUE(contract->producesObservedStateVector);
    EXPECT_TRUE(contract->ownerApprovalRequiredForExecution);
    EXPECT_FALSE(contract->liveMutationAuthorized);
    EXPECT_TRUE(contract->readOnly());
    // Evidence import rebuilds this contract and compares its hash.
    EXPECT_EQ(contract->contractHash, "daf2b7675e6a61dbbe43bbab774d5702384cf22b9f60a1bd7e1da2bb1e34d463");
    // The stored hash is set by now, so equality shows that recomputing leaves it out of the
    // input.
    EXPECT_EQ(*contract->recomputedContractHash(), contract->contractHash);
    const std::string text = *json::encode(*contract);
    // readOnly is computed by a method and must not become an encoded key. The search is
    // case-sensitive, so "read-only" and "read_only" in the contract's texts do not match it.
    EXPECT_EQ(text.find("readOnly"), std::string::npos);
    auto decoded = json::decode<ReadOnlyObservedStateCollectorContract>(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, *contract);

    Collector reworded = plan;
    // One trailing space in a description keeps the plan valid but must change the hash, which
    // shows that descriptive texts are sealed too.
    reworded[0].purpose += " ";
    EXPECT_NE(ReadOnlyObservedStateCollector::makeContract(reworded)->contractHash, contract->contractHash);
    Collector renamed = plan;
    // Entry 9 is the routes command. Its artifact is still "route_table", so validation passes
    // under the new id.
    renamed[9].id = "route-table";
    auto renamedContract = ReadOnlyObservedStateCollector::makeContract(renamed);
    ASSERT_TRUE(renamedContract.ok());
    // The second-pass list keeps "routes" although no command has that id now, since makeContract
    // writes the list as fixed text.
    EXPECT_EQ(renamedContract->secondPassCommandIDs[2], "routes");
}

// Calls the predicate directly, without validate's earlier tests, which is why a pfctl flush
// counts as not mutating in this table.
TEST(ReadOnlyObservedStateCollector, MutatingArgumentsAreKnownPerProgram) {
    struct Case {
        const char* executable;
        std::vector<std::string> arguments;
        bool mutates;
    };
    // Each entry needs at least one argument, because the failure message prints the first one.
    const Case cases[] = {
        {"/sbin/ifconfig", {"-a"}, false},
        {"/sbin/ifconfig", {"en5", "down"}, true},
        {"/sbin/ifconfig", {"bridge100", "destroy"}, true},
        {"/sbin/ifconfig", {"en5", "inet", "192.0.2.1", "add"}, true},
        {"/usr/sbin/networksetup", {"-getinfo", "Wi-Fi"}, false},
        {"/usr/sbin/networksetup", {"-setdnsservers", "Wi-Fi", "Empty"}, true},
        {"/usr/sbin/networksetup", {"-detectnewhardware"}, true},
        {"/usr/bin/defaults", {"read", "/Library/Preferences/SystemConfiguration/com.apple.nat"}, false},
        {"/usr/bin/defaults", {"write", "com.apple.nat", "x"}, true},
        {"/bin/launchctl", {"print", "system/com.apple.NetworkSharing"}, false},
        {"/bin/launchctl", {"kickstart", "-k", "system/com.apple.NetworkSharing"}, true},
        // Known by program name wherever it lives.
        {"/usr/local/bin/ifconfig", {"en5", "down"}, true},
        {"/sbin//ifconfig", {"en5", "up"}, true},
        {"/usr/bin/launchctl", {"bootout", "system/x"}, true},
        // pfctl is not judged here; scutil only in its read forms.
        {"/sbin/pfctl", {"-F", "all"}, false},
        {"/usr/sbin/scutil", {"down"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadOnlyObservedStateCollector::hasKnownObservedStateMutationArgument(command(c.executable, c.arguments)),
                  c.mutates)
            << c.executable << " " << c.arguments[0];
}

// Every program the collector plans run is read-only only in the forms the
// plans use; any other form, a program name in another case (the desktop
// OS's default volume ignores case) or another program counts as a change,
// in the observed-state contract and in the pf runtime proof alike.
TEST(ReadOnlyObservedStateCollector, OnlyTheReadOnlyFormsOfEachProgramPass) {
    using Kind = std::optional<ErrorKind>;
    // Each case goes through four checks: validate, the contract's readOnly, the pf proof builder
    // and the pf proof's readOnly. They must agree on whether the command is refused, and both
    // builders must give the same error kind.
    struct Case {
        const char* executable;
        std::vector<std::string> arguments;
        Kind refused;  // absent: read-only
    };
    // The kind depends on the program: pfctl, in any letter case, gives mutatingArgumentRejected,
    // and other programs give prohibitedCollectorCommand.
    const Kind pfctlChange = ErrorKind::mutatingArgumentRejected;
    const Kind prohibited = ErrorKind::prohibitedCollectorCommand;
    // Whole forms are judged, not single arguments: ifconfig passes with "-a" or with "en5", but
    // "-a en5" is refused. Likewise "-getinfo Wi-Fi" passes while "-getinfo -setdnsservers" does
    // not.
    const Case cases[] = {
        {"/sbin/pfctl", {"-x", "loud"}, pfctlChange},
        {"/sbin/pfctl", {"-xmisc"}, pfctlChange},
        {"/sbin/pfctl", {"-g", "-s", "info"}, pfctlChange},
        {"/SBIN/PFCTL", {"-F", "all"}, pfctlChange},
        {"/sbin/PfCtl", {"-e"}, pfctlChange},
        {"/SBIN/IFCONFIG", {"en5", "down"}, prohibited},
        {"/sbin/ifconfig", {"en5", "inet", "10.9.9.9"}, prohibited},
        {"/sbin/ifconfig", {"en5", "mtu", "9000"}, prohibited},
        {"/sbin/ifconfig", {"-a", "en5"}, prohibited},
        {"/bin/launchctl", {"load", "/Library/LaunchDaemons/x.plist"}, prohibited},
        {"/bin/launchctl", {"unload", "/Library/LaunchDaemons/x.plist"}, prohibited},
        {"/bin/launchctl", {"remove", "com.apple.NetworkSharing"}, prohibited},
        {"/BIN/LAUNCHCTL", {"bootout", "system/x"}, prohibited},
        {"/usr/sbin/networksetup", {"-createnetworkservice", "X", "en5"}, prohibited},
        {"/usr/sbin/networksetup", {"-SetDNSServers", "Wi-Fi", "9.9.9.9"}, prohibited},
        {"/usr/sbin/networksetup", {"-getinfo", "-setdnsservers"}, prohibited},
        {"/usr/sbin/networkſetup", {"-setdnsservers", "Wi-Fi", "9.9.9.9"}, prohibited},  // long s: no name of the plans
        {"/usr/bin/defaults", {"export", "com.apple.nat", "/tmp/x"}, prohibited},
        {"/usr/bin/defaults", {"-currentHost", "write", "x", "y"}, prohibited},
        {"/usr/sbin/scutil", {"--set", "HostName", "x"}, prohibited},
        {"/usr/sbin/netstat", {"-rn", "-z"}, prohibited},
        {"/usr/bin/shasum", {"-c", "/tmp/sums"}, prohibited},
        {"/bin/rm", {"-rf", "/"}, prohibited},
        // Read-only forms, the program name in any case.
        {"/sbin/pfctl", {"-vvsr"}, std::nullopt},
        {"/SBIN/PFCTL", {"-s", "info"}, std::nullopt},
        {"/sbin/ifconfig", {"en5"}, std::nullopt},
        {"/sbin/ifconfig", {"-l"}, std::nullopt},
        {"/SBIN/IFCONFIG", {"-a"}, std::nullopt},
        {"/usr/sbin/networksetup", {"-getinfo", "Wi-Fi"}, std::nullopt},
        {"/usr/sbin/networksetup", {"-listallnetworkservices"}, std::nullopt},
        {"/bin/launchctl", {"list"}, std::nullopt},
        {"/usr/sbin/scutil", {"--get", "HostName"}, std::nullopt},
        {"/usr/bin/defaults", {"read", "com.apple.nat", "NAT"}, std::nullopt},
        {"/usr/sbin/netstat", {"-r", "-n"}, std::nullopt},
    };
    // Shared by all cases, so the outcome of makeProof varies with the appended command alone.
    const PFAnchorFidelityCheck check{{}, {}, {}, {}, true, PFAnchorFidelityVerdict::safeToProceed, "ok"};
    for (const Case& c : cases) {
        const std::string shown = std::string(c.executable) + " " + c.arguments.front();
        const RuntimeCollectionCommand extra = command(c.executable, c.arguments, "extra");
        Collector plan = ReadOnlyObservedStateCollector::commandPlan();
        // Appended to a complete plan, so missing evidence cannot hide the result, and the entries
        // before it have already passed when it is judged.
        plan.push_back(extra);
        const auto valid = ReadOnlyObservedStateCollector::validate(plan);
        // Success maps to an empty optional, so one comparison covers both acceptance and the
        // exact kind of refusal.
        EXPECT_EQ(valid.ok() ? Kind() : Kind(valid.error().kind), c.refused) << shown;
        // The error may be read only when validation failed.
        if (!valid.ok()) {
            EXPECT_EQ(valid.error().subject, "extra") << shown;
        }

        ReadOnlyObservedStateCollectorContract contract = *ReadOnlyObservedStateCollector::makeContract(
            ReadOnlyObservedStateCollector::commandPlan());
        // Added after sealing because makeContract would refuse a list that holds a prohibited
        // command; readOnly has to notice it in the finished contract.
        contract.commands.push_back(extra);
        // An absent kind converts to false, so the negation expects true for the read-only forms.
        EXPECT_EQ(contract.readOnly(), !c.refused) << shown;

        Collector pfPlan = PFReadOnlyRuntimeCollector::commandPlan();
        pfPlan.push_back(extra);
        const auto proof = PFReadOnlyRuntimeCollector::makeProof(check, pfPlan, {});
        // std::get throws if the failure holds another alternative, so a different sort of error
        // also fails the test.
        EXPECT_EQ(proof.ok() ? Kind() : Kind(std::get<RuntimeCollectionError>(proof.error()).kind), c.refused) << shown;
        // Built with no commands, which makeProof has to accept here, so the answer of readOnly
        // below rests on the command added next.
        DynamicAnchorFidelityRuntimeProof unchecked = *PFReadOnlyRuntimeCollector::makeProof(check, {}, {});
        unchecked.commands.push_back(extra);
        EXPECT_EQ(unchecked.readOnly(), !c.refused) << shown;
    }
}

// Covers precedence between commands, within a command, and between missing fields, and checks
// that makeContract passes on the same error.
TEST(ReadOnlyObservedStateCollector, ValidateNamesTheFirstOffenceOrMissingField) {
    // Its arguments only read, so the flag set below is the one ground for refusing it.
    RuntimeCollectionCommand declared = command("/sbin/pfctl", {"-s", "info"}, "declared");
    declared.mutatesSystemState = true;
    const RuntimeCollectionCommand downing = command("/sbin/ifconfig", {"en5", "down"}, "downing");
    const RuntimeCollectionCommand flushing = command("/sbin/pfctl", {"-t", "x", "-T", "flush"}, "flushing");
    // Offends twice, by declaration and by its flush argument, and keeps the id "flushing", so the
    // error kind tells which test came first.
    RuntimeCollectionCommand declaredFlushing = flushing;
    declaredFlushing.mutatesSystemState = true;
    struct Case {
        const char* name;
        Collector commands;
        RuntimeCollectionError error;
    };
    // Without "pf-info" and "dns" the error names "pf_info", the earlier field. The last three
    // lists also lack most of the evidence, yet the offending command is what gets reported. With
    // downing before declared, downing wins although a declared mutation is tested first within a
    // command.
    const Case cases[] = {
        {"no hardware ports", without({"hardware-ports"}), {ErrorKind::missingRequiredEvidence, "hardware_ports"}},
        {"no pf info, no dns", without({"pf-info", "dns"}), {ErrorKind::missingRequiredEvidence, "pf_info"}},
        {"prohibited before declared", {downing, declared}, {ErrorKind::prohibitedCollectorCommand, "downing"}},
        {"declared wins within a command", {declaredFlushing}, {ErrorKind::mutatingCommandRejected, "flushing"}},
        {"table flush", {flushing, downing}, {ErrorKind::mutatingArgumentRejected, "flushing"}},
    };
    for (const Case& c : cases) {
        auto valid = ReadOnlyObservedStateCollector::validate(c.commands);
        ASSERT_FALSE(valid.ok()) << c.name;
        EXPECT_EQ(valid.error(), c.error) << c.name;
        auto contract = ReadOnlyObservedStateCollector::makeContract(c.commands);
        ASSERT_FALSE(contract.ok()) << c.name;
        EXPECT_EQ(std::get<RuntimeCollectionError>(contract.error()), c.error) << c.name;
    }
    Collector extended = ReadOnlyObservedStateCollector::commandPlan();
    // A repeated command is allowed: completeness asks that each field be captured, not that it be
    // captured once.
    extended.push_back(extended[0]);
    EXPECT_TRUE(ReadOnlyObservedStateCollector::validate(extended).ok());

    ReadOnlyObservedStateCollectorContract contract = *ReadOnlyObservedStateCollector::makeContract(extended);
    contract.commands.push_back(downing);
    // The fifteen sealed commands all pass, so the appended one alone turns the answer to false.
    EXPECT_FALSE(contract.readOnly());
}

}  // namespace
}  // namespace vesk
