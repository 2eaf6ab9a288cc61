/*
 * Runs the catalog storage against real files in a scratch directory, each test starting from a
 * root that prepareRoot has made. The fixture's publishers sign documents that its trust store
 * accepts, so a test can spoil one thing at a time (the root, the file, its text, the clock or a
 * single file call) and read the reason from the unavailable catalog. Tests of refused saves also
 * compare the file's text before and after. FaultInjectingFileCalls replaces the system's calls
 * where a failure, a foreign user or a kill at an exact point is needed.
 */
#include "VeskCore/signed-profiles/SignedProfileCatalogStorage.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/signed-profiles/OperatorProfileImportWorkflow.hpp"
#include "VeskCore/signed-profiles/testing/ProfileStoreTestSupport.hpp"

namespace vesk {
namespace {

using Error = SignedProfileCatalogStorageError;
using testing::FaultInjectingFileCalls;
using testing::localNetworksDocument;
using testing::readFile;
using testing::standardCapabilities;
using testing::writeFile;
namespace Storage = SignedProfileCatalogStorage;

class SignedProfileCatalogStorageTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on the root.
    void SetUp() override { ASSERT_TRUE(Storage::prepareRoot(root).ok()); }

    std::string catalogPath() const { return root + "/" + std::string(Storage::filename); }

    SignedProfileCatalog catalogOf(std::vector<VerifiedSignedProfile> profiles) {
        auto catalog = SignedProfileCatalog::fromEntries(std::move(profiles));
        EXPECT_TRUE(catalog.ok());
        return catalog.value();
    }
    // beta-lab is passed first, but the catalog sorts by identifier, so a saved file holds
    // alpha-lab version 2 before beta-lab version 1. Some tests call this twice and compare the
    // results, which needs the publishers to produce equal profiles each time.
    SignedProfileCatalog twoProfiles() {
        return catalogOf({publishers.verifiedTrusted(localNetworksDocument("beta-lab", 1)),
                          publishers.verifiedTrusted(localNetworksDocument("alpha-lab", 2))});
    }
    // The trust store and capabilities stay fixed, so passing another date changes nothing but the
    // time of verification.
    SignedProfileCatalog load(Date now = testing::fixtureNow()) {
        return Storage::load(root, publishers.context().store, standardCapabilities(), standardCapabilities(), now);
    }
    // Nothing is returned when the catalog loaded, so comparing with an expected error also fails
    // if the load wrongly succeeds.
    std::optional<Error> loadError(const std::string& at) {
        return Storage::load(at, publishers.context().store, standardCapabilities(), standardCapabilities(),
                             testing::fixtureNow())
            .unavailableReason();
    }
    // An envelope text holding `profiles` under the usual schema.
    std::string envelope(const std::vector<Bytes>& profiles) {
        std::string list;
        // Only the first item goes without a leading comma. Base64 has no character that JSON must
        // escape, so the text can stand between quotes as it is.
        for (const Bytes& bytes : profiles) list += (list.empty() ? "\"" : ",\"") + base64::encode(bytes.span()) + "\"";
        // Key order and the lack of spaces match what a save writes, so the result can be compared
        // with a saved file byte for byte.
        return R"({"profiles":[)" + list + R"(],"schema":"vesk.signed-profile-catalog.v1","schema_version":1})";
    }

    testing::ScratchDirectory scratch;
    // Built from `scratch`, so it must stay declared after it: members are initialised in
    // declaration order.
    std::string root = scratch / "VESK Davurero Profiles";
    testing::TestPublishers publishers;
};

TEST_F(SignedProfileCatalogStorageTest, SavesAndLoadsTheCatalogInItsEnvelope) {
    EXPECT_EQ(testing::modeOf(root), 0700u);
    // SetUp made the directory but no file, so this is the load of a missing file.
    const SignedProfileCatalog empty = load();
    EXPECT_TRUE(empty.isAvailable());
    EXPECT_EQ(empty, SignedProfileCatalog());

    ASSERT_TRUE(Storage::save(SignedProfileCatalog(), root).ok());
    EXPECT_EQ(readFile(catalogPath()),
              R"({"profiles":[],"schema":"vesk.signed-profile-catalog.v1","schema_version":1})");
    // The mode matters to the next load, which refuses a catalog file that others can read.
    EXPECT_EQ(testing::modeOf(catalogPath()), 0600u);

    const SignedProfileCatalog catalog = twoProfiles();
    ASSERT_TRUE(Storage::save(catalog, root).ok());
    // Profiles in records() order, each the canonical signed bytes in base64.
    std::vector<Bytes> expected;
    for (const VerifiedSignedProfile& profile : catalog.records())
        expected.push_back(SignedProfilePack::canonicalData(profile.document));
    EXPECT_EQ(readFile(catalogPath()), envelope(expected));
    EXPECT_EQ(load(), catalog);
    EXPECT_TRUE(testing::temporaryNamesIn(root).empty());
}

TEST_F(SignedProfileCatalogStorageTest, PreparesOnlyOneLevelAndAcceptsAnExistingRoot) {
    EXPECT_TRUE(Storage::prepareRoot(root).ok());
    EXPECT_EQ(testing::modeOf(root), 0700u);
    // Two levels are missing, so creating the last one fails. prepareRoot stops there with
    // writeFailed and does not get as far as the root check that would say rootMissing.
    auto missingParent = Storage::prepareRoot(scratch / "absent/VESK Davurero Profiles");
    ASSERT_FALSE(missingParent.ok());
    EXPECT_EQ(missingParent.error(), Error::writeFailed);
}

TEST_F(SignedProfileCatalogStorageTest, RefusesUnsafeRoots) {
    const std::string absent = scratch / "absent";
    // The umask can take bits away from the mode given to mkdir, so chmod sets 0755 regardless of
    // the environment.
    const std::string open = scratch / "open";
    ::mkdir(open.c_str(), 0755);
    ::chmod(open.c_str(), 0755);
    // Leads to the valid root, so the link itself is the only thing wrong with this path.
    const std::string link = scratch / "link";
    ::symlink(root.c_str(), link.c_str());
    const std::string file = scratch / "file";
    writeFile(file, "x");

    struct Case {
        std::string path;
        Error expected;
    };
    for (const Case& c : {Case{absent, Error::rootMissing}, Case{open, Error::rootInsecurePermissions},
                          Case{link, Error::rootSymlink}, Case{file, Error::rootNotDirectory}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(loadError(c.path), c.expected);
        // The empty catalog is available, so the save gets past its first check and the error must
        // come from the root.
        auto saved = Storage::save(SignedProfileCatalog(), c.path);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), c.expected);
    }
    EXPECT_FALSE(testing::exists(absent));  // loading and saving never create the root

    // A root of another user is refused like one with loose permissions.
    FaultInjectingFileCalls otherUser;
    // One above the real id cannot be the user who made the root, so the ownership check fails
    // without a second account.
    otherUser.pretendUserID(::getuid() + 1);
    auto prepared = Storage::prepareRoot(root, otherUser);
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.error(), Error::rootInsecurePermissions);
}

TEST_F(SignedProfileCatalogStorageTest, RefusesUnsafeCatalogFilesOnLoadAndSave) {
    // A valid envelope, so following the link would load without error; only refusing the link
    // itself gives catalogSymlink.
    const std::string target = scratch / "elsewhere.json";
    writeFile(target, envelope({}));

    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
        Error expected;
    };
    const std::vector<Case> cases{
        {"symbolic link", [&](const std::string& p) { ::symlink(target.c_str(), p.c_str()); }, Error::catalogSymlink},
        {"readable by others", [&](const std::string& p) { writeFile(p, envelope({}), 0644); },
         Error::catalogInsecurePermissions},
        {"directory", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, Error::catalogNotRegular},
        // A FIFO would block a plain open for ever, waiting for a writer.
        {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, Error::catalogNotRegular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused load or save leaves the previous case's object in place. remove_all clears a
        // file, link, FIFO or directory alike, and removes a link without touching its target.
        std::filesystem::remove_all(catalogPath());
        c.plant(catalogPath());
        ::alarm(20);  // a hang ends the test run instead of stalling it
        EXPECT_EQ(loadError(root), c.expected);
        // A rename would replace a link or FIFO without complaint, so the save has to look at the
        // existing object itself and not rely on the rename to fail.
        auto saved = Storage::save(twoProfiles(), root);
        ::alarm(0);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), c.expected);
        EXPECT_TRUE(testing::temporaryNamesIn(root).empty());
    }
    // Shows that neither the load nor the save wrote through the link.
    EXPECT_EQ(readFile(target), envelope({}));

}

TEST_F(SignedProfileCatalogStorageTest, RefusesACatalogFileOfAnotherUser) {
    if (::getuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    ASSERT_TRUE(Storage::save(SignedProfileCatalog(), root).ok());
    // A group of -1 leaves the group unchanged, and the mode stays 0600, so the owner is the only
    // fault. catalogInsecurePermissions thus stands for a wrong owner as well as a wrong mode.
    ASSERT_EQ(::chown(catalogPath().c_str(), ::getuid() + 1, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(loadError(root), Error::catalogInsecurePermissions);
    auto saved = Storage::save(SignedProfileCatalog(), root);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), Error::catalogInsecurePermissions);
}

TEST_F(SignedProfileCatalogStorageTest, RefusesMalformedEnvelopes) {
    const Bytes profile = publishers.trustedBytes(localNetworksDocument());
    const std::string valid = base64::encode(profile.span());
    struct Case {
        std::string text;
        Error expected;
    };
    // The expected code tells how far each text gets. The case with a line break is valid JSON, as
    // the escape becomes a real newline only after parsing, and the base64 decoder then refuses
    // it. The last two have valid envelopes: the repeated profile verifies twice and fails in
    // fromEntries, while "{}" decodes to two bytes that do not verify.
    const std::vector<Case> cases{
        {"not json", Error::corruptEnvelope},
        {"[]", Error::corruptEnvelope},
        {R"({"profiles":[],"schema":"vesk.signed-profile-catalog.v1","schema_version":1,"extra":1})",
         Error::corruptEnvelope},
        {R"({"schema":"vesk.signed-profile-catalog.v1","schema_version":1})", Error::corruptEnvelope},
        {R"({"profiles":"x","schema":"vesk.signed-profile-catalog.v1","schema_version":1})", Error::corruptEnvelope},
        {R"({"profiles":[1],"schema":"vesk.signed-profile-catalog.v1","schema_version":1})", Error::corruptEnvelope},
        {R"({"profiles":["not base64!"],"schema":"vesk.signed-profile-catalog.v1","schema_version":1})",
         Error::corruptEnvelope},
        {R"({"profiles":[")" + valid.substr(0, 8) + "\\n" + valid.substr(8) +
             R"("],"schema":"vesk.signed-profile-catalog.v1","schema_version":1})",
         Error::corruptEnvelope},
        {envelope({Bytes(SignedProfilePack::maximumInputBytes + 1, ' ')}), Error::corruptEnvelope},
        {R"({"profiles":[],"schema":"vesk.signed-profile-catalog.v1","schema_version":2})",
         Error::unsupportedEnvelope},
        {R"({"profiles":[],"schema":"vesk.signed-profile-catalog.v2","schema_version":1})",
         Error::unsupportedEnvelope},
        {R"({"profiles":[],"schema":"vesk.signed-profile-catalog.v1","schema_version":"1"})",
         Error::unsupportedEnvelope},
        {envelope({profile, profile}), Error::catalogInvalid},
        {envelope({Bytes::fromText("{}")}), Error::verificationFailed},
    };
    for (const Case& c : cases) {
        // Cut to 120 characters because one case holds a profile larger than maximumInputBytes.
        SCOPED_TRACE(c.text.substr(0, 120));
        writeFile(catalogPath(), c.text);
        EXPECT_EQ(loadError(root), c.expected);
    }
}

TEST_F(SignedProfileCatalogStorageTest, RefusesAnOversizedFileBeforeReadingIt) {
    writeFile(catalogPath(), "");
    // Grows the empty file to 16777217 bytes, one above the limit, without writing them out.
    ASSERT_EQ(::truncate(catalogPath().c_str(), Storage::maximumCatalogBytes + 1), 0);
    EXPECT_EQ(loadError(root), Error::corruptEnvelope);
}

TEST_F(SignedProfileCatalogStorageTest, AFailedLoadCanNeverBeSavedOverTheFile) {
    const SignedProfileCatalog stored = twoProfiles();
    ASSERT_TRUE(Storage::save(stored, root).ok());
    const std::string before = readFile(catalogPath());

    // One profile has expired; another time, its publisher left the manifest.
    const SignedProfileCatalog expired = load(testing::dateFrom("2031-01-01T00:00:00Z"));
    // Same file and same clock as a good load; only the trust store, here without any publisher,
    // differs.
    const SignedProfileCatalog keyless =
        Storage::load(root, ProfileTrustStore{}, standardCapabilities(), standardCapabilities(), testing::fixtureNow());
    for (const SignedProfileCatalog& failed : {expired, keyless}) {
        EXPECT_FALSE(failed.isAvailable());
        EXPECT_EQ(failed.unavailableReason(), Error::verificationFailed);
        EXPECT_TRUE(failed.records().empty());

        // A trusted import into the failed catalog still cannot reach the disk.
        const Bytes imported = publishers.trustedBytes(localNetworksDocument("gamma-lab", 1));
        const auto disposition = OperatorProfileImportWorkflow::evaluate(
            imported.span(), failed, publishers.context(), standardCapabilities(), standardCapabilities(),
            testing::fixtureNow());
        // The import itself is accepted, so the refusal of the save below can only come from the
        // state of the catalog it went into.
        ASSERT_EQ(disposition.kind(), OperatorProfileImportDisposition::Kind::trusted);
        // Importing into an unavailable catalog keeps it unavailable with its reason, which is why
        // the save answers with the error of the earlier load.
        auto saved = Storage::save(disposition.catalogImport()->catalog, root);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), Error::verificationFailed);
        EXPECT_EQ(readFile(catalogPath()), before);
    }
    // With the usual clock and trust store the untouched file loads in full again, so neither
    // failure cost any profile.
    EXPECT_EQ(load(), stored);
}

TEST_F(SignedProfileCatalogStorageTest, SyncsTheDirectoryAfterTheRename) {
    FaultInjectingFileCalls calls;
    ASSERT_TRUE(Storage::save(twoProfiles(), root, calls).ok());
    const auto& records = calls.records();
    auto rename = std::find_if(records.begin(), records.end(),
                               [](const auto& r) { return r.call == FileCall::renameat; });
    ASSERT_NE(rename, records.end());
    ASSERT_NE(rename + 1, records.end());
    // The very next call must be the sync. Without it a crash could undo the rename after the save
    // had reported success.
    EXPECT_EQ((rename + 1)->call, FileCall::fsync);
}

// Every call of a save over an existing catalog is made to fail in turn: the
// old file stays whole until the rename, and no temporary file is left.
TEST_F(SignedProfileCatalogStorageTest, EveryFailingCallLeavesTheOldFileAndNoTemporaryFile) {
    ASSERT_TRUE(Storage::save(SignedProfileCatalog(), root).ok());
    const std::string oldText = readFile(catalogPath());
    const SignedProfileCatalog next = twoProfiles();

    // A save without faults records the sequence of calls that the loop below walks by position.
    // That works because each round repeats the same save over an existing file.
    FaultInjectingFileCalls baseline;
    ASSERT_TRUE(Storage::save(next, root, baseline).ok());
    const std::string newText = readFile(catalogPath());
    const auto calls = baseline.records();
    // Counted from zero, while failCallNumber counts from one: if the rename were the fifth call,
    // this would be 4 and its ordinal 5.
    const auto renameIndex = std::find_if(calls.begin(), calls.end(),
                                          [](const auto& r) { return r.call == FileCall::renameat; }) -
                             calls.begin();

    for (std::size_t ordinal = 1; ordinal <= calls.size(); ++ordinal) {
        const FileCall failing = calls[ordinal - 1].call;
        SCOPED_TRACE(std::to_string(ordinal) + ": " + std::string(caseName(failing)));
        // Rounds that fail after the rename leave the new text behind, so the old one is put back
        // before each round.
        writeFile(catalogPath(), oldText);
        FaultInjectingFileCalls faulty;
        faulty.failCallNumber(ordinal);
        auto saved = Storage::save(next, root, faulty);
        // Without this, a round whose fault was not reached would look like a save that coped with
        // it.
        ASSERT_TRUE(faulty.injected());
        EXPECT_TRUE(testing::temporaryNamesIn(root).empty());

        const auto index = static_cast<std::ptrdiff_t>(ordinal - 1);
        // The rename itself is included, since a failed rename leaves the old file under its name.
        if (index <= renameIndex) {
            ASSERT_FALSE(saved.ok());
            EXPECT_EQ(readFile(catalogPath()), oldText);
        } else if (failing == FileCall::fsync) {
            // The rename is done but not yet durable: reported as a failure.
            ASSERT_FALSE(saved.ok());
            EXPECT_EQ(saved.error(), Error::writeFailed);
            EXPECT_EQ(readFile(catalogPath()), newText);
        } else {
            // Closing the read-only root descriptor loses nothing.
            EXPECT_EQ(failing, FileCall::close);
            // Only fsync and close are accepted after the rename; a different call added there
            // fails the check above until its outcome has been settled here.
            EXPECT_TRUE(saved.ok());
            EXPECT_EQ(readFile(catalogPath()), newText);
        }
    }
}

TEST_F(SignedProfileCatalogStorageTest, AFailedWriteLeavesNoTemporaryFile) {
    ASSERT_TRUE(Storage::save(SignedProfileCatalog(), root).ok());
    const std::string oldText = readFile(catalogPath());
    // Picks the failing call by kind instead of position. The first fsync comes before the rename,
    // so the old text survives here, unlike when the directory sync fails.
    for (const FileCall call : {FileCall::write, FileCall::fchmod, FileCall::fsync, FileCall::renameat}) {
        SCOPED_TRACE(caseName(call));
        FaultInjectingFileCalls faulty;
        faulty.failCall(call);
        auto saved = Storage::save(twoProfiles(), root, faulty);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), Error::writeFailed);
        EXPECT_EQ(readFile(catalogPath()), oldText);
        // The full listing also shows a leftover whose name temporaryNamesIn might not recognise.
        EXPECT_EQ(testing::namesIn(root), std::set<std::string>{std::string(Storage::filename)});
    }
}

// A profile changed after verification into signed bytes above the limit of
// a stored profile would make every later load unavailable: the save refuses
// it before writing, and the old catalog stays.
TEST_F(SignedProfileCatalogStorageTest, RefusesACatalogThatNoLoadCouldReadBack) {
    const SignedProfileCatalog before = twoProfiles();
    ASSERT_TRUE(Storage::save(before, root).ok());
    const std::string oldText = readFile(catalogPath());
    VerifiedSignedProfile grown = publishers.verifiedTrusted(localNetworksDocument("gamma-lab", 1));
    // The name alone takes up maximumInputBytes, so the document around it pushes the signed bytes
    // over the limit that decodeEnvelope sets for one profile.
    grown.document.displayName = std::string(SignedProfilePack::maximumInputBytes, 'g');
    std::vector<VerifiedSignedProfile> profiles = before.records();
    profiles.push_back(grown);
    // The key, gamma-lab version 1, is new to the catalog, so building it succeeds and the refusal
    // comes from the save.
    auto saved = Storage::save(catalogOf(profiles), root);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), Error::writeFailed);
    EXPECT_EQ(readFile(catalogPath()), oldText);
    EXPECT_TRUE(testing::temporaryNamesIn(root).empty());
    EXPECT_EQ(load(), before);
}

// A save killed between creating its temporary file and the rename leaves the
// temporary file; the next save removes it (by its prefix, and no other name).
TEST_F(SignedProfileCatalogStorageTest, TheNextSaveRemovesTheTemporaryFilesOfKilledSaves) {
    // SIGKILL cannot be caught and runs no destructors, so a real process is needed to leave
    // behind what a normal failure would clean up.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // If the kill does not happen, the child ends through _exit instead of going on with the
    // remaining tests, and the parent then finds that no signal ended it.
    if (child == 0) {
        FaultInjectingFileCalls calls;
        calls.beforeCall(FileCall::renameat, [] { ::raise(SIGKILL); });
        (void)Storage::save(twoProfiles(), root, calls);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Exactly one file shows that the kill fell between creating the temporary file and renaming
    // it.
    ASSERT_EQ(testing::temporaryNamesIn(root).size(), 1u);
    EXPECT_TRUE(testing::temporaryNamesIn(root).front().starts_with(".signed-profile-catalog-v1-"));
    // Looks like a temporary file but lacks "signed-" in its prefix, so a clean-up that matched
    // more loosely, say by ".tmp", would delete it.
    const std::string other = ".profile-catalog-v1-0B8F9F2E-6C8B-4E0E-9C6A-2D8C1F4A7E10.tmp";
    writeFile(root + "/" + other, "x");

    ASSERT_TRUE(Storage::save(twoProfiles(), root).ok());
    EXPECT_EQ(testing::namesIn(root), (std::set<std::string>{other, std::string(Storage::filename)}));
    // The stale file did not get in the way: the second save is complete and verifies.
    EXPECT_EQ(load(), twoProfiles());
}

}  // namespace
}  // namespace vesk
