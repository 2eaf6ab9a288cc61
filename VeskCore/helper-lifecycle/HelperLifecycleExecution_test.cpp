/*
 * Checks that a finished helper install or update is classified as verified only when the outcome
 * and the inventory observed afterwards both match the prepared receipt, and that the evidence
 * chain over these values detects changes. The tests start from an execution supplied by the
 * fixtures, which holds a receipt, an outcome and a post observation. They replace one of them
 * through the helpers below and then call classify. Because a post observation carries the digest
 * of its outcome, an outcome that changes needs a new post observation after it. The last tests
 * pin digests as literals and feed altered chains to validates.
 */
#include "VeskCore/helper-lifecycle/HelperLifecycleExecution.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/helper-lifecycle/testing/HelperLifecycleFixtures.hpp"

namespace vesk {
namespace {

using namespace lifecycle_fixtures;
using Reason = HelperLifecycleExecutionRefusalReason;
using Outcome = HelperLifecycleOperationOutcome;
using Classification = HelperLifecycleInventoryClassification;
using Operation = HelperLifecycleOperation;

// The values an observation binds, so one can be changed before it is made.
struct Binding {
    // The order of these members matters, because the aggregate return in of fills them by
    // position. Four of them are strings, so swapping two would still compile and would bind the
    // wrong values.
    Operation operation;
    std::string key, plan, candidate, helperBinding;

    // Reads the values that a matching observation has to repeat. The candidate digest and the
    // helper binding come from the plan inside the receipt, the other three from the receipt
    // itself.
    static Binding of(const HelperLifecyclePreparedPlanReceipt& receipt) {
        return {receipt.operation(), receipt.idempotencyKey(), receipt.planDigest(), receipt.plan().candidateDigest(),
                receipt.plan().divezeravaHelperBinding()};
    }
};

// Takes the value of the result directly, so the binding passed in must be well formed. Edits in
// the tests therefore use values that differ but keep their shape, such as "other" for a key or
// digestOf('1') for a digest.
HelperLifecycleOperationOutcomeObservation outcomeOf(const Binding& b, Outcome result = Outcome::completed) {
    return HelperLifecycleOperationOutcomeObservation::make(b.operation, b.key, b.plan, b.candidate, b.helperBinding,
                                                            result, "outcome-1")
        .value();
}

// The outcome digest is a separate argument because it is not part of the receipt's binding. That
// lets a test pair a correct binding with the digest of some other outcome.
HelperLifecyclePostOperationInventoryObservation postOf(const Binding& b, const std::string& outcomeDigest,
                                                        HelperLifecycleInventory inventory,
                                                        const std::string& observationID = "post-1") {
    return HelperLifecyclePostOperationInventoryObservation::make(b.operation, b.key, b.plan, b.candidate,
                                                                  b.helperBinding, outcomeDigest, std::move(inventory),
                                                                  observationID)
        .value();
}

// Passes no installed helper, so it suits classifications that come without one; here it is used
// with cleanAbsent.
HelperLifecycleInventory inventoryOf(Classification c, const std::string& id = "observation-2") {
    return HelperLifecycleInventory::make(c, std::nullopt, id, digestOf('e')).value();
}

// Starts from the helper the plan was meant to leave behind, with its identity, proposed build and
// binding, and lets the edit change it. With one field edited, a refusal can be traced to that
// field alone.
HelperLifecycleInventory installedWith(const HelperLifecyclePreparedPlanReceipt& receipt,
                                       std::function<void(HelperLifecycleInstalledHelper&)> edit) {
    const auto& plan = receipt.plan();
    HelperLifecycleInstalledHelper helper{plan.identity(), plan.proposedBuild().value(), plan.divezeravaHelperBinding()};
    edit(helper);
    return HelperLifecycleInventory::make(Classification::verifiedIdleInstalled, helper, "observation-2", digestOf('e'))
        .value();
}

// Pins the order of validation inside make. When a binding and the id are both bad, the binding
// error is the one reported.
TEST(HelperLifecycleExecutionObservation, RefusesMalformedBindingsBeforeTheObservationID) {
    using Error = HelperLifecycleExecutionObservationError;
    const auto receipt = execution().receipt;
    const auto b = Binding::of(receipt);
    const auto outcome = [&](const std::string& key, const std::string& plan, const std::string& id) {
        return HelperLifecycleOperationOutcomeObservation::make(b.operation, key, plan, b.candidate, b.helperBinding,
                                                                Outcome::completed, id);
    };
    // Key and id are both bad here, so this line proves the order and not just the refusal. The
    // next one shows that digestOf('A') is refused, so upper-case hex does not count as a digest.
    EXPECT_EQ(outcome("bad key", b.plan, "bad id").error(), Error::malformedBinding);
    EXPECT_EQ(outcome(b.key, digestOf('A'), "id").error(), Error::malformedBinding);
    EXPECT_EQ(outcome(b.key, b.plan, "").error(), Error::malformedObservationID);
    const auto post = [&](const std::string& outcomeDigest, const std::string& id) {
        return HelperLifecyclePostOperationInventoryObservation::make(b.operation, b.key, b.plan, b.candidate,
                                                                      b.helperBinding, outcomeDigest,
                                                                      installedAfter(receipt), id);
    };
    // The same pair of checks for the post observation, this time through the outcome digest. With
    // "short" the binding error hides the bad id; with digestOf('1') the binding is well formed
    // and the id error comes through.
    EXPECT_EQ(post("short", "bad id").error(), Error::malformedBinding);
    EXPECT_EQ(post(digestOf('1'), "bad id").error(), Error::malformedObservationID);
}

TEST(HelperLifecycleExecutionCoordinator, ExactPostOperationStateIsVerified) {
    // Covers both operations, since an install and an update have to end in the same verified
    // result and the same evidence text.
    for (const auto& request : {installRequest(), updateRequest()}) {
        const auto run = execution(request);
        EXPECT_TRUE(run.classify().isVerifiedExactPostOperationState());
        EXPECT_EQ(run.classify().evidenceText(), "verified-exact-post-operation-state");
    }
}

// One change per row; the first failing test decides.
TEST(HelperLifecycleExecutionCoordinator, EachMismatchGivesItsOwnRefusal) {
    using Edit = std::function<void(Execution&)>;
    // Remakes the outcome (and a post observation bound to it) from an edited binding.
    const auto outcomeEdit = [](std::function<void(Binding&)> edit, Outcome result = Outcome::completed) {
        // Captures by copy because the returned edit runs later from the table, when the
        // parameters of the outer lambda are gone.
        return [=](Execution& run) {
            auto b = Binding::of(run.receipt);
            edit(b);
            // The post observation on the next line is bound to the unedited receipt and to the
            // new outcome's digest. Keeping the old one would add a second mismatch, on the
            // outcome digest, to a row that is meant to have one.
            run.outcome = outcomeOf(b, result);
            run.post = postOf(Binding::of(run.receipt), run.outcome.outcomeDigest(), installedAfter(run.receipt));
        };
    };
    const auto postEdit = [](std::function<void(Binding&)> edit) {
        return [=](Execution& run) {
            auto b = Binding::of(run.receipt);
            edit(b);
            // Here the outcome stays as it was and the edited binding goes into the post
            // observation, so the outcome checks pass and the post checks are reached.
            run.post = postOf(b, run.outcome.outcomeDigest(), installedAfter(run.receipt));
        };
    };
    const auto inventoryEdit = [](std::function<HelperLifecycleInventory(const Execution&)> make,
                                  std::string observationID = "post-1") {
        // Leaves all bindings correct and varies the inventory or the observation id, which
        // reaches the checks behind the binding checks.
        return [=](Execution& run) {
            run.post = postOf(Binding::of(run.receipt), run.outcome.outcomeDigest(), make(run), observationID);
        };
    };
    // Two rows fix precedence by carrying two faults. A denied outcome for another operation
    // reports the operation mismatch, so bindings are judged before the result. A wrong candidate
    // together with a wrong plan reports the candidate.
    const struct {
        const char* name;
        bool update;
        Edit edit;
        Reason expected;
    } cases[] = {
        {"denied outcome for another operation", false,
         outcomeEdit([](Binding& b) { b.operation = Operation::update; }, Outcome::denied),
         Reason::outcomeOperationMismatch},
        {"outcome key", false, outcomeEdit([](Binding& b) { b.key = "other"; }), Reason::outcomeIdempotencyKeyMismatch},
        {"outcome candidate beats plan", false,
         outcomeEdit([](Binding& b) {
             b.candidate = digestOf('1');
             b.plan = digestOf('1');
         }),
         Reason::outcomeCandidateDigestMismatch},
        {"outcome binding", false, outcomeEdit([](Binding& b) { b.helperBinding = digestOf('1'); }),
         Reason::outcomeDivezeravaHelperBindingMismatch},
        {"outcome plan", false, outcomeEdit([](Binding& b) { b.plan = digestOf('1'); }),
         Reason::outcomePlanDigestMismatch},
        {"unavailable", false, outcomeEdit([](Binding&) {}, Outcome::unavailable), Reason::outcomeUnavailable},
        {"denied", false, outcomeEdit([](Binding&) {}, Outcome::denied), Reason::outcomeDenied},
        {"ambiguous", false, outcomeEdit([](Binding&) {}, Outcome::ambiguous), Reason::outcomeAmbiguous},
        {"post operation", false, postEdit([](Binding& b) { b.operation = Operation::update; }),
         Reason::postOperationOperationMismatch},
        {"post key", false, postEdit([](Binding& b) { b.key = "other"; }), Reason::postOperationIdempotencyKeyMismatch},
        {"post candidate", false, postEdit([](Binding& b) { b.candidate = digestOf('1'); }),
         Reason::postOperationCandidateDigestMismatch},
        {"post binding", false, postEdit([](Binding& b) { b.helperBinding = digestOf('1'); }),
         Reason::postOperationDivezeravaHelperBindingMismatch},
        {"post plan", false, postEdit([](Binding& b) { b.plan = digestOf('1'); }),
         Reason::postOperationPlanDigestMismatch},
        {"post outcome digest", false,
         [](Execution& run) {
             // The binding is intact and the digest is well formed but belongs to another outcome,
             // so the link from post observation to outcome is what fails.
             run.post = postOf(Binding::of(run.receipt), digestOf('1'), installedAfter(run.receipt));
         },
         Reason::postOperationOutcomeDigestMismatch},
        {"inventory reuses the preparation observation", false,
         inventoryEdit([](const Execution& run) { return installedAfter(run.receipt, "observation-1"); }),
         Reason::postOperationInventoryReusesPreparationObservation},
        {"observation reuses the preparation observation", false,
         inventoryEdit([](const Execution& run) { return installedAfter(run.receipt); }, "observation-1"),
         Reason::postOperationObservationReusesPreparationObservation},
        {"installed identity", false,
         inventoryEdit([](const Execution& run) {
             // Only the team changes inside the identity, which is enough for the identity
             // refusal.
             return installedWith(run.receipt, [](auto& h) { h.identity.teamID = "OTHER"; });
         }),
         Reason::postOperationIdentityMismatch},
        {"installed build", false,
         inventoryEdit([](const Execution& run) {
             return installedWith(run.receipt, [](auto& h) { h.buildVersion = "412"; });
         }),
         Reason::postOperationBuildMismatch},
        {"installed binding", false,
         inventoryEdit([](const Execution& run) {
             return installedWith(run.receipt, [](auto& h) { h.artifactBindingSHA256 = digestOf('1'); });
         }),
         Reason::postOperationArtifactBindingMismatch},
        {"update left nothing", true,
         inventoryEdit([](const Execution&) { return inventoryOf(Classification::cleanAbsent); }),
         Reason::updateCannotFallBackToInstall},
    };
    for (const auto& c : cases) {
        // A new execution for each row keeps one row's edit from reaching the next.
        auto run = execution(c.update ? updateRequest() : installRequest());
        c.edit(run);
        const auto classification = run.classify();
        // A fatal assertion, because the next line dereferences the refusal. A row without one
        // ends the whole test, while a wrong reason is reported and the loop goes on.
        ASSERT_TRUE(classification.refusal) << c.name;
        EXPECT_EQ(classification.refusal->reason, c.expected) << c.name;
    }
}

// An absent helper after an install gives the general inventory refusal together with the
// classification seen. The same inventory after an update has its own reason, as the last row of
// the table above shows.
TEST(HelperLifecycleExecutionCoordinator, InstallThatLeftNothingNamesTheClassification) {
    auto run = execution();
    run.post = postOf(Binding::of(run.receipt), run.outcome.outcomeDigest(), inventoryOf(Classification::cleanAbsent));
    const auto classification = run.classify();
    EXPECT_EQ(classification, HelperLifecycleExecutionClassification::refused(
                                  {Reason::postOperationInventoryNotVerifiedIdle, Classification::cleanAbsent}));
    EXPECT_EQ(classification.evidenceText(), "refused:post-operation-inventory-not-verified-idle:cleanAbsent");
    const auto chain = HelperLifecycleExecutionEvidenceChain::make(run.receipt, run.outcome, run.post, classification);
    // Record 3 is the classification record. Its payload digest is compared with a literal instead
    // of a recomputed value, so a change in the bytes hashed for this refusal shows up here.
    EXPECT_EQ(chain->records()[3].payloadDigest(), "a3c3264459b924b79700e7a02545418c24b0b6c0cb8685a9baad4b27e81fffae");
}

TEST(HelperLifecycleExecutionEvidenceRecord, DigestsItsFieldsCountColonFramed) {
    const auto record = HelperLifecycleExecutionEvidenceRecord::make(
        0, HelperLifecycleExecutionEvidenceEvent::preparedReceipt, HelperLifecycleExecutionEvidenceChain::genesisDigest,
        digestOf('a'));
    // Pins the digest for sequence 0, the genesis digest and digestOf('a'). Changing the order,
    // framing or text of the hashed fields would break this value, and with it any chain already
    // stored.
    EXPECT_EQ(record->recordDigest(), "c63a84bacd741d0bb82bb881c63f37aa150c91327169b12497f8704ae2facfe4");
    using Error = HelperLifecycleExecutionEvidenceError;
    // A negative sequence is reported as malformedDigest too; there is no separate error for it in
    // this expectation.
    EXPECT_EQ(HelperLifecycleExecutionEvidenceRecord::make(-1, HelperLifecycleExecutionEvidenceEvent::classification,
                                                           digestOf('0'), digestOf('a'))
                  .error(),
              Error::malformedDigest);
    EXPECT_EQ(HelperLifecycleExecutionEvidenceRecord::make(1, HelperLifecycleExecutionEvidenceEvent::classification,
                                                           digestOf('0'), digestOf('A'))
                  .error(),
              Error::malformedDigest);
}

TEST(HelperLifecycleExecutionEvidenceChain, LinksFourRecordsFromGenesis) {
    const auto run = execution();
    const auto chain = run.chain();
    // Fatal, because the loop below indexes four records.
    ASSERT_EQ(chain.records().size(), 4u);
    EXPECT_EQ(chain.records()[0].previousRecordDigest(), std::string(64, '0'));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(chain.records()[i].sequence(), static_cast<std::int64_t>(i));
        // Ties each event to its position, so reordering the enumerators changes the expected
        // chain.
        EXPECT_EQ(chain.records()[i].event(), allCases<HelperLifecycleExecutionEvidenceEvent>()[i]);
        if (i > 0) {
            // Record 0 has no predecessor and was compared with the genesis value above, so the
            // link check starts at 1.
            EXPECT_EQ(chain.records()[i].previousRecordDigest(), chain.records()[i - 1].recordDigest());
        }
    }
    EXPECT_EQ(chain.headDigest(), chain.records()[3].recordDigest());
    EXPECT_TRUE(chain.validates(run.receipt, run.outcome, run.post, run.classify()));
    // Another classification is another chain.
    EXPECT_FALSE(chain.validates(run.receipt, run.outcome, run.post,
                                 HelperLifecycleExecutionClassification::refused(
                                     HelperLifecycleExecutionRefusal::of(Reason::outcomeAmbiguous))));
}

TEST(HelperLifecycleExecutionEvidenceChain, ValidatesRefusesReorderedChangedOrMisheadedChains) {
    const auto run = execution();
    const auto chain = run.chain();
    using Access = HelperLifecycleTestAccess;
    // A copy, so that swapping its entries leaves the original chain intact for the other cases.
    auto records = chain.records();
    std::swap(records[1], records[2]);
    // Linked correctly to record 2 and given its own matching head below. Nothing in the chain's
    // structure is wrong, so validates has to compare the payload with the real classification to
    // refuse it.
    const auto changedPayload = HelperLifecycleExecutionEvidenceRecord::make(
        3, HelperLifecycleExecutionEvidenceEvent::classification, chain.records()[2].recordDigest(), digestOf('9'));
    auto withChangedPayload = chain.records();
    withChangedPayload[3] = *changedPayload;
    // In order: swapped records with the old head, a changed last payload, a full chain whose head
    // is record 2, and a well-linked prefix of three records. The prefix shows that consistent
    // links and a matching head are not enough when a record is absent.
    const HelperLifecycleExecutionEvidenceChain cases[] = {
        Access::chain(records, chain.headDigest()),
        Access::chain(withChangedPayload, changedPayload->recordDigest()),
        Access::chain(chain.records(), chain.records()[2].recordDigest()),
        Access::chain({chain.records().begin(), chain.records().begin() + 3}, chain.records()[2].recordDigest()),
    };
    for (const auto& bad : cases) EXPECT_FALSE(bad.validates(run.receipt, run.outcome, run.post, run.classify()));
}

}  // namespace
}  // namespace vesk
