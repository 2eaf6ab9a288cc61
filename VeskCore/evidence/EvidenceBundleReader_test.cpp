/*
 * Drives the reader against real directories on disk. A fixture builds a valid bundle, a case
 * spoils one or more things, and the error must be one exact code, so the tables fix both what is
 * refused and which refusal wins. Manifest edits go through readMutated and runCases; links,
 * FIFOs, devices and missing names are prepared by hand on a written bundle. Failures that are
 * hard to arrange on disk, a failing listing and a file growing between two status calls, are
 * staged through FileCalls.
 */
#include "VeskCore/evidence/EvidenceBundleReader.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "VeskCore/evidence/testing/EvidenceBundleFixture.hpp"
#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"

namespace vesk {
namespace {

using testing::EvidenceBundleFixture;
using testing::TemporaryDirectory;
using M = EvidenceBundleManifestError;
using R = EvidenceBundleReaderError;
using Mutation = std::function<void(EvidenceBundleFixture&)>;

struct Case {
    const char* name;
    Mutation mutate;
    EvidenceBundleReadError expected;
};

// Writes the fixture (after the mutation) into a fresh directory and reads it.
Result<VerifiedImportedEvidenceBundle, EvidenceBundleReadError> readMutated(const Mutation& mutate,
                                                                          FileCalls& calls = systemFileCalls()) {
    EvidenceBundleFixture fixture;
    mutate(fixture);
    TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    return EvidenceBundleReader::read(directory.path(), fixture.now(), calls);
}

// The key must exist and hold an array, as nothing is checked before the dereference. The
// reference points into the fixture, so edits through it reach the manifest that is written.
json::Array& array(EvidenceBundleFixture& f, std::string_view key) { return *f.find(key)->asArray(); }
json::Object& element(EvidenceBundleFixture& f, std::string_view key, std::size_t index) {
    return *array(f, key)[index].asObject();
}
// Replaces the value of an existing key and does nothing for an absent one. A misspelt key would
// leave the bundle valid, which the case then shows by failing in runCases.
void setMember(json::Object& object, std::string_view key, json::Value value) {
    for (auto& [k, v] : object)
        if (k == key) v = std::move(value);
}
json::Object& observedState(EvidenceBundleFixture& f) { return *f.find("observed_state")->asObject(); }

// ASSERT_FALSE returns from this function, so an accepted bundle ends the table there and error()
// is not asked of a success.
void runCases(std::span<const Case> cases) {
    for (const Case& c : cases) {
        auto result = readMutated(c.mutate);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }
}

TEST(EvidenceBundleReader, ReadsAValidBundle) {
    EvidenceBundleFixture fixture;
    TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    auto bundle = EvidenceBundleReader::read(directory.path(), fixture.now());
    ASSERT_TRUE(bundle.ok());
    const auto& manifest = bundle->manifest();
    EXPECT_EQ(bundle->provenance(), EvidenceBundleProvenance::importedUnattested);
    // Together with manifest.json these make the 20 files the reader demands.
    EXPECT_EQ(manifest.artifacts.size(), 14u);
    EXPECT_EQ(manifest.secondPassCommands.size(), 5u);
    // The fixture's collection ends 200 s before its now, inside the allowed age of 300 s.
    EXPECT_EQ(manifest.collectionEndedAt.secondsSinceReference, fixture.now().secondsSinceReference - 200);
    EXPECT_EQ(manifest.observedState, ObservedStateVector{});
}

TEST(EvidenceBundleReader, ManifestRulesDecideInOrder) {
    // Several cases carry two faults to fix which wins. Copying command 0 over command 1 also
    // loses a command, yet the duplicate is reported; a fifteenth artifact repeats a field and is
    // refused as a duplicate, not by count. setTimes takes offsets from now in seconds: start, end
    // of the first pass, start of the second, end. The pause is the third minus the second, so
    // -280.001 - (-290) gives 9.999 s, just under the minimum of 10. Four equal times are in order
    // and fail on their pause of 0 s.
    const Case cases[] = {
        {"schema suffix wins over everything", [](auto& f) {
             f.set("schema", "vesk.evidence-bundle-manifest.v2");
             f.set("read_only", false);
             f.set("collector_contract_hash", "x");
         }, M::unsupportedSchema},
        {"read only", [](auto& f) { f.set("read_only", false); }, M::readOnlyRequired},
        {"live mutation", [](auto& f) { f.set("live_mutation_authorized", true); }, M::liveMutationAuthorizationForbidden},
        {"uppercase contract hash", [](auto& f) { f.set("collector_contract_hash", std::string(64, 'A')); },
         M::invalidCollectorContractHash},
        {"other contract hash", [](auto& f) { f.set("collector_contract_hash", std::string(64, 'a')); },
         M::collectorContractHashMismatch},
        {"short state hash", [](auto& f) { f.set("observed_state_hash", std::string(63, 'a')); },
         M::invalidObservedStateHash},
        {"state edited after hashing", [](auto& f) { setMember(observedState(f), "natEnabled", true); },
         M::observedStateHashMismatch},
        {"artifact name with a slash", [](auto& f) { setMember(element(f, "artifacts", 0), "relative_filename", "a/b"); },
         M::invalidArtifactFilename},
        {"artifact name of another field",
         [](auto& f) { setMember(element(f, "artifacts", 0), "relative_filename", "route_table.txt"); },
         M::unexpectedArtifactFilename},
        {"artifact hash uppercase", [](auto& f) { setMember(element(f, "artifacts", 0), "sha256", std::string(64, 'F')); },
         M::invalidArtifactHash},
        {"fifteen artifacts", [](auto& f) { array(f, "artifacts").push_back(array(f, "artifacts")[3]); },
         M::duplicateEvidenceField},
        {"thirteen artifacts", [](auto& f) { array(f, "artifacts").pop_back(); }, M::missingEvidenceField},
        {"identifier with a final line feed",
         [](auto& f) { setMember(element(f, "second_pass_commands", 2), "command_id", "routes\n"); },
         M::invalidSecondPassCommandID},
        {"second-pass name with dots",
         [](auto& f) { setMember(element(f, "second_pass_commands", 2), "relative_filename", "..routes"); },
         M::invalidSecondPassFilename},
        {"second-pass name of another command",
         [](auto& f) { setMember(element(f, "second_pass_commands", 2), "relative_filename", "second-pass-pf-states.txt"); },
         M::unexpectedSecondPassFilename},
        {"second-pass hash short", [](auto& f) { setMember(element(f, "second_pass_commands", 2), "sha256", "ab"); },
         M::invalidSecondPassHash},
        {"command twice", [](auto& f) { array(f, "second_pass_commands")[1] = array(f, "second_pass_commands")[0]; },
         M::duplicateSecondPassCommand},
        {"unknown command beats missing one", [](auto& f) {
             // Renaming this entry adds an unknown command and takes a known one away, and the
             // unknown one is reported. The new filename passes make because the identifier has no
             // expected filename to compare with.
             setMember(element(f, "second_pass_commands", 2), "command_id", "arp-table");
             setMember(element(f, "second_pass_commands", 2), "relative_filename", "second-pass-arp-table.txt");
         }, M::unexpectedSecondPassCommand},
        {"four commands", [](auto& f) { array(f, "second_pass_commands").pop_back(); }, M::missingSecondPassCommand},
        {"times out of order", [](auto& f) { f.setTimes(-320, -230, -290, -200); }, M::invalidCollectionTimeline},
        {"all four times equal", [](auto& f) { f.setTimes(-200, -200, -200, -200); }, M::invalidSecondPassInterval},
        {"pause 9.999 s", [](auto& f) { f.setTimes(-320, -290, -280.001, -200); }, M::invalidSecondPassInterval},
        {"pause 120.001 s", [](auto& f) { f.setTimes(-420, -410, -289.999, -200); }, M::invalidSecondPassInterval},
        {"ended 300.001 s ago", [](auto& f) { f.setTimes(-420, -390, -330, -300.001); }, M::evidenceStale},
        {"ends 1 s from now", [](auto& f) { f.setTimes(-120, -90, -30, 1); }, M::collectionEndInFuture},
    };
    runCases(cases);
}

TEST(EvidenceBundleReader, TimeBoundariesPass) {
    // Both ends of the ranges are inclusive: a pause of -280 - (-290) = 10 s or -290 - (-410) =
    // 120 s, and an age of 0 s or 300 s. The table above refuses values 0.001 s beyond three of
    // them.
    const Mutation cases[] = {
        [](auto& f) { f.setTimes(-320, -290, -280, -200); },  // pause 10 s
        [](auto& f) { f.setTimes(-420, -410, -290, -200); },  // pause 120 s
        [](auto& f) { f.setTimes(-120, -90, -30, 0); },       // age 0
        [](auto& f) { f.setTimes(-420, -390, -330, -300); },  // age 300 s
        [](auto& f) {  // a fraction and "Z", and a numeric offset of plus three hours
            f.set("collection_started_at", "2026-03-01T11:54:40.250Z");
            // 14:55:10+03:00 is 11:55:10 UTC, 29.75 s after the start set above; with the offset
            // ignored the pass would complete three hours later.
            f.set("first_pass_completed_at", "2026-03-01T14:55:10+03:00");
        },
    };
    for (const auto& mutate : cases) EXPECT_TRUE(readMutated(mutate).ok());
}

TEST(EvidenceBundleReader, ManifestDocumentIsDecodedStrictly) {
    // These faults end decoding before validate runs. That matters for the edits to
    // observed_state, which leave observed_state_hash out of date: the decoder's code is seen
    // rather than observedStateHashMismatch.
    const Case cases[] = {
        {"extra key", [](auto& f) { f.set("signature", "x"); }, R::unknownField},
        {"no observed_state_hash", [](auto& f) { f.remove("observed_state_hash"); }, R::missingField},
        {"read_only as a string", [](auto& f) { f.set("read_only", "true"); }, R::invalidFieldType},
        {"artifacts not a list", [](auto& f) { f.set("artifacts", json::Object{}); }, R::invalidFieldType},
        {"artifact extra key", [](auto& f) { element(f, "artifacts", 0).emplace_back("size", std::int64_t{1}); }, R::unknownField},
        {"unknown evidence field", [](auto& f) { setMember(element(f, "artifacts", 0), "field", "pf_nope"); },
         R::invalidEvidenceField},
        {"provenance attested", [](auto& f) { f.set("provenance", "attested"); }, R::invalidProvenance},
        {"provenance a number", [](auto& f) { f.set("provenance", std::int64_t{1}); }, R::invalidFieldType},
        {"date without a zone", [](auto& f) { f.set("collection_ended_at", "2026-03-01T11:56:40"); }, R::invalidDate},
        {"observed state without the lease flag",
         [](auto& f) { std::erase_if(observedState(f), [](auto& m) { return m.first == "helperLeaseExpired"; }); },
         R::missingField},
        {"flag as a number", [](auto& f) { setMember(observedState(f), "natEnabled", std::int64_t{0}); },
         R::invalidFieldType},
        {"anchor not a string",
         [](auto& f) { setMember(observedState(f), "unattributedAnchors", json::Array{std::int64_t{1}}); },
         R::invalidFieldType},
        {"129 anchors", [](auto& f) {
             // The anchors are short, distinct and printable, so their number, one above the limit
             // of 128, is the sole fault.
             json::Array anchors;
             for (int i = 0; i < 129; ++i) anchors.push_back("anchor-" + std::to_string(i));
             setMember(observedState(f), "accountedExternalAnchors", std::move(anchors));
         }, R::invalidObservedStateAnchor},
        {"empty anchor", [](auto& f) { setMember(observedState(f), "unattributedAnchors", json::Array{""}); },
         R::invalidObservedStateAnchor},
        {"257-byte anchor",
         [](auto& f) { setMember(observedState(f), "unattributedAnchors", json::Array{std::string(257, 'a')}); },
         R::invalidObservedStateAnchor},
        {"anchor with a tab", [](auto& f) { setMember(observedState(f), "unattributedAnchors", json::Array{"a\tb"}); },
         R::invalidObservedStateAnchor},
        {"anchor with a format character",
         [](auto& f) { setMember(observedState(f), "unattributedAnchors", json::Array{"a\xe2\x80\x8b"}); },
         R::invalidObservedStateAnchor},
        {"repeated anchor", [](auto& f) { setMember(observedState(f), "unattributedAnchors", json::Array{"a", "a"}); },
         R::duplicateObservedStateAnchor},
    };
    runCases(cases);
}

TEST(EvidenceBundleReader, AnchorListsAtTheLimitPass) {
    // The state goes into the fixture's constructor, not in as a later edit, so that the recorded
    // state hash agrees with it.
    ObservedStateVector state;
    for (int i = 0; i < 128; ++i) state.unattributedAnchors.push_back("com.example/" + std::to_string(i));
    state.accountedExternalAnchors = {std::string(256, 'x')};
    EvidenceBundleFixture fixture(state);
    TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    auto bundle = EvidenceBundleReader::read(directory.path(), fixture.now());
    ASSERT_TRUE(bundle.ok());
    EXPECT_EQ(bundle->manifest().observedState, state);
}

TEST(EvidenceBundleReader, StrictReaderRefusesARepeatedKey) {
    EvidenceBundleFixture fixture;
    TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    std::string text = fixture.manifestText();
    // Position 1 is just behind the opening brace, so the document now holds schema twice. The
    // strict decoder refuses it before exactMapping runs, hence its own duplicateMappingKey and
    // not the reader's duplicateField.
    text.insert(1, "\"schema\":\"x\",");
    EvidenceBundleFixture::writeFile(directory.file("manifest.json"), text);
    EXPECT_EQ(EvidenceBundleReader::read(directory.path(), fixture.now()).error(),
              EvidenceBundleReadError(ProfilePackSourceError::duplicateMappingKey));
}

TEST(EvidenceBundleReader, FileHashesAreCheckedAfterTheManifest) {
    // Editing files() leaves the hashes recorded in the manifest as they were. An emptied file is
    // still present and regular, so the hash alone gives it away.
    const Case cases[] = {
        {"captured file edited", [](auto& f) { f.files()["route_table.txt"] += "x"; }, R::artifactHashMismatch},
        {"second-pass file edited", [](auto& f) { f.files()["second-pass-routes.txt"] = ""; }, R::artifactHashMismatch},
        {"manifest error wins over a hash mismatch", [](auto& f) {
             f.files()["route_table.txt"] += "x";
             f.set("read_only", false);
         }, M::readOnlyRequired},
    };
    runCases(cases);
}

// A bundle directory prepared by hand, for the cases that are not a manifest edit.
struct DirectoryCase {
    const char* name;
    std::function<void(const std::string& bundle)> prepare;
    EvidenceBundleReadError expected;
};

// Counts the entries of /proc/self/fd, which exists on Linux. The iterator's own descriptor is
// included each time, so the number is useful for comparing two calls and not as an absolute.
std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(EvidenceBundleReader, RefusesUnexpectedEntriesWithoutBlockingOrWriting) {
    namespace fs = std::filesystem;
    const DirectoryCase cases[] = {
        {"hidden file", [](const std::string& b) { EvidenceBundleFixture::writeFile(b + "/.DS_Store", ""); },
         R::unexpectedPath},
        {"nineteen files", [](const std::string& b) { fs::remove(b + "/dns_configuration.txt"); }, R::unexpectedPath},
        {"route table a link", [](const std::string& b) {
             // The real file moves one level up and the link leads to it, so name and content
             // would pass; the link itself is refused.
             fs::rename(b + "/route_table.txt", b + "/../route_table.txt");
             fs::create_symlink(b + "/../route_table.txt", b + "/route_table.txt");
         }, R::fileSymlink},
        {"route table a directory", [](const std::string& b) {
             fs::remove(b + "/route_table.txt");
             fs::create_directory(b + "/route_table.txt");
         }, R::fileNotRegular},
        {"route table a FIFO", [](const std::string& b) {
             fs::remove(b + "/route_table.txt");
             // Opening a FIFO for reading normally waits for a writer, so a reader that lost its
             // nonblocking open would hang here. A failed ASSERT leaves just this lambda, not the
             // test.
             ASSERT_EQ(::mkfifo((b + "/route_table.txt").c_str(), 0600), 0);
         }, R::fileNotRegular},
        {"route table a device", [](const std::string& b) {
             fs::remove(b + "/route_table.txt");
             ASSERT_EQ(::mknod((b + "/route_table.txt").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
         }, R::fileNotRegular},
        {"the first bad name decides", [](const std::string& b) {
             // Three files are bad. In byte order bridge_and_interface_inventory.txt comes before
             // manifest.json and pf_info.txt, so its link decides.
             fs::remove(b + "/pf_info.txt");
             fs::create_directory(b + "/pf_info.txt");
             EvidenceBundleFixture::writeFile(b + "/manifest.json", "not json");
             fs::remove(b + "/bridge_and_interface_inventory.txt");
             fs::create_symlink("/etc/hostname", b + "/bridge_and_interface_inventory.txt");
         }, R::fileSymlink},
        {"a read failure beats a manifest error", [](const std::string& b) {
             // pf_info.txt sorts after the broken manifest.json, yet its failure is reported,
             // because parsing starts once the last file has been read.
             fs::remove(b + "/pf_info.txt");
             ASSERT_EQ(::mkfifo((b + "/pf_info.txt").c_str(), 0600), 0);
             EvidenceBundleFixture::writeFile(b + "/manifest.json", "not json");
         }, R::fileNotRegular},
        {"one file above the limit", [](const std::string& b) {
             EvidenceBundleFixture::writeFile(b + "/hardware_ports.txt", std::string(262145, 'x'));
         }, R::fileTooLarge},
    };
    for (const DirectoryCase& c : cases) {
        TemporaryDirectory parent;
        // The bundle sits inside the temporary directory, so there is room beside it for the moved
        // route table, and the listings before and after cover that level.
        const std::string bundle = parent.file("bundle");
        fs::create_directory(bundle);
        EvidenceBundleFixture fixture;
        fixture.writeTo(bundle);
        c.prepare(bundle);
        std::set<std::string> before;
        for (const auto& entry : fs::directory_iterator(parent.path())) before.insert(entry.path().string());
        // Counted after prepare and right before the read, so a difference comes from the reader.
        // The comparison precedes the ASSERT, so a leak is reported even when the result is wrong
        // too.
        const std::size_t descriptors = openDescriptorCount();
        auto result = EvidenceBundleReader::read(bundle, fixture.now());
        EXPECT_EQ(openDescriptorCount(), descriptors) << c.name;
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
        std::set<std::string> after;
        for (const auto& entry : fs::directory_iterator(parent.path())) after.insert(entry.path().string());
        EXPECT_EQ(before, after) << c.name;
    }
}

TEST(EvidenceBundleReader, RefusesABadBundlePath) {
    namespace fs = std::filesystem;
    TemporaryDirectory parent;
    EvidenceBundleFixture fixture;
    fs::create_directory(parent.file("bundle"));
    fixture.writeTo(parent.file("bundle"));
    fs::create_directory_symlink(parent.file("bundle"), parent.file("link"));
    EvidenceBundleFixture::writeFile(parent.file("plain"), "");
    // plain/bundle runs through a regular file, which gives ENOTDIR where absent/bundle gives
    // ENOENT; that is why the two differ in code.
    const std::pair<std::string, EvidenceBundleReaderError> cases[] = {
        {parent.file("link"), R::directorySymlink},
        {parent.file("plain"), R::directoryNotDirectory},
        {parent.file("plain/bundle"), R::directoryNotDirectory},
        {parent.file("absent/bundle"), R::directoryMissing},
        {parent.file("absent"), R::directoryMissing},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(EvidenceBundleReader::read(path, fixture.now()).error(), EvidenceBundleReadError(expected)) << path;
}

TEST(EvidenceBundleReader, FilesAtTheSizeLimitsPass) {
    // Twenty files of 262,144 bytes: 5,242,880 bytes in all, the aggregate
    // limit exactly (no bundle of twenty capped files can exceed it).
    EvidenceBundleFixture fixture;
    for (auto& [name, content] : fixture.files()) content = std::string(262144, 'x');
    // Without this the new contents would fail with artifactHashMismatch. It also has to come
    // before manifestText, which must carry the new hashes.
    fixture.rehashFiles();
    std::string manifest = fixture.manifestText();
    ASSERT_LT(manifest.size(), 262144u);
    // JSON allows white space after the document, so padding reaches the limit without changing
    // the meaning. The assertion above keeps the unsigned subtraction from wrapping.
    manifest.append(262144 - manifest.size(), ' ');
    TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    EvidenceBundleFixture::writeFile(directory.file("manifest.json"), manifest);
    EXPECT_TRUE(EvidenceBundleReader::read(directory.path(), fixture.now()).ok());
}

TEST(EvidenceBundleReader, AFileGrownWhileReadIsRefused) {
    EvidenceBundleFixture fixture;
    TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    // readRegularFile hands calls to the second status check but not to BoundedFileReader, so the
    // opens and reads of bundle files are not counted among the calls.
    testing::FaultInjectingFileCalls calls;
    // The directory's own status is the first fstat; the first file in name
    // order is checked again by the second.
    calls.beforeCall(FileCall::fstat, [&] {
        // By now the file's bytes have been read, so just the comparison with the status from
        // opening can reveal the change.
        EvidenceBundleFixture::writeFile(directory.file("bridge_and_interface_inventory.txt"), "grown\ngrown\n");
    }, 2);
    EXPECT_EQ(EvidenceBundleReader::read(directory.path(), fixture.now(), calls).error(),
              EvidenceBundleReadError(R::fileChangedDuringRead));
}

TEST(EvidenceBundleReader, AFailingListingIsADirectoryReadFailure) {
    testing::FaultInjectingFileCalls calls;
    // The bundle itself is valid and its directory opens; the error comes from the listing alone.
    calls.failCall(FileCall::listDirectory);
    EXPECT_EQ(readMutated([](auto&) {}, calls).error(), EvidenceBundleReadError(R::directoryReadFailed));
}

}  // namespace
}  // namespace vesk
