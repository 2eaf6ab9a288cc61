/*
 * Drives the view model's profile import, quarantine and deletion against real files in temporary
 * folders, and checks the exact status texts together with what is left on disk. ProfileConsole
 * joins a bundle, a fake file access, signing keys and a console; a test lays out its files, opens
 * the model, calls one action after another and reads the published state. Opening the console
 * again stands for the next launch and shows what was really stored. Where a failure must strike
 * in the middle of an action, a recording of the file calls supplies the number of the call to act
 * on.
 */
#include <sys/stat.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/signed-profiles/SignedProfileCatalogStorage.hpp"
#include "VeskCore/signed-profiles/testing/ProfileStoreTestSupport.hpp"
#include "VeskDivezerava/core/testing/ConsoleTestSupport.hpp"
#include "platform/bundle/testing/TemporaryApplicationBundle.hpp"
#include "platform/filepicker/testing/FakeFileAccess.hpp"

namespace vesk {
namespace {

using testing::Console;

// Written out again because the constant in the tested code is local to its own file; a changed
// wording there fails these tests.
constexpr const char* readOrStoreFailed = "Import rejected: the profile could not be read or safely stored.";

// A console whose bundle carries a trust manifest listing the test publisher.
struct ProfileConsole {
    testing::TestPublishers publishers;
    testing::TemporaryApplicationBundle app;
    FakeScopedFileAccess access;
    // Declared last and so destroyed first, while the bundle and the file access it points to
    // still exist.
    Console console;

    // Without the manifest the bundle holds no trust file, and a test can lay down a broken one of
    // its own before it opens the model.
    explicit ProfileConsole(bool withManifest = true) {
        if (withManifest) app.writeResource("VeskProfileTrust.json", json::encode(publishers.manifest()).value());
        console.bundle = &app.bundle();
        console.fileAccess = &access;
    }
    OperatorSessionViewModel& open() { return console.open(); }
    // Writes signed bytes as a profile file in the console's folder.
    std::string file(const std::string& name, const Bytes& bytes) {
        return console.folder.write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Valid while application support is the console's folder itself; the fresh-account test moves
    // it and spells out its paths.
    std::string catalogFile() const {
        return console.folder.path() + "/VESK Davurero Profiles/" + std::string(SignedProfileCatalogStorage::filename);
    }
};

// Keeps the profile ID and changes only version and display name. It has to run before signing,
// since the signature covers the changed document.
SignedProfileDocument renamed(SignedProfileDocument document, std::int64_t version, std::string name) {
    document.version = version;
    document.displayName = std::move(name);
    return document;
}

// The steps build on each other: each import meets the catalog that the earlier ones left, so
// their order matters.
TEST(SignedProfileImport, EachDispositionLeavesItsTextAndOnlyNewProfilesAreWritten) {
    ProfileConsole f;
    auto& model = f.open();
    EXPECT_EQ(model.profileImportStatus(), std::nullopt);
    EXPECT_TRUE(model.quarantinedLocalProfileInspections().empty());
    EXPECT_FALSE(model.quarantinedLocalProfileRecoveryRequired());

    const auto v2 = f.file("a.veskprofile", f.publishers.trustedBytes(renamed(testing::fullInternetDocument("act"), 2, "Full")));
    model.importSignedProfile(v2);
    EXPECT_EQ(model.profileImportStatus(), "Imported Full v2; official, no policy effect changes.");
    ASSERT_EQ(model.importedProfiles().size(), 1u);
    // The file after the first save is the yardstick for the next two imports, neither of which
    // may write.
    const std::string stored = testing::readFile(f.catalogFile());

    model.importSignedProfile(v2);
    EXPECT_EQ(model.profileImportStatus(), "This exact signed profile is already in the catalog.");
    EXPECT_EQ(testing::readFile(f.catalogFile()), stored);

    // Same ID "act" and same version 2, but the name "Other" changes the signed bytes, so this is
    // a conflict and not a repeat.
    const auto conflict =
        f.file("b.veskprofile", f.publishers.trustedBytes(renamed(testing::fullInternetDocument("act"), 2, "Other")));
    model.importSignedProfile(conflict);
    EXPECT_EQ(model.profileImportStatus(),
              "Import rejected: this profile ID and version already exist with different signed bytes.");
    EXPECT_EQ(testing::readFile(f.catalogFile()), stored);

    // Version 3 of the same ID is accepted beside version 2, hence two records. It allows less
    // than version 2 did, and the status names each policy field that differs.
    const auto v3 = f.file("c.veskprofile",
                           f.publishers.trustedBytes(renamed(testing::appleActivationDocument("act"), 3, "Activation only")));
    model.importSignedProfile(v3);
    EXPECT_EQ(model.profileImportStatus(), "Imported Activation only v3; official, changed: mode, dns_role, allows_all_ipv4, expanded_confirmation.");
    EXPECT_EQ(model.importedProfiles().size(), 2u);

    // The signature is valid but its key is not in the manifest. The profile goes to the
    // quarantine, and the catalog count stays at 2.
    const auto local = f.file("d.veskprofile", f.publishers.unlistedBytes(testing::localNetworksDocument()));
    model.importSignedProfile(local);
    EXPECT_EQ(model.profileImportStatus(),
              "Signature valid, but publisher key is not trusted. Saved for review only; launch blocked.");
    ASSERT_TRUE(model.quarantinedLocalProfileReview());
    EXPECT_EQ(model.quarantinedLocalProfileInspections().size(), 1u);
    EXPECT_EQ(model.importedProfiles().size(), 2u);

    // A later import forgets the shown review, whatever it ends in.
    const auto untrusted = f.file("e.veskprofile", f.publishers.unlistedBytes(testing::fullInternetDocument()));
    // The signer is as unlisted as that of the previous file; the full-internet document is what
    // rules out a review.
    model.importSignedProfile(untrusted);
    EXPECT_EQ(model.profileImportStatus(), "Import rejected: this untrusted signer is not eligible for Local review.");
    EXPECT_EQ(model.quarantinedLocalProfileReview(), std::nullopt);

    model.importSignedProfile(f.console.folder.write("f.veskprofile", "{not a profile"));
    EXPECT_EQ(model.profileImportStatus(), "Import rejected: this .veskprofile is malformed or has an unsupported schema.");
    // These bytes are properly signed by the trusted publisher, but the name ends in .json. The
    // reader turns the file away, so the text is the one for read failures and not that of a
    // rejected profile.
    model.importSignedProfile(f.file("g.json", f.publishers.trustedBytes(testing::fullInternetDocument("x"))));
    EXPECT_EQ(model.profileImportStatus(), readOrStoreFailed);
    // Every import above ended its file access, whichever return it took.
    EXPECT_EQ(f.access.open, 0);

    // The next launch finds both catalogued profiles and the quarantined one.
    auto& reopened = f.open();
    EXPECT_EQ(reopened.importedProfiles().size(), 2u);
    EXPECT_EQ(reopened.quarantinedLocalProfileInspections().size(), 1u);
    // A load that succeeds writes no status, and nothing of the earlier session's text is carried
    // over.
    EXPECT_EQ(reopened.profileImportStatus(), std::nullopt);
}

// A fresh account has its home and nothing under it: the console makes its
// own folders, owner-only, before it first writes, starts without an error
// and saves its first catalog.
TEST(SignedProfileImport, AFreshAccountStartsWithoutAnErrorAndSavesItsFirstCatalog) {
    ProfileConsole f;
    const std::string home = f.console.folder.path() + "/home";
    // Only the home exists. The two levels of application support below it are missing, so the
    // console has to create the whole chain.
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    f.console.applicationSupport = home + "/.local/share";
    auto& model = f.open();
    // The quarantine folder does not exist yet either, which must count as empty and not as a
    // failure.
    EXPECT_EQ(model.profileImportStatus(), std::nullopt);
    EXPECT_TRUE(model.signedProfileCatalog().isAvailable());
    EXPECT_FALSE(model.quarantinedLocalProfileRecoveryRequired());
    for (const std::string& folder : {home + "/.local", home + "/.local/share", home + "/.local/share/VESK Davurero",
                                      home + "/.local/share/VESK Davurero Profiles"}) {
        struct stat status {};
        // lstat does not follow a link, so a symbolic link to a directory would fail the check
        // below.
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0) << folder;
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << folder;
        // The mask 07777 takes in the set-ID and sticky bits too, so the mode must be exactly
        // 0700. The home, made with 0755, is not in the list.
        EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    }
    // The log, once the operator turns it on, is written in its own folder.
    model.setPersistentSessionLogEnabled(true);
    // Looks only for category and message, because the store is also given the current time when
    // it appends the line.
    EXPECT_NE(testing::readFile(home + "/.local/share/VESK Davurero/persistent-session.log")
                  .find("[DIVEZERAVA] Persistent session logging enabled by operator."),
              std::string::npos);

    model.importSignedProfile(f.file("a.veskprofile", f.publishers.trustedBytes(renamed(testing::fullInternetDocument("act"), 2, "Full"))));
    EXPECT_EQ(model.profileImportStatus(), "Imported Full v2; official, no policy effect changes.");
    EXPECT_FALSE(testing::readFile(home + "/.local/share/VESK Davurero Profiles/" +
                                   std::string(SignedProfileCatalogStorage::filename)).empty());
}

TEST(SignedProfileImport, RefusedFileAccessReadsNothing) {
    ProfileConsole f;
    auto& model = f.open();
    // The file is one that would import as trusted, so the empty catalog shows that the refusal
    // alone stopped it.
    f.access.refuse = true;
    model.importSignedProfile(f.file("a.veskprofile", f.publishers.trustedBytes(testing::fullInternetDocument())));
    EXPECT_EQ(model.profileImportStatus(), "The selected profile file could not be accessed.");
    EXPECT_TRUE(model.importedProfiles().empty());
}

TEST(SignedProfileImport, AnUnreadableCatalogStaysUnavailableAndIsNeverSavedOver) {
    ProfileConsole f;
    // The folder gets the owner-only mode that the console gives its own folders, leaving the
    // broken catalog file as the one thing out of order.
    std::filesystem::create_directories(f.console.folder.path() + "/VESK Davurero Profiles");
    ::chmod((f.console.folder.path() + "/VESK Davurero Profiles").c_str(), 0700);
    // Well-formed JSON whose single entry is not a signed profile, so the failure lies in the
    // content and not in opening the file.
    testing::writeFile(f.catalogFile(), "{\"schema_version\":1,\"profiles\":[\"####\"]}");
    const std::string kept = testing::readFile(f.catalogFile());
    auto& model = f.open();
    ASSERT_TRUE(model.profileImportStatus());
    EXPECT_TRUE(model.profileImportStatus()->starts_with("Signed profile catalog is unavailable: ")) << *model.profileImportStatus();
    EXPECT_FALSE(model.signedProfileCatalog().isAvailable());
    // The reason is taken from the catalog instead of being fixed here: the test asks that status
    // and catalog agree, not which error it is.
    const std::string reason(caseName(*model.signedProfileCatalog().unavailableReason()));
    EXPECT_EQ(*model.profileImportStatus(), "Signed profile catalog is unavailable: " + reason + ".");

    // A trusted profile gets as far as the save, which refuses an unavailable catalog. The file
    // must keep its bytes, so that whatever it holds is not lost to a new catalog.
    model.importSignedProfile(f.file("a.veskprofile", f.publishers.trustedBytes(testing::fullInternetDocument())));
    EXPECT_EQ(model.profileImportStatus(), readOrStoreFailed);
    EXPECT_TRUE(model.importedProfiles().empty());
    EXPECT_EQ(testing::readFile(f.catalogFile()), kept);
}

TEST(SignedProfileImport, WithoutAUsableTrustManifestNothingImportsAsTrusted) {
    struct Case {
        const char* name;
        std::function<void(testing::TemporaryApplicationBundle&)> lay;
    };
    // Each case fails at another step: no resource, one byte over the limit of 65536, a string
    // where the schema version belongs, and a FIFO. Opening a FIFO for reading normally waits for
    // a writer, so that case would hang if the manifest were opened in blocking mode.
    const std::vector<Case> cases{
        {"missing", [](auto&) {}},
        {"65537 bytes", [](auto& app) { app.writeResource("VeskProfileTrust.json", std::string(65537, ' ')); }},
        {"undecodable", [](auto& app) { app.writeResource("VeskProfileTrust.json", "{\"schema_version\":\"one\"}"); }},
        {"a FIFO",
         [](auto& app) { ::mkfifo((app.path() + "/Contents/Resources/VeskProfileTrust.json").c_str(), 0600); }},
    };
    for (const Case& c : cases) {
        ProfileConsole f(false);
        c.lay(f.app);
        auto& model = f.open();
        // All four must end in the same fallback context, known by the digest of its fixed text
        // and by its empty key list.
        EXPECT_EQ(model.profileTrustContext().manifestSHA256, StableHash::hashString("VeskProfileTrust.json unavailable"))
            << c.name;
        EXPECT_TRUE(model.profileTrustContext().store.keys.empty()) << c.name;
        // The publisher that the usual manifest lists is now as unknown as any other, and a
        // full-internet profile from an unknown signer is refused outright.
        model.importSignedProfile(f.file("a.veskprofile", f.publishers.trustedBytes(testing::fullInternetDocument())));
        EXPECT_EQ(model.profileImportStatus(), "Import rejected: this untrusted signer is not eligible for Local review.")
            << c.name;
        EXPECT_TRUE(model.importedProfiles().empty()) << c.name;
    }
    // A readable manifest is identified by the digest of its bytes.
    ProfileConsole f;
    // Encoding the same manifest again must give the very bytes the constructor wrote to the
    // bundle, or the digests would differ.
    const std::string bytes = json::encode(f.publishers.manifest()).value();
    EXPECT_EQ(f.open().profileTrustContext().manifestSHA256, StableHash::hashString(bytes));
}

TEST(QuarantinedProfiles, DeletionOutcomesAndAnUnusableQuarantine) {
    ProfileConsole f;
    auto& model = f.open();
    // A marker text: with no review on show and none passed in, the deletion has no target and
    // must leave it standing.
    model.setProfileImportStatus("before");
    model.deleteQuarantinedLocalProfile();
    EXPECT_EQ(model.profileImportStatus(), "before");

    model.importSignedProfile(f.file("d.veskprofile", f.publishers.unlistedBytes(testing::localNetworksDocument())));
    const auto review = model.quarantinedLocalProfileReview();
    ASSERT_TRUE(review);
    const std::string root = model.quarantinedLocalProfileRoot();
    // With the folder moved away the deletion fails before it has changed anything, so the review
    // stays on show and the same call can succeed once the folder is back.
    std::filesystem::rename(root, root + ".moved");
    model.deleteQuarantinedLocalProfile();
    EXPECT_EQ(model.profileImportStatus(), "Review-only Local profile could not be deleted safely.");
    EXPECT_EQ(model.quarantinedLocalProfileReview(), review);

    std::filesystem::rename(root + ".moved", root);
    model.deleteQuarantinedLocalProfile();
    EXPECT_EQ(model.profileImportStatus(),
              "Review-only Local profile deleted. Trust updates never promote a retained copy; import it again after the "
              "trust change.");
    EXPECT_EQ(model.quarantinedLocalProfileReview(), std::nullopt);
    EXPECT_TRUE(model.quarantinedLocalProfileInspections().empty());

    // A quarantine that exists but cannot be opened needs reconciliation.
    std::filesystem::remove_all(root);
    testing::writeFile(root, "not a directory");
    auto& reopened = f.open();
    // Unlike a missing folder, which loads as an empty quarantine without a word, a plain file in
    // its place raises the flag and the status.
    EXPECT_TRUE(reopened.quarantinedLocalProfileRecoveryRequired());
    EXPECT_EQ(reopened.profileImportStatus(), "Review-only profile quarantine is unavailable and requires reconciliation.");
}

// The ordinal of the file call with which the import's revalidation of the
// entry it has just stored begins (the third opening of the quarantine: the
// store prepares it, stores into it, then judges), from a run that only records.
std::size_t revalidationStart(const std::string& quarantine, const std::vector<testing::FaultInjectingFileCalls::Record>& records) {
    std::size_t opened = 0;
    // Only openings of the quarantine itself are counted, since the increment runs only after the
    // first two conditions hold. If they are the records at indexes 4, 9 and 15, the result is 16,
    // because call numbers start at 1.
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].call == FileCall::open && records[i].name == quarantine && ++opened == 3) return i + 1;
    // No call has the number 0, so it can mean "not found"; the caller asserts against it.
    return 0;
}

TEST(SignedProfileImport, RevalidationAfterStoringCanFindTheEntryBlockedOrIncomplete) {
    // Each case names a change made between storing and revalidating, the status it must lead to,
    // and whether a review is shown afterwards.
    struct Case {
        const char* name;
        // Staged just before the revalidation begins.
        std::function<void(ProfileConsole&, const std::string& hash)> stage;
        std::string text;
        bool reviewShown;
    };
    const std::vector<Case> cases{
        {"the trust manifest now revokes the publisher",
         [](ProfileConsole& f, const std::string&) {
             // The new manifest lists the key that signed the profile, but as revoked. When the
             // import evaluated the file, that key was merely unlisted.
             f.app.writeResource("VeskProfileTrust.json",
                                 json::encode(f.publishers.manifest({f.publishers.unlisted.trustKey(
                                                  "revoked-key", OperatorTrustTier::official, true)}))
                                     .value());
             // Reloads the trust context while the import is still running, so that the
             // revalidation judges by the new manifest.
             f.console.model->loadSignedProfiles();
         },
         "Review-only Local profile is blocked under the current trust manifest: Import rejected: the publisher key is "
         "revoked.",
         true},
        {"the stored profile is gone",
         [](ProfileConsole& f, const std::string& hash) {
             // An entry consists of a profile and a review file, both named after the content
             // hash. Removing one of them leaves half an entry.
             std::filesystem::remove(f.console.model->quarantinedLocalProfileRoot() + "/" + hash + ".veskprofile");
         },
         "Review-only Local profile was stored incompletely and is unavailable for review.", false},
        {"the stored review no longer decodes",
         [](ProfileConsole& f, const std::string& hash) {
             testing::writeFile(f.console.model->quarantinedLocalProfileRoot() + "/" + hash + ".review.json", "{");
         },
         "Review-only Local profile was stored incompletely and is unavailable for review.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t start = 0;
        ProfileConsole f;
        const Bytes bytes = f.publishers.unlistedBytes(testing::localNetworksDocument());
        // Computed from the signed bytes and not taken from the model, so it can name the stored
        // files in the stages and also check the review's hash.
        const std::string hash = StableHash::sha256Hex(bytes.span());
        {
            // The same import on a console of its own, only recorded.
            ProfileConsole dry;
            // The dry run takes the same steps in the same order as the real one below. A file
            // call added to only one of them would shift the numbers, and the stage would strike
            // at the wrong moment.
            testing::FaultInjectingFileCalls recorder;
            dry.console.fileCalls = &recorder;
            auto& model = dry.open();
            model.importSignedProfile(dry.file("d.veskprofile", dry.publishers.unlistedBytes(testing::localNetworksDocument())));
            ASSERT_TRUE(model.quarantinedLocalProfileReview());
            start = revalidationStart(model.quarantinedLocalProfileRoot(), recorder.records());
            ASSERT_NE(start, 0u);
        }
        testing::FaultInjectingFileCalls calls;
        f.console.fileCalls = &calls;
        auto& model = f.open();
        // The number counts from the first file call on, including those made while the model
        // opened, just as in the recording. The stage is armed before the import starts and runs
        // within it.
        calls.beforeCallNumber(start, [&] { c.stage(f, hash); });
        model.importSignedProfile(f.file("d.veskprofile", bytes));
        EXPECT_EQ(model.profileImportStatus(), c.text);
        // A blocked profile is still shown, so the operator can see what was refused; an
        // incomplete one has nothing reliable to show.
        EXPECT_EQ(model.quarantinedLocalProfileReview().has_value(), c.reviewShown);
        if (c.reviewShown) {
            EXPECT_EQ(model.quarantinedLocalProfileReview()->contentHash, hash);
        }
        // Whatever the revalidation finds, a profile from an unlisted signer must not reach the
        // catalog.
        EXPECT_TRUE(model.importedProfiles().empty());
    }
}

TEST(QuarantinedProfiles, ADeletionStoppedAfterChangingTheQuarantineNeedsReconciliation) {
    ProfileConsole f;
    testing::FaultInjectingFileCalls calls;
    f.console.fileCalls = &calls;
    auto& model = f.open();
    model.importSignedProfile(f.file("d.veskprofile", f.publishers.unlistedBytes(testing::localNetworksDocument())));
    const auto review = model.quarantinedLocalProfileReview();
    ASSERT_TRUE(review);
    const std::string profile = model.quarantinedLocalProfileRoot() + "/" + review->contentHash + ".veskprofile";
    // The profile file goes first; the review's removal then fails.
    std::size_t removals = 0;
    // Counts the removals the import has already made, each match adding 1. If there were 3, the
    // deletion's own are numbers 4 and 5, and removals + 2 picks the second of them.
    for (const auto& record : calls.records()) removals += record.call == FileCall::unlinkat;
    calls.failCall(FileCall::unlinkat, removals + 2);
    model.deleteQuarantinedLocalProfile();
    // Confirms that the chosen call was really reached; otherwise the checks below would not be
    // about an interrupted deletion.
    EXPECT_TRUE(calls.injected());
    // The first removal did take effect, which sets this apart from a deletion that fails with
    // nothing changed and keeps its review.
    EXPECT_FALSE(testing::exists(profile));
    EXPECT_EQ(model.profileImportStatus(),
              "Deletion was interrupted after quarantine changes. The retained-copy state is unknown and requires "
              "reconciliation; it remains unavailable for review or launch.");
    // The review is withdrawn although its file could not be removed, because the entry is no
    // longer whole.
    EXPECT_EQ(model.quarantinedLocalProfileReview(), std::nullopt);
    EXPECT_TRUE(model.quarantinedLocalProfileRecoveryRequired());
}

}  // namespace
}  // namespace vesk
