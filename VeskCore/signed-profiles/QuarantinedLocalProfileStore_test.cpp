/*
 * Exercises a store that keeps signed profiles of untrusted publishers on disk for review only, as
 * a profile file, a review file and a directory of audit events. The fixture prepares a root in a
 * scratch directory and signs a profile in memory; the tests then store, inspect, revalidate or
 * delete it and compare the returned results with what lies on disk. Damage is planted either
 * straight into the directories or, through injected file calls, between two steps of one
 * operation. The last tests count the file calls of a clean run and repeat that run with each of
 * them failing in turn.
 */
#include "VeskCore/signed-profiles/QuarantinedLocalProfileStore.hpp"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VeskCore/foundations/Uuid.hpp"
#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/signed-profiles/testing/ProfileStoreTestSupport.hpp"

namespace vesk {
namespace {

namespace Store = QuarantinedLocalProfileStore;
using Error = QuarantinedLocalProfileStoreError;
using Decision = QuarantinedLocalProfileAuditDecision;
using Revalidation = QuarantinedLocalProfileRevalidation;
using testing::FaultInjectingFileCalls;
using testing::readFile;
using testing::standardCapabilities;
using testing::writeFile;

// The helpers read the members when they are called, so a test that assigns a new context changes
// the trust under which later calls judge the stored files while the files themselves stay as they
// are.
class QuarantinedLocalProfileStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Store::prepareRoot(root).ok()); }

    std::string path(const std::string& name) const { return root + "/" + name; }
    std::string profilePath() const { return path(hash + ".veskprofile"); }
    std::string reviewPath() const { return path(hash + ".review.json"); }
    std::string auditPath() const { return path("audit-v1"); }

    // Passes the fixture's own bytes, profile and context, so a second call is a repeat of the
    // same content and must give an equal review. Each successful call adds two events to the
    // trail, which the event counts in the tests rely on.
    QuarantinedLocalProfileReview storeProfile() {
        auto review = Store::store(bytes.span(), profile, root, context);
        EXPECT_TRUE(review.ok()) << (review.ok() ? "" : rawValue(review.error()));
        return review.value();
    }
    // Takes the hash as a parameter, unlike revalidate, so that malformed hashes can be tried too.
    // Neither this helper nor inspectAll adds an event to the trail; revalidate does.
    Result<Revalidation, Error> inspect(const std::string& h, Date now = testing::fixtureNow()) {
        return Store::inspect(h, root, context, standardCapabilities(), standardCapabilities(), now);
    }
    Result<Revalidation, Error> revalidate(Date now = testing::fixtureNow()) {
        return Store::revalidate(hash, root, context, standardCapabilities(), standardCapabilities(), now);
    }
    Result<std::vector<QuarantinedLocalProfileInspection>, Error> inspectAll(const std::string& at) {
        return Store::inspectAll(at, context, standardCapabilities(), standardCapabilities(), testing::fixtureNow());
    }
    // The single inspection result of the root, which must list exactly one stem.
    Revalidation listedResult() {
        auto listed = inspectAll(root);
        EXPECT_TRUE(listed.ok());
        EXPECT_EQ(listed.value().size(), 1u);
        // at() throws on an empty list, so a missing entry ends the test as a failure instead of
        // reading past the end.
        return listed.value().at(0).result;
    }

    // The audit trail: (decision, reason) of every event, sorted.
    std::vector<std::pair<Decision, std::string>> trail() {
        // Event file names carry a UUID and no time or sequence number, so the directory listing
        // tells nothing about the order of events. Sorting the pairs makes the comparison cover
        // which events exist and how often, but not when they were written.
        std::vector<std::pair<Decision, std::string>> events;
        for (const std::string& name : testing::namesIn(auditPath())) {
            EXPECT_TRUE(name.starts_with(hash + ".") && name.ends_with(".audit.json")) << name;
            // A name is the 64-digit hash, a dot, a UUID and the suffix. The UUID therefore starts
            // at offset 64 + 1 = 65 and is 36 characters long in its text form.
            EXPECT_TRUE(isUuidText(name.substr(65, 36))) << name;
            EXPECT_EQ(testing::modeOf(auditPath() + "/" + name), 0600u);
            auto event = json::decode<QuarantinedLocalProfileAuditEvent>(readFile(auditPath() + "/" + name));
            EXPECT_TRUE(event.ok()) << name;
            // An event that cannot be decoded is reported above and left out here, so the trail
            // comparison of the caller fails as well.
            if (event) events.emplace_back(event->decision, event->reason);
        }
        std::sort(events.begin(), events.end());
        return events;
    }
    // Puts an expected trail into the same order as trail(). Expected lists can then be written in
    // the order in which the events happen.
    static std::vector<std::pair<Decision, std::string>> sorted(std::vector<std::pair<Decision, std::string>> events) {
        std::sort(events.begin(), events.end());
        return events;
    }
    void expectNoTemporaryFiles() {
        EXPECT_TRUE(testing::temporaryNamesIn(root).empty());
        // The audit directory need not exist yet: a store that fails early can leave the root
        // without one.
        if (testing::exists(auditPath())) { EXPECT_TRUE(testing::temporaryNamesIn(auditPath()).empty()); }
    }

    // Members are initialised in this order and later ones use earlier ones: root needs scratch,
    // context and bytes need publishers, profile needs bytes and hash needs profile. Moving one
    // above its source would read an unbuilt object. SetUp runs after all of them, so root is
    // already set when it is prepared.
    testing::ScratchDirectory scratch;
    std::string root = scratch / "Review Only Local Profiles";
    testing::TestPublishers publishers;
    StrictProfileImportTrustContext context = publishers.context();
    Bytes bytes = publishers.unlistedBytes(testing::localNetworksDocument());
    VerifiedSignedProfile profile = publishers.verifiedUnlisted(bytes);
    std::string hash = profile.profileHash;
};

// The two events that one successful store adds. Tests copy this list and append what their own
// operations should add.
const std::vector<std::pair<Decision, std::string>> storedTrail{
    {Decision::imported, "signature_valid_key_untrusted_review_only"},
    {Decision::reviewed, "current_strict_manifest_review_only"}};

TEST_F(QuarantinedLocalProfileStoreTest, StoresWriteOnceFilesWithTheirTrail) {
    const QuarantinedLocalProfileReview review = storeProfile();
    // The stored review depends on the profile and the trust context alone, so it can be built
    // again here and compared as a whole.
    EXPECT_EQ(review, QuarantinedLocalProfileReview::make(profile, context));
    EXPECT_EQ(readFile(profilePath()), bytes.asText());
    EXPECT_EQ(readFile(reviewPath()), json::encode(review, json::stableForm).value());
    EXPECT_EQ(testing::modeOf(profilePath()), 0600u);
    EXPECT_EQ(testing::modeOf(reviewPath()), 0600u);
    EXPECT_EQ(testing::modeOf(auditPath()), 0700u);
    EXPECT_EQ(trail(), sorted(storedTrail));
    expectNoTemporaryFiles();

    auto revalidated = revalidate();
    ASSERT_TRUE(revalidated.ok());
    EXPECT_EQ(*revalidated, Revalidation::reviewOnly(review));
    auto expected = storedTrail;
    // Revalidation adds one event even when its result equals the stored review, which makes three
    // so far.
    expected.emplace_back(Decision::reviewed, "strict_revalidation_review_only_no_auto_promotion");
    EXPECT_EQ(trail(), sorted(expected));

    // The same bytes again: nothing rewritten, two more events.
    EXPECT_EQ(storeProfile(), review);
    // Two events of the first store, one of the revalidation and two of the repeated store: 2 + 1
    // + 2 = 5.
    EXPECT_EQ(trail().size(), 5u);

    // Under a changed manifest the review would differ from the stored one.
    const StrictProfileImportTrustContext changed =
        publishers.context({testing::ProfileTestKey::generate().trustKey("another")});
    auto refused = Store::store(bytes.span(), profile, root, changed);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), Error::contentHashMismatch);
    EXPECT_EQ(readFile(reviewPath()), json::encode(review, json::stableForm).value());
}

// Three inputs break one condition each: a profile of the trusted tier, an unlisted profile whose
// document asks for Apple activation, and a valid profile paired with the bytes of another one.
// They share one error, so the case name in the trace tells them apart.
TEST_F(QuarantinedLocalProfileStoreTest, StoresOnlyEligibleProfilesWithMatchingBytes) {
    const VerifiedSignedProfile trusted = publishers.verifiedTrusted(testing::localNetworksDocument());
    const Bytes appleBytes = publishers.unlistedBytes(testing::appleActivationDocument());
    const VerifiedSignedProfile apple = publishers.verifiedUnlisted(appleBytes);
    const Bytes other = publishers.unlistedBytes(testing::localNetworksDocument("other-lab"));

    struct Case {
        const char* name;
        const Bytes& bytes;
        const VerifiedSignedProfile& profile;
    };
    for (const Case& c : {Case{"trusted tier", publishers.trustedBytes(testing::localNetworksDocument()), trusted},
                          Case{"apple activation", appleBytes, apple}, Case{"other bytes", other, profile}}) {
        SCOPED_TRACE(c.name);
        auto refused = Store::store(c.bytes.span(), c.profile, root, context);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), Error::contentHashMismatch);
        // The root must stay entirely empty, without even an audit directory: the checks come
        // before the first write.
        EXPECT_TRUE(testing::namesIn(root).empty());
    }
}

TEST_F(QuarantinedLocalProfileStoreTest, ListsEntriesAndJudgesBrokenOnesIncomplete) {
    auto missing = inspectAll(scratch / "absent");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), Error::rootMissing);
    // A root that exists but holds nothing is an empty list, whereas an absent root above is an
    // error.
    EXPECT_TRUE(inspectAll(root).value().empty());

    const QuarantinedLocalProfileReview review = storeProfile();
    const std::string reviewText = readFile(reviewPath());
    QuarantinedLocalProfileReview otherHash = review;
    // Well formed as a hash, so the review still decodes and is found wrong only when its hash is
    // compared with the entry's name.
    otherHash.contentHash = std::string(64, 'a');

    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    // An entry counts as complete only when both files exist, the review decodes and names this
    // hash, and the profile bytes still match it. Each case breaks one of these; a single added
    // space is enough for the last.
    const std::vector<Case> cases{
        {"profile only", [&] { ::unlink(reviewPath().c_str()); }},
        {"review only", [&] { ::unlink(profilePath().c_str()); }},
        {"review not JSON", [&] { writeFile(reviewPath(), "{"); }},
        {"review of another hash", [&] { writeFile(reviewPath(), json::encode(otherHash, json::stableForm).value()); }},
        {"profile bytes changed", [&] { writeFile(profilePath(), std::string(bytes.asText()) + " "); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        // Listing and direct inspection agree here: damaged content is a result, not an error.
        // Unsafe file types and modes, in contrast, make a direct inspection fail.
        EXPECT_EQ(listedResult(), Revalidation::incomplete());
        EXPECT_EQ(inspect(hash).value(), Revalidation::incomplete());
        // Both files are written back whichever one was damaged, so each case starts from an
        // intact entry and the check after the loop finds a complete one.
        writeFile(profilePath(), bytes.asText());
        writeFile(reviewPath(), reviewText);
    }
    EXPECT_EQ(listedResult(), Revalidation::reviewOnly(review));

    // Names that are not lowercase 64-digit hashes are not entries.
    std::string upper = hash;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // An uppercase hash, a 63-digit hash and a dotted temporary name are planted beside the real
    // entry. The listing must still show one entry, and none of the three may appear even as
    // incomplete.
    writeFile(path(upper + ".veskprofile"), bytes.asText());
    writeFile(path(hash.substr(1) + ".review.json"), reviewText);
    writeFile(path("." + hash + ".veskprofile.1234.tmp"), "partial");
    const std::vector<QuarantinedLocalProfileInspection> expected{{hash, Revalidation::reviewOnly(review)}};
    EXPECT_EQ(inspectAll(root).value(), expected);
    // The last name is "../" followed by the remaining 61 digits, 64 characters in all, so a check
    // of the length alone would let it through and the path would leave the root.
    for (const std::string& bad : {upper, hash.substr(1), std::string("../") + hash.substr(3)}) {
        auto refused = inspect(bad);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), Error::contentHashMismatch);
    }
}

TEST_F(QuarantinedLocalProfileStoreTest, UnsafeEntryFilesFailInspectionButListIncomplete) {
    storeProfile();
    const std::string reviewText = readFile(reviewPath());
    const std::string elsewhere = scratch / "elsewhere";
    // The link target holds the correct review text. An inspection that followed the link would
    // succeed, so the refusal can only come from the link itself.
    writeFile(elsewhere, reviewText);

    struct Case {
        const char* name;
        std::function<void()> plant;
        Error expected;
    };
    // Link, mode and file type have errors of their own, while a file one byte over the read limit
    // is reported as a content mismatch. The file with mode 0644 again holds correct text, so only
    // its permissions can be at fault.
    const std::vector<Case> cases{
        {"symbolic link", [&] { ::symlink(elsewhere.c_str(), reviewPath().c_str()); }, Error::entrySymlink},
        {"readable by others", [&] { writeFile(reviewPath(), reviewText, 0644); }, Error::entryInsecurePermissions},
        {"FIFO", [&] { ::mkfifo(reviewPath().c_str(), 0600); }, Error::entryNotRegular},
        {"directory", [&] { ::mkdir(reviewPath().c_str(), 0700); }, Error::entryNotRegular},
        {"too large", [&] { writeFile(reviewPath(), std::string(Store::maximumReadBytes + 1, ' ')); },
         Error::contentHashMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case planted, including a directory, so that the next one can
        // be created under the same name. On a link this removes the link and not its target.
        std::filesystem::remove_all(reviewPath());
        c.plant();
        ::alarm(20);  // a blocking open would hang here
        // Opening a FIFO for reading normally waits for a writer, and there is none here. The
        // alarm then ends the process by its signal instead of leaving the test run stuck; it is
        // cancelled at the end of each case.
        auto inspected = inspect(hash);
        ASSERT_FALSE(inspected.ok());
        EXPECT_EQ(inspected.error(), c.expected);
        // A listing must go on past one bad file, so the same defect that fails a direct
        // inspection appears here as an incomplete entry.
        EXPECT_EQ(listedResult(), Revalidation::incomplete());
        ::alarm(0);
    }
}

TEST_F(QuarantinedLocalProfileStoreTest, TrustChangesNeverPromoteAStoredCopy) {
    const QuarantinedLocalProfileReview review = storeProfile();

    // The signer's key has become trusted: still review-only.
    context = publishers.context({publishers.unlisted.trustKey("local-publisher")});
    EXPECT_EQ(listedResult(), Revalidation::reviewOnly(review));

    // The key is now revoked: blocked, and the revocation is recorded.
    context = publishers.context({publishers.unlisted.trustKey("revoked", OperatorTrustTier::official, true)});
    // Revocation outweighs the tier: the key is given as official and the result is still blocked.
    const Revalidation revoked = Revalidation::blocked(review, OperatorProfileImportRejection::revokedPublisher);
    EXPECT_EQ(listedResult(), revoked);
    EXPECT_EQ(revalidate().value(), revoked);

    // Expired: blocked with its own reason.
    context = publishers.context();
    const Date later = testing::dateFrom("2031-01-01T00:00:00Z");
    const Revalidation expired = Revalidation::blocked(review, OperatorProfileImportRejection::expiredProfile);
    EXPECT_EQ(inspect(hash, later).value(), expired);
    EXPECT_EQ(revalidate(later).value(), expired);

    // Two listings and one inspection ran above without leaving an event; only the two
    // revalidations did. The revoked one is recorded under its own decision, the expired one as an
    // ordinary review with the reason.
    auto expected = storedTrail;
    expected.emplace_back(Decision::revocationObserved, "revoked_publisher");
    expected.emplace_back(Decision::reviewed, "expired_profile");
    EXPECT_EQ(trail(), sorted(expected));
}

TEST_F(QuarantinedLocalProfileStoreTest, RecordsReviewsAndLaunchDenials) {
    const QuarantinedLocalProfileReview review = storeProfile();
    ASSERT_TRUE(Store::recordReviewOpened(review, root, testing::fixtureNow()).ok());
    ASSERT_TRUE(Store::recordLaunchDenied(review, root, testing::fixtureNow()).ok());
    auto expected = storedTrail;
    expected.emplace_back(Decision::reviewed, "operator_opened_review_only_record");
    expected.emplace_back(Decision::launchDenied, "quarantine_review_only");
    EXPECT_EQ(trail(), sorted(expected));

    // A review whose hash is not a hash never names a file.
    QuarantinedLocalProfileReview escaping = review;
    // From the audit directory, two steps up lead to the scratch directory, so an event file named
    // after this hash would land beside the root. The listing of the scratch directory below would
    // show it.
    escaping.contentHash = "../../escaped";
    for (auto refused : {Store::recordLaunchDenied(escaping, root, testing::fixtureNow()),
                         Store::deleteEntry(escaping, root, testing::fixtureNow())}) {
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), Error::contentHashMismatch);
    }
    // The two stored events and the two recorded above make four; the refused calls must not have
    // added one.
    EXPECT_EQ(trail().size(), 4u);
    EXPECT_EQ(testing::namesIn(scratch.path()), std::set<std::string>{"Review Only Local Profiles"});
}

TEST_F(QuarantinedLocalProfileStoreTest, DeletesTheEntryFilesAndKeepsTheTrail) {
    const QuarantinedLocalProfileReview review = storeProfile();
    ASSERT_TRUE(Store::deleteEntry(review, root, testing::fixtureNow()).ok());
    EXPECT_FALSE(testing::exists(profilePath()));
    EXPECT_FALSE(testing::exists(reviewPath()));
    auto expected = storedTrail;
    // The request and the completion are separate events, so a trail that ends with a request
    // shows a deletion that did not report its end.
    expected.emplace_back(Decision::deleteRequested, "operator_explicit_delete");
    expected.emplace_back(Decision::deleted, "operator_explicit_delete_completed");
    EXPECT_EQ(trail(), sorted(expected));
    EXPECT_TRUE(inspectAll(root).value().empty());

    // Both files already gone: still a completed deletion.
    ASSERT_TRUE(Store::deleteEntry(review, root, testing::fixtureNow()).ok());
    // The repeated deletion finds nothing to remove and still writes its request and completion: 4
    // + 2 = 6.
    EXPECT_EQ(trail().size(), 6u);
}

TEST_F(QuarantinedLocalProfileStoreTest, AStoppedDeletionReportsWhetherItChangedTheQuarantine) {
    const QuarantinedLocalProfileReview review = storeProfile();
    const std::string elsewhere = scratch / "elsewhere";
    writeFile(elsewhere, "x");

    // The profile file is a link: nothing is removed.
    ::unlink(profilePath().c_str());
    ::symlink(elsewhere.c_str(), profilePath().c_str());
    auto refused = Store::deleteEntry(review, root, testing::fixtureNow());
    ASSERT_FALSE(refused.ok());
    // The profile file is handled before the review file, so a link in its place stops the
    // deletion before anything has changed. The plain link error tells the caller that the entry
    // is as it was.
    EXPECT_EQ(refused.error(), Error::entrySymlink);
    EXPECT_TRUE(testing::exists(reviewPath()));

    // The review file is a link after the profile file was removed.
    ::unlink(profilePath().c_str());
    // The link was unlinked first, since writing through it would have overwritten the file
    // elsewhere.
    writeFile(profilePath(), bytes.asText());
    ::unlink(reviewPath().c_str());
    ::symlink(elsewhere.c_str(), reviewPath().c_str());
    auto interrupted = Store::deleteEntry(review, root, testing::fixtureNow());
    ASSERT_FALSE(interrupted.ok());
    // The profile file is already gone when the review link is met, so the entry is half deleted.
    // The error says that instead of naming the link, which only the trail still records.
    EXPECT_EQ(interrupted.error(), Error::reconciliationRequired);
    EXPECT_FALSE(testing::exists(profilePath()));
    // The link target must be untouched: a deletion never reaches through a link.
    EXPECT_EQ(readFile(elsewhere), "x");

    auto expected = storedTrail;
    // Both attempts leave the same pair of events, although the errors returned to the caller
    // differ.
    for (int i = 0; i < 2; ++i) {
        expected.emplace_back(Decision::deleteRequested, "operator_explicit_delete");
        expected.emplace_back(Decision::deleteFailed, "delete_symlink_rejected");
    }
    EXPECT_EQ(trail(), sorted(expected));
}

TEST_F(QuarantinedLocalProfileStoreTest, RefusesLooseRootAndAuditPermissions) {
    const QuarantinedLocalProfileReview review = storeProfile();

    ::chmod(auditPath().c_str(), 0755);
    // These three operations each write an event, so an audit directory open to others stops them.
    // The deletion must stop before removing anything, which the check of the profile file below
    // confirms.
    for (auto refused : {Store::recordLaunchDenied(review, root, testing::fixtureNow()),
                         Store::recordReviewOpened(review, root, testing::fixtureNow()),
                         Store::deleteEntry(review, root, testing::fixtureNow())}) {
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), Error::rootInsecurePermissions);
    }
    // Inspecting and listing do not need the audit directory, so its loose mode does not affect
    // them.
    EXPECT_EQ(inspect(hash).value(), Revalidation::reviewOnly(review));
    EXPECT_EQ(listedResult(), Revalidation::reviewOnly(review));
    EXPECT_TRUE(testing::exists(profilePath()));
    ::chmod(auditPath().c_str(), 0700);

    ::chmod(root.c_str(), 0750);
    // The audit directory is back at 0700, so the errors gathered here come from the root's mode
    // alone.
    std::vector<Error> errors;
    // A success is recorded as a different error, so an operation that wrongly goes through fails
    // the comparison below. The parameter is generic because the operations return results of
    // different value types.
    auto record = [&](auto result) { errors.push_back(result.ok() ? Error::writeFailed : result.error()); };
    record(Store::prepareRoot(root));
    record(Store::store(bytes.span(), profile, root, context));
    record(inspect(hash));
    record(revalidate());
    record(inspectAll(root));
    record(Store::recordLaunchDenied(review, root, testing::fixtureNow()));
    record(Store::deleteEntry(review, root, testing::fixtureNow()));
    for (const Error error : errors) EXPECT_EQ(error, Error::rootInsecurePermissions);
}

// A name that appears between the last check and the rename is never replaced.
TEST_F(QuarantinedLocalProfileStoreTest, AWriteOnceNameThatAppearsLateMakesTheWriteFail) {
    struct Case {
        const char* name;
        std::function<void()> plant;
        Error expected;
    };
    const std::string elsewhere = scratch / "elsewhere";
    const std::vector<Case> cases{
        {"file", [&] { writeFile(profilePath(), "planted"); }, Error::contentHashMismatch},
        {"symbolic link", [&] { ::symlink(elsewhere.c_str(), profilePath().c_str()); }, Error::entrySymlink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case planted. Otherwise the next store would meet that file at
        // its first check and never reach the rename under test.
        std::filesystem::remove_all(profilePath());
        FaultInjectingFileCalls calls;
        // Runs the plant right before the rename, when the store has already found the name free.
        // A plain rename would silently replace the planted name.
        calls.beforeCall(FileCall::renameNoReplace, c.plant);
        auto stored = Store::store(bytes.span(), profile, root, context, calls);
        ASSERT_FALSE(stored.ok());
        EXPECT_EQ(stored.error(), c.expected);
        // The planted link points to a file that does not exist. If it existed now, the store
        // would have written through the link.
        EXPECT_FALSE(testing::exists(elsewhere));
        expectNoTemporaryFiles();
    }
}

// A file swapped for a FIFO after its status was taken must not stall the
// read that compares it with the new bytes.
TEST_F(QuarantinedLocalProfileStoreTest, AnExistingFileSwappedForAFifoDoesNotBlock) {
    // The profile file must exist beforehand, so that the next store takes the path that compares
    // an existing file with the new bytes.
    storeProfile();
    FaultInjectingFileCalls calls;
    // The first status call after opening the root is the write-once check of the profile file.
    calls.afterCall(FileCall::fstatat, [&] {
        ::unlink(profilePath().c_str());
        ::mkfifo(profilePath().c_str(), 0600);
    });
    ::alarm(20);  // a blocking open would hang here
    auto stored = Store::store(bytes.span(), profile, root, context, calls);
    ::alarm(0);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error(), Error::entryNotRegular);
    // Confirms that the swap hit the intended step. If the store took the status of some other
    // file first, the test could pass without covering the comparison.
    const auto& records = calls.records();
    const auto firstStatus =
        std::find_if(records.begin(), records.end(), [](const auto& r) { return r.call == FileCall::fstatat; });
    ASSERT_NE(firstStatus, records.end());
    EXPECT_EQ(firstStatus->name, hash + ".veskprofile");
}

// A display name holding a character that the strict reader refuses raw is
// written escaped in the review and its events; a review stored raw by an
// earlier build still counts as the same review when the bytes come again.
TEST_F(QuarantinedLocalProfileStoreTest, WritesTextsStrictReadableAndKeepsReviewsStoredRaw) {
    SignedProfileDocument document = testing::localNetworksDocument();
    document.displayName = "Lab\xe2\x80\xa8networks\xef\xbf\xbf";
    const Bytes separated = publishers.unlistedBytes(document);
    const VerifiedSignedProfile named = publishers.verifiedUnlisted(separated);
    const std::string namedReview = path(named.profileHash + ".review.json");
    auto review = Store::store(separated.span(), named, root, context);
    ASSERT_TRUE(review.ok());
    const std::string text = readFile(namedReview);
    EXPECT_NE(text.find("Lab\\u2028networks\\uffff"), std::string::npos) << text;
    // Escaping changes only the written form: reading the file gives back a review equal to the
    // returned one.
    EXPECT_EQ(json::decode<QuarantinedLocalProfileReview>(text).value(), *review);
    for (const std::string& name : testing::namesIn(auditPath()))
        EXPECT_EQ(readFile(auditPath() + "/" + name).find("\xe2\x80\xa8"), std::string::npos);

    // The plain stable encoding leaves the characters raw, so the file now differs in bytes from
    // what the store would write. The repeat can succeed only if the reviews are compared by
    // meaning.
    writeFile(namedReview, json::encode(*review, json::stableForm).value());
    auto again = Store::store(separated.span(), named, root, context);
    ASSERT_TRUE(again.ok()) << rawValue(again.error());
    EXPECT_EQ(*again, *review);
}

// The next store removes the temporary files that writers killed before their
// rename left in the root and the audit directory, and no other name.
TEST_F(QuarantinedLocalProfileStoreTest, StoreRemovesTheTemporaryFilesOfKilledWriters) {
    storeProfile();
    const std::string uuid = "0B8F9F2E-6C8B-4E0E-9C6A-2D8C1F4A7E10";
    const std::string event = hash + "." + uuid + ".audit.json";
    // A temporary name is a dot, the final name, a dot, a UUID and ".tmp". In the root, only those
    // whose final name is a profile or a review file are removed.
    const std::vector<std::string> stale = {"." + hash + ".veskprofile." + uuid + ".tmp",
                                            "." + hash + ".review.json." + uuid + ".tmp"};
    // Near misses for the root: an unknown suffix after the hash, an event's temporary name
    // outside the audit directory, and a name of another form.
    const std::vector<std::string> kept = {"." + hash + ".notes." + uuid + ".tmp", "." + event + "." + uuid + ".tmp",
                                           ".signed-profile-catalog-v1-" + uuid + ".tmp"};
    for (const std::string& name : stale) writeFile(path(name), "torn");
    for (const std::string& name : kept) writeFile(path(name), "kept");
    // In the audit directory the rule is reversed: the temporary file of an event goes, while that
    // of a review stays.
    writeFile(auditPath() + "/." + event + "." + uuid + ".tmp", "torn");
    writeFile(auditPath() + "/." + hash + ".review.json." + uuid + ".tmp", "kept");
    const std::set<std::string> auditBefore = testing::namesIn(auditPath());

    storeProfile();
    std::set<std::string> expected = {hash + ".veskprofile", hash + ".review.json", "audit-v1"};
    expected.insert(kept.begin(), kept.end());
    EXPECT_EQ(testing::namesIn(root), expected);
    const std::set<std::string> audit = testing::namesIn(auditPath());
    EXPECT_EQ(audit.count("." + event + "." + uuid + ".tmp"), 0u);
    EXPECT_EQ(audit.count("." + hash + ".review.json." + uuid + ".tmp"), 1u);
    // With two events and two planted files before, the directory holds 4 - 1 + 2 = 5 names
    // afterwards.
    EXPECT_EQ(audit.size(), auditBefore.size() - 1 + 2);  // one removed, two events added
}

// Every writing operation holds the root's lock while its temporary file
// exists, so the removal in another store never takes a live one.
TEST_F(QuarantinedLocalProfileStoreTest, WritersHoldTheRootLockWhileTheirTemporaryFilesExist) {
    const QuarantinedLocalProfileReview review = storeProfile();
    // Opens the root anew because a flock lock belongs to the open file description, so a second
    // open conflicts with the first even within one process. The attempt does not wait, and if it
    // does get the lock, closing the descriptor releases it again.
    const auto lockIsHeld = [&] {
        const int other = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        const bool held = ::flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(other);
        return held;
    };
    const std::vector<std::pair<const char*, std::function<bool(FaultInjectingFileCalls&)>>> operations = {
        {"store", [&](FaultInjectingFileCalls& c) {
             // With both files in place a store would write only its events; removing the review
             // makes it write an entry file as well.
             std::filesystem::remove(reviewPath());
             return Store::store(bytes.span(), profile, root, context, c).ok();
         }},
        {"revalidate", [&](FaultInjectingFileCalls& c) {
             return Store::revalidate(hash, root, context, standardCapabilities(), standardCapabilities(),
                                      testing::fixtureNow(), c).ok();
         }},
        {"review opened", [&](FaultInjectingFileCalls& c) {
             return Store::recordReviewOpened(review, root, testing::fixtureNow(), c).ok();
         }},
        {"launch denied", [&](FaultInjectingFileCalls& c) {
             return Store::recordLaunchDenied(review, root, testing::fixtureNow(), c).ok();
         }},
        {"delete", [&](FaultInjectingFileCalls& c) {
             return Store::deleteEntry(review, root, testing::fixtureNow(), c).ok();
         }},
    };
    for (const auto& [name, run] : operations) {
        FaultInjectingFileCalls calls;
        // Starts as false, so an operation that never reaches a rename fails the test too.
        bool held = false;
        calls.beforeCall(FileCall::renameNoReplace, [&] { held = lockIsHeld(); });
        EXPECT_TRUE(run(calls)) << name;
        EXPECT_TRUE(held) << name;
        // The lock must also be free again once the operation has returned, or the next writer
        // would be kept out.
        EXPECT_FALSE(lockIsHeld()) << name;
    }
}

// Each call of a store into an empty quarantine is made to fail in turn: no
// temporary file is left, and every file that exists is whole.
TEST_F(QuarantinedLocalProfileStoreTest, EveryFailingCallOfAStoreLeavesOnlyWholeFiles) {
    // The clean run supplies the number of calls and their kinds. Its review text serves for all
    // later runs, since the same profile and context give the same review.
    FaultInjectingFileCalls baseline;
    ASSERT_TRUE(Store::store(bytes.span(), profile, root, context, baseline).ok());
    const std::string reviewText = readFile(reviewPath());
    const std::size_t callCount = baseline.records().size();

    for (std::size_t ordinal = 1; ordinal <= callCount; ++ordinal) {
        SCOPED_TRACE(std::to_string(ordinal) + ": " + std::string(caseName(baseline.records()[ordinal - 1].call)));
        // Each round starts from an empty root, so the calls before the failing one follow the
        // same course as in the clean run and the ordinal hits the same call.
        std::filesystem::remove_all(root);
        ASSERT_TRUE(Store::prepareRoot(root).ok());
        FaultInjectingFileCalls faulty;
        faulty.failCallNumber(ordinal);
        auto stored = Store::store(bytes.span(), profile, root, context, faulty);
        ASSERT_TRUE(faulty.injected());
        // A failed close may leave the store successful, so only the other calls must turn into an
        // error.
        if (faulty.injectedCall()->call != FileCall::close) { EXPECT_FALSE(stored.ok()); }
        expectNoTemporaryFiles();
        if (testing::exists(profilePath())) { EXPECT_EQ(readFile(profilePath()), bytes.asText()); }
        if (testing::exists(reviewPath())) { EXPECT_EQ(readFile(reviewPath()), reviewText); }
        // A store may fail before, between or after its files, so each file is checked only if it
        // is there; a missing one is acceptable, a partial one is not.
        if (testing::exists(auditPath())) {
            for (const std::string& name : testing::namesIn(auditPath()))
                EXPECT_TRUE(json::decode<QuarantinedLocalProfileAuditEvent>(readFile(auditPath() + "/" + name)).ok());
        }
    }
}

// Each call of a deletion is made to fail in turn: once a file is gone, the
// failure is always reported as needing reconciliation.
TEST_F(QuarantinedLocalProfileStoreTest, EveryFailingCallOfADeletionIsReportedTruthfully) {
    const QuarantinedLocalProfileReview review = storeProfile();
    FaultInjectingFileCalls baseline;
    ASSERT_TRUE(Store::deleteEntry(review, root, testing::fixtureNow(), baseline).ok());
    // Only the deletion is counted, not the store that prepares the entry.
    const std::size_t callCount = baseline.records().size();

    for (std::size_t ordinal = 1; ordinal <= callCount; ++ordinal) {
        SCOPED_TRACE(std::to_string(ordinal) + ": " + std::string(caseName(baseline.records()[ordinal - 1].call)));
        std::filesystem::remove_all(root);
        ASSERT_TRUE(Store::prepareRoot(root).ok());
        // Fills the quarantine again with ordinary file calls, so the fault can strike only within
        // the deletion.
        storeProfile();
        FaultInjectingFileCalls faulty;
        faulty.failCallNumber(ordinal);
        auto deleted = Store::deleteEntry(review, root, testing::fixtureNow(), faulty);
        ASSERT_TRUE(faulty.injected());
        expectNoTemporaryFiles();
        // A deletion may report success despite the fault only if the failing call was a close.
        if (deleted.ok()) {
            EXPECT_EQ(faulty.injectedCall()->call, FileCall::close);
            continue;
        }
        // This error promises nothing about which files are left, so there is nothing more to
        // check.
        if (deleted.error() == Error::reconciliationRequired) continue;
        // Any other failure has changed nothing.
        EXPECT_TRUE(testing::exists(profilePath()));
        EXPECT_TRUE(testing::exists(reviewPath()));
    }
}

}  // namespace
}  // namespace vesk
