/*
 * Runs saves and loads of the custom-profile catalog against real temporary directories and checks
 * both the result codes and what is left on disk. Results, storage and construction errors alike,
 * are turned into short texts, so tables can pair a prepared directory or file with the code it
 * must give. Where a failure or a moment inside a save matters, an injecting set of file calls
 * replaces the system's: it makes a chosen call fail or runs a hook just before one. Two tests
 * fork a child and kill it, since only a dead process leaves its cleanup undone.
 */
#include "VeskCore/policy/ProfileCatalogStorage.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskCore/policy/testing/ProfilePackFixtures.hpp"

namespace vesk {
namespace {

using Storage = ProfileCatalogStorage;
using testing::validatedPack;

// An owned string, so that it can be joined to paths with plus and compared with directory
// listings.
const std::string catalogName(Storage::filename);

// The identifier goes into both the record's key and the profile. Since a save leaves built-ins
// out, a test that expects an equal catalog back must pass the same built-ins to the load.
BuiltInProfileRecord builtIn(const std::string& id) {
    return BuiltInProfileRecord{{id, 1}, std::string(64, '0'), ForensicProfile{id, "Built-in", DefaultAction::deny, {}}};
}

// An owner-only catalog directory.
struct Root {
    // Must stay declared before path: members are initialized in declaration order, and path is
    // computed from base.
    testing::TemporaryDirectory base;
    std::string path = base.file("catalog");
    Root() { ::mkdir(path.c_str(), 0700); }
    std::string file() const { return path + "/" + catalogName; }
    // The stream is a temporary that is flushed and closed at the end of its statement, so the
    // content is complete before the mode is changed. Setting the mode explicitly gives exactly
    // the bits asked for, whatever the process's umask made of the new file.
    void write(const std::string& content, mode_t mode = 0600) const {
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << content;
        ::chmod(file().c_str(), mode);
    }
    // Gives the raw bytes, without newline translation. A file that can't be opened reads as an
    // empty text.
    std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // Lists hidden entries too, so a leftover temporary file shows up. Sorted because directory
    // iteration has no defined order, which lets tests compare whole lists.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path)) found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }
};

// Wraps already comma-joined profile objects in the exact bytes a save produces: compact, with
// keys in sorted order. An empty argument gives an empty list.
std::string envelope(const std::string& profiles) {
    return R"({"profiles":[)" + profiles + R"(],"schema":"vesk.profile-catalog.v1","schema_version":1})";
}

// Visits whichever of the two error enums the variant holds, so one expected-text column can name
// a storage error such as "corrupt_envelope" or a construction error such as
// "duplicate_custom_key".
std::string code(const Result<ProfileCatalog, ProfileCatalogLoadError>& result) {
    if (result.ok()) return "loaded";
    return std::visit([](auto error) { return std::string(rawValue(error)); }, result.error());
}

std::string code(const Result<void, ProfileCatalogStorageError>& result) {
    return result.ok() ? "saved" : std::string(rawValue(result.error()));
}

// Version 10 is given before version 9 on purpose. The saved order must be 9, 10, which neither
// the input order nor a comparison of the versions as text would give.
ProfileCatalog sampleCatalog() {
    return ProfileCatalog::make({builtIn("a")},
                                {validatedPack("b", 10), validatedPack("b", 9), validatedPack("c", 1, "Other", true)})
        .value();
}

// Checks the round trip first, then the exact bytes, the mode and the directory listing, so a
// change of the stored format fails here even if load and save still agree with each other.
TEST(ProfileCatalogStorage, SavesCustomsCompactSortedAndOwnerOnlyAndLoadsThemBackEqual) {
    Root root;
    const ProfileCatalog catalog = sampleCatalog();
    ASSERT_EQ(code(Storage::save(catalog, root.path)), "saved");
    auto loaded = Storage::load(root.path, {builtIn("a")});
    ASSERT_EQ(code(loaded), "loaded");
    EXPECT_EQ(*loaded, catalog);

    const std::string file = root.read();
    // Packs come out by identifier and then by version as a number: b 9, b 10, c 1.
    EXPECT_EQ(file, envelope(Storage::storedProfileText(validatedPack("b", 9)) + "," +
                             Storage::storedProfileText(validatedPack("b", 10)) + "," +
                             Storage::storedProfileText(validatedPack("c", 1, "Other", true))));
    EXPECT_EQ(file.find("\"a\""), std::string::npos);  // no built-in
    // The two searches agree only if no newline comes before the first blank.
    EXPECT_EQ(file.find_first_of("\n "), file.find(' '));  // blanks only inside texts
    struct stat status {};
    ASSERT_EQ(::stat(root.file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(root.names(), (std::vector<std::string>{catalogName}));

    // A stored profile carries every key of the pack form, sorted, and only the one provenance key.
    const std::string stored = Storage::storedProfileText(validatedPack("b", 9));
    // Sorted keys put "author" first when the pack has one; a pack with "source" instead starts at
    // "created_at", as the lines below check on the third pack.
    EXPECT_TRUE(stored.starts_with(R"({"author":"Lab Owner","created_at":"2026-01-02T02:04:05Z","default_action":"deny")"))
        << stored;
    EXPECT_EQ(stored.find("\"source\""), std::string::npos);
    EXPECT_NE(file.find(R"({"created_at":"2026-01-02T02:04:05Z")"), std::string::npos);
    // The closing brace makes this match the pack of version 1 alone: version 10 would continue
    // with a zero. So the source text is shown to belong to pack c.
    EXPECT_NE(file.find(R"(,"source":"Lab Owner","version":1})"), std::string::npos);
    // Sorting applies inside nested objects as well: "allow_cname_chain" comes before "max_depth".
    EXPECT_NE(stored.find(R"("cname_policy":{"allow_cname_chain":true,"max_depth":4},"direction":"outbound")"), std::string::npos);
    EXPECT_NE(stored.find(R"("ttl_policy":{"allow_overlap_seconds":60,"max_ttl_seconds":300,"refresh_before_expiry_seconds":30})"),
              std::string::npos);

    // With no customs the file holds an empty list.
    ASSERT_EQ(code(Storage::save(ProfileCatalog::make({builtIn("a")}, {}).value(), root.path)), "saved");
    // Saving a catalog without customs replaces the three packs of the earlier save; it neither
    // keeps them nor deletes the file.
    EXPECT_EQ(root.read(), envelope(""));
}

// Load and save must refuse a bad root with the same code, so each case runs both on the same
// path.
TEST(ProfileCatalogStorage, RefusesRootsThatAreNotTheUsersOwnDirectory) {
    struct Case {
        std::string name;
        std::function<std::string(Root&)> prepare;  // returns the path to use
        std::string expected;
    };
    // Mode 0500 is refused although it is stricter than 0700, so being closed to others isn't
    // enough. The link case points at a directory that would pass by itself, which shows that the
    // link is what is refused. Giving a directory to another owner needs the privilege to do so;
    // without it the expectation inside that case fails.
    const std::vector<Case> cases = {
        {"missing", [](Root& r) { return r.path + "-missing"; }, "root_missing"},
        {"mode 0755", [](Root& r) { ::chmod(r.path.c_str(), 0755); return r.path; }, "root_insecure_permissions"},
        {"mode 0500", [](Root& r) { ::chmod(r.path.c_str(), 0500); return r.path; }, "root_insecure_permissions"},
        {"another owner", [](Root& r) { EXPECT_EQ(::chown(r.path.c_str(), 65534, 65534), 0); return r.path; },
         "root_insecure_permissions"},
        {"symlink to a good directory", [](Root& r) { ::symlink(r.path.c_str(), (r.path + "-link").c_str()); return r.path + "-link"; },
         "root_symlink"},
        {"regular file", [](Root& r) { ::rmdir(r.path.c_str()); std::ofstream(r.path) << "x"; return r.path; },
         "root_not_directory"},
    };
    for (const Case& c : cases) {
        // A new root for each case, because preparing one changes its mode or owner or removes it.
        Root root;
        const std::string path = c.prepare(root);
        EXPECT_EQ(code(Storage::load(path, {})), c.expected) << c.name;
        EXPECT_EQ(code(Storage::save(sampleCatalog(), path)), c.expected) << c.name;
    }
}

// Goes from the file itself, through the envelope around the list, to single profiles and the
// rules of the whole catalog; each layer has its own code.
TEST(ProfileCatalogStorage, LoadRefusesEachBadFileWithItsCode) {
    const std::string good = Storage::storedProfileText(validatedPack("b", 1));
    // Replaces the first occurrence of a text in a good stored profile. The text must occur:
    // otherwise find gives npos and replace throws.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string name;
        std::function<void(Root&)> prepare;
        std::string expected;
    };
    // Content that isn't a JSON object with a "profiles" array is corrupt; an object with other
    // keys or another schema or version is unsupported. The oversized file is a valid envelope
    // followed by blanks, so only its length is wrong. The edited port, 443 to 444, keeps the
    // profile well formed and is caught by the stated hash. The FIFO has no writer, so a load that
    // opened it in blocking mode would hang here.
    const std::vector<Case> cases = {
        {"no file", [](Root&) {}, "loaded"},
        {"an empty list", [](Root& r) { r.write(envelope("")); }, "loaded"},
        {"mode 0640", [&](Root& r) { r.write(envelope(good), 0640); }, "catalog_insecure_permissions"},
        {"another owner", [&](Root& r) { r.write(envelope(good)); EXPECT_EQ(::chown(r.file().c_str(), 65534, 65534), 0); },
         "catalog_insecure_permissions"},
        {"a symlink", [&](Root& r) { r.write(envelope(good)); ::rename(r.file().c_str(), (r.path + "/real").c_str());
                                      ::symlink("real", r.file().c_str()); }, "catalog_symlink"},
        {"a FIFO", [](Root& r) { ::mkfifo(r.file().c_str(), 0600); }, "catalog_not_regular"},
        {"a directory", [](Root& r) { ::mkdir(r.file().c_str(), 0700); }, "catalog_not_regular"},
        {"not JSON", [](Root& r) { r.write("profiles: []"); }, "corrupt_envelope"},
        {"an array", [](Root& r) { r.write("[]"); }, "corrupt_envelope"},
        {"profiles an object", [](Root& r) { r.write(R"({"profiles":{},"schema":"vesk.profile-catalog.v1","schema_version":1})"); },
         "corrupt_envelope"},
        {"above the reader's limit", [](Root& r) { r.write(envelope("") + std::string(Storage::maximumFileBytes, ' ')); },
         "corrupt_envelope"},
        {"an extra key", [](Root& r) { r.write(R"({"extra":1,"profiles":[],"schema":"vesk.profile-catalog.v1","schema_version":1})"); },
         "unsupported_envelope"},
        {"a missing key", [](Root& r) { r.write(R"({"profiles":[],"schema":"vesk.profile-catalog.v1"})"); }, "unsupported_envelope"},
        {"schema version as text", [](Root& r) { r.write(R"({"profiles":[],"schema":"vesk.profile-catalog.v1","schema_version":"1"})"); },
         "unsupported_envelope"},
        {"schema version 2", [](Root& r) { r.write(R"({"profiles":[],"schema":"vesk.profile-catalog.v1","schema_version":2})"); },
         "unsupported_envelope"},
        {"another schema", [](Root& r) { r.write(R"({"profiles":[],"schema":"vesk.profile-catalog.v2","schema_version":1})"); },
         "unsupported_envelope"},
        {"a port edited without a new hash", [&](Root& r) { r.write(envelope(edited("[80,443]", "[80,444]"))); },
         "profile_hash_mismatch"},
        {"an unknown key in a profile", [&](Root& r) { r.write(envelope(edited("{\"author\"", "{\"extra\":1,\"author\""))); },
         "semantic_validation_failed"},
        {"a profile that is not an object", [](Root& r) { r.write(envelope("1")); }, "semantic_validation_failed"},
        {"a built-in's identifier", [&](Root& r) { r.write(envelope(Storage::storedProfileText(validatedPack("a", 1)))); },
         "semantic_validation_failed"},
        {"one identifier and version twice", [&](Root& r) { r.write(envelope(good + "," + good)); }, "duplicate_custom_key"},
    };
    for (const Case& c : cases) {
        Root root;
        c.prepare(root);
        // The built-in "a" is needed for the case of a custom pack with a built-in's identifier;
        // the other custom packs use "b".
        EXPECT_EQ(code(Storage::load(root.path, {builtIn("a")})), c.expected) << c.name;
    }

    Root root;
    // The root is still empty here, so the construction rules apply to the built-ins even when
    // there is no file to read.
    EXPECT_EQ(code(Storage::load(root.path, {builtIn("a"), builtIn("a")})), "duplicate_builtin_identifier");
    // Without a stated hash the profile loads with the recomputed one.
    root.write(envelope(edited(",\"profile_hash\":\"" + validatedPack("b", 1).profileHash + "\"", "")));
    auto loaded = Storage::load(root.path, {});
    ASSERT_EQ(code(loaded), "loaded");
    // Leaving the hash out is accepted, unlike stating a wrong one, and the loaded pack carries
    // the same hash as the validated original.
    EXPECT_EQ(loaded->record("b", 1)->custom()->profileHash, validatedPack("b", 1).profileHash);
}

// The root holds no catalog file, so this pins the codes for the steps around the directory and
// for the start of a write.
TEST(ProfileCatalogStorage, FailingSystemCallsMapToReadAndWriteFailures) {
    struct Case {
        FileCall call;
        std::string expectedLoad;
        std::string expectedSave;
    };
    // A save whose lstat or fstat fails reports read_failed, not write_failed, and a failing open
    // of the root gives root_not_directory whatever the errno. With no file present a load still
    // succeeds when openat or fstatat is set to fail, while a save fails on either.
    const Case cases[] = {
        {FileCall::lstat, "read_failed", "read_failed"},
        {FileCall::open, "root_not_directory", "root_not_directory"},
        {FileCall::fstat, "read_failed", "read_failed"},
        {FileCall::openat, "loaded", "write_failed"},
        {FileCall::fstatat, "loaded", "write_failed"},
    };
    for (const Case& c : cases) {
        Root root;
        // Load and save get an injector each, so that the save meets a fault of its own whatever
        // the load did before it.
        testing::FaultInjectingFileCalls loadCalls, saveCalls;
        loadCalls.failCall(c.call, 1, EACCES);
        saveCalls.failCall(c.call, 1, EACCES);
        EXPECT_EQ(code(Storage::load(root.path, {}, loadCalls)), c.expectedLoad) << rawValue(c.call);
        EXPECT_EQ(code(Storage::save(sampleCatalog(), root.path, saveCalls)), c.expectedSave) << rawValue(c.call);
    }
}

// Tries a fault at call 1, then 2, and so on, each time on a new root. It needs no list of the
// calls a save makes, so calls added to save later are covered as well.
TEST(ProfileCatalogStorage, ASaveFailingAtAnyCallLeavesTheOldFileAndNoTemporaryFile) {
    const ProfileCatalog older = ProfileCatalog::make({}, {validatedPack("b", 1)}).value();
    const ProfileCatalog newer = sampleCatalog();
    for (std::size_t call = 1;; ++call) {
        Root root;
        ASSERT_EQ(code(Storage::save(older, root.path)), "saved");
        const std::string before = root.read();
        testing::FaultInjectingFileCalls calls;
        calls.failCallNumber(call);
        const auto saved = Storage::save(newer, root.path, calls);
        // No fault was injected, so the number has passed the last call of a save: each call has
        // had its turn, and this undisturbed save must succeed.
        if (!calls.injected()) {
            ASSERT_TRUE(saved.ok());
            // The directory is synced after the rename, so the new file survives a power loss.
            const auto& records = calls.records();
            // If no rename was recorded, the search gives the end, the range below is empty and
            // the expectation fails; so this also checks that a rename took place.
            const auto rename = std::find_if(records.begin(), records.end(),
                                             [](const auto& r) { return r.call == FileCall::renameat; });
            EXPECT_TRUE(std::any_of(rename, records.end(), [](const auto& r) { return r.call == FileCall::fsync; }));
            break;
        }
        const auto& records = calls.records();
        // True only when the rename itself went through. A renameat that was made to fail may be
        // in the records too, so it is ruled out first.
        const bool renamed = calls.injectedCall()->call != FileCall::renameat &&
                             std::any_of(records.begin(), records.end(), [](const auto& r) { return r.call == FileCall::renameat; });
        // Holds on both sides of the rename: before it the temporary file must have been removed,
        // after it that file has become the catalog.
        EXPECT_EQ(root.names(), (std::vector<std::string>{catalogName})) << "call " << call;
        if (renamed) {
            // After the rename come only the directory sync, whose failure is
            // reported since the new file may not survive a crash, and the
            // root's close.
            EXPECT_EQ(code(saved), calls.injectedCall()->call == FileCall::fsync ? "write_failed" : "saved");
            // Once renamed, the new catalog is in place and readable even if the save reported an
            // error, so a caller can't take write_failed as proof that the old content is still
            // there.
            EXPECT_EQ(code(Storage::load(root.path, {builtIn("a")})), "loaded");
        } else {
            EXPECT_FALSE(saved.ok()) << "call " << call << " " << rawValue(calls.injectedCall()->call);
            // Compared byte for byte, so a partly overwritten file would be noticed.
            EXPECT_EQ(root.read(), before) << "call " << call;
        }
    }
}

// The check looks at the file already in place, not only at the root, and the refused target must
// be left as it was.
TEST(ProfileCatalogStorage, SaveRefusesTargetsThatAreNotRegularOwnerOnlyFiles) {
    Root root;
    ::mkdir((root.path + "/elsewhere").c_str(), 0700);
    ::symlink("elsewhere/x", root.file().c_str());
    EXPECT_EQ(code(Storage::save(sampleCatalog(), root.path)), "catalog_symlink");
    EXPECT_EQ(root.names(), (std::vector<std::string>{"elsewhere", catalogName}));
    // The link's target does not exist, so a save that wrote through the link would have created
    // it.
    EXPECT_FALSE(std::filesystem::exists(root.path + "/elsewhere/x"));

    Root open;
    // An existing file that others can read is refused; the save neither tightens its mode nor
    // replaces it.
    open.write(envelope(""), 0644);
    EXPECT_EQ(code(Storage::save(sampleCatalog(), open.path)), "catalog_insecure_permissions");
    EXPECT_EQ(open.read(), envelope(""));
    EXPECT_EQ(open.names(), (std::vector<std::string>{catalogName}));
}

TEST(ProfileCatalogStorage, SaveRefusesACatalogWhoseFileNoLoadCouldRead) {
    // Twelve packs of 32 services with long reasons come to more than the reader's limit.
    std::vector<ValidatedProfilePack> packs;
    // The reasons alone come to 12 x 32 x 512 = 196,608 characters.
    for (int version = 1; version <= 12; ++version) {
        ValidatedProfilePack pack = validatedPack("big", version);
        const ServiceRule service = pack.profile.services.front();
        pack.profile.services.clear();
        for (int i = 0; i < 32; ++i) {
            ServiceRule copy = service;
            // Gives the 32 copies different identifiers, s0 to s31.
            copy.id = "s" + std::to_string(i);
            copy.operatorReason = std::string(512, 'r');
            pack.profile.services.push_back(copy);
        }
        packs.push_back(pack);
    }
    Root root;
    ASSERT_EQ(code(Storage::save(ProfileCatalog::make({}, {validatedPack("b", 1)}).value(), root.path)), "saved");
    const std::string before = root.read();
    testing::FaultInjectingFileCalls calls;
    EXPECT_EQ(code(Storage::save(ProfileCatalog::make({}, packs).value(), root.path, calls)), "write_failed");
    EXPECT_EQ(root.read(), before);
    // No openat at all means that the refusal came before a temporary file could be created.
    EXPECT_TRUE(std::none_of(calls.records().begin(), calls.records().end(),
                             [](const auto& r) { return r.call == FileCall::openat; }));
}

// The example pack with one line rewritten, validated; the line may hold YAML
// double-quoted escapes.
ValidatedProfilePack packWithLine(const std::string& from, const std::string& to) {
    // The line to replace must occur in the example pack, or replace throws; the first occurrence
    // is taken.
    std::string text = testing::examplePack;
    text.replace(text.find(from), from.size(), to);
    // The decoder turns an escape in a quoted YAML line into the character itself, so the
    // validated pack holds the real character and not its escape.
    auto tree = ProfilePackSourceDecoder::decode(text, ProfilePackSourceFormat::yaml);
    EXPECT_TRUE(tree.ok()) << to;
    auto pack = ProfilePackValidator::validate(tree.value(), {});
    EXPECT_TRUE(pack.ok()) << to << ": " << (pack.ok() ? "" : rawValue(pack.error()));
    return pack.value();
}

// Every free text may hold the characters that the strict reader refuses raw
// (line and paragraph separators, the two last noncharacters of the plane): a
// save writes them escaped and the next load gives the same catalog back.
TEST(ProfileCatalogStorage, TextsHoldingCharactersTheReaderRefusesRawSaveAndLoadBack) {
    // The two indented lines are a service's texts, the others the pack's own. Putting "source" in
    // place of "author" covers the other provenance key.
    const struct {
        const char* from;
        const char* to;  // with %s where the character goes
    } texts[] = {
        {"display_name: Example pack", "display_name: \"Example%spack\""},
        {"author: Lab Owner", "author: \"Lab%sOwner\""},
        {"author: Lab Owner", "source: \"Lab%sOwner\""},
        {"    display_name: Web", "    display_name: \"W%seb\""},
        {"    reason: Needed for the test", "    reason: \"Needed%sfor the test\""},
    };
    for (const char* character : {"\\u2028", "\\u2029", "\\uFFFE", "\\uFFFF"}) {
        for (const auto& text : texts) {
            std::string line = text.to;
            line.replace(line.find("%s"), 2, character);
            Root root;
            const ProfileCatalog catalog =
                ProfileCatalog::make({builtIn("a")}, {packWithLine(text.from, line), validatedPack("b", 1)}).value();
            ASSERT_EQ(code(Storage::save(catalog, root.path)), "saved") << line;
            auto loaded = Storage::load(root.path, {builtIn("a")});
            ASSERT_EQ(code(loaded), "loaded") << line;
            EXPECT_EQ(*loaded, catalog) << line;
            std::string escaped = std::string(character).substr(1);
            std::transform(escaped.begin(), escaped.end(), escaped.begin(), [](char c) { return std::tolower(c); });
            EXPECT_NE(root.read().find(escaped), std::string::npos) << line;
        }
    }
}

// A pack changed after it was validated is refused before anything is written,
// whether the next load would refuse the file or read another catalog from it.
TEST(ProfileCatalogStorage, SaveRefusesAPackChangedAfterValidationAndKeepsTheOldFile) {
    // Each change is made after validation. A new display name leaves the old hash stated, and the
    // hash of b version 2 is well formed but belongs to other content. The literal with \xff is
    // split in two because b is a hex digit and would otherwise become part of the escape.
    const struct {
        const char* name;
        std::function<void(ValidatedProfilePack&)> change;
    } cases[] = {
        {"a display name without a new hash", [](ValidatedProfilePack& p) { p.displayName = "Renamed"; }},
        {"a reason with a control character",
         [](ValidatedProfilePack& p) { p.profile.services.front().operatorReason = "a\x01b"; }},
        {"a reason that is not UTF-8", [](ValidatedProfilePack& p) { p.profile.services.front().operatorReason = "a\xff" "b"; }},
        {"a policy plane the file does not hold",
         [](ValidatedProfilePack& p) { p.profile.services.front().policyPlane = PolicyPlane::macControlPlane; }},
        {"a hash of another pack", [](ValidatedProfilePack& p) { p.profileHash = validatedPack("b", 2).profileHash; }},
    };
    for (const auto& c : cases) {
        Root root;
        ASSERT_EQ(code(Storage::save(ProfileCatalog::make({}, {validatedPack("b", 1)}).value(), root.path)), "saved");
        const std::string before = root.read();
        ValidatedProfilePack changed = validatedPack("c", 1);
        c.change(changed);
        // Building the catalog accepts the changed pack, so the refusal below is the save's own.
        // Pack b is unchanged, which shows that one bad pack stops the whole save.
        const ProfileCatalog catalog = ProfileCatalog::make({}, {validatedPack("b", 1), changed}).value();
        EXPECT_EQ(code(Storage::save(catalog, root.path)), "write_failed") << c.name;
        EXPECT_EQ(root.read(), before) << c.name;
        EXPECT_EQ(root.names(), (std::vector<std::string>{catalogName})) << c.name;
    }
}

// A save killed between creating its temporary file and the rename leaves the
// temporary file; the next save removes it, and only the store's own: names of
// that form alone, in the catalog directory, a link unlinked and not followed.
TEST(ProfileCatalogStorage, TheNextSaveRemovesTheTemporaryFilesOfKilledSaves) {
    Root root;
    ASSERT_EQ(code(Storage::save(sampleCatalog(), root.path)), "saved");
    // The kill has to hit a separate process, since SIGKILL ends the whole process that receives
    // it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        testing::FaultInjectingFileCalls calls;
        // SIGKILL can't be handled, so no destructor or cleanup runs, and the temporary file stays
        // under its own name because the rename hasn't happened yet.
        calls.beforeCall(FileCall::renameat, [] { ::raise(SIGKILL); });
        (void)Storage::save(ProfileCatalog::make({}, {validatedPack("b", 1)}).value(), root.path, calls);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Death by signal shows that the hook was reached; a save that returned would have ended in
    // the normal exit with 0.
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> left = root.names();
    ASSERT_EQ(left.size(), 2u);
    // The listing is sorted and a dot sorts before the p of the catalog's name, so the temporary
    // file comes first.
    ASSERT_TRUE(left.front().starts_with(".profile-catalog-v1-") && left.front().ends_with(".tmp")) << left.front();

    // Has the form that the store's temporary names use, so the link and the directory below match
    // by name and are told apart only by what they are.
    const std::string uuid = "0B8F9F2E-6C8B-4E0E-9C6A-2D8C1F4A7E10";
    const std::string outside = root.base.file("outside");
    std::ofstream(outside) << "kept";
    ASSERT_EQ(::symlink(outside.c_str(), (root.path + "/.profile-catalog-v1-" + uuid + ".tmp").c_str()), 0);
    // Changing the first digit to 1 gives a second matching name. It belongs to a directory, which
    // the next save must leave in place.
    ASSERT_EQ(::mkdir((root.path + "/.profile-catalog-v1-" + std::string(uuid).replace(0, 1, "1") + ".tmp").c_str(), 0700), 0);
    // Near misses that must survive: no UUID, something after the suffix, another prefix, and no
    // leading dot.
    const std::vector<std::string> others = {".profile-catalog-v1-1.tmp", ".profile-catalog-v1-" + uuid + ".tmp.keep",
                                             ".signed-profile-catalog-v1-" + uuid + ".tmp",
                                             "profile-catalog-v1-" + uuid + ".tmp"};
    for (const std::string& name : others) std::ofstream(root.path + "/" + name) << "x";

    ASSERT_EQ(code(Storage::save(sampleCatalog(), root.path)), "saved");
    // Left out of the expected names are the killed save's file and the symbolic link; both must
    // be gone.
    std::vector<std::string> expected = others;
    expected.push_back(".profile-catalog-v1-" + std::string(uuid).replace(0, 1, "1") + ".tmp");  // a directory
    expected.push_back(catalogName);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(root.names(), expected);
    std::ifstream kept(outside);
    // The link was removed but its target, outside the catalog directory, still has its content.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    EXPECT_EQ(*Storage::load(root.path, {builtIn("a")}), sampleCatalog());
}

// A save holds the directory's lock for as long as its temporary file exists,
// so the removal in another save never takes a live one.
TEST(ProfileCatalogStorage, ASaveHoldsTheDirectoryLockWhileItsTemporaryFileExists) {
    Root root;
    testing::FaultInjectingFileCalls calls;
    bool checked = false;
    // Just before the rename the temporary file still exists under its own name, which is the
    // moment at which another save's removal could take it.
    calls.beforeCall(FileCall::renameat, [&] {
        // A flock lock belongs to the open file description. Opening the directory anew gives a
        // second one, so the locks conflict even within one process.
        const int other = ::open(root.path.c_str(), O_RDONLY | O_DIRECTORY);
        // Without LOCK_NB this would wait for a lock that the save can release only after the hook
        // returns, and the test would hang.
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        ::close(other);
        checked = true;
    });
    ASSERT_EQ(code(Storage::save(sampleCatalog(), root.path, calls)), "saved");
    // Shows that the hook ran; without this, a save that made no renameat would pass with nothing
    // checked.
    EXPECT_TRUE(checked);
    const int after = ::open(root.path.c_str(), O_RDONLY | O_DIRECTORY);
    // The save has let go of the lock by the time it returns, so a later save isn't blocked.
    EXPECT_EQ(::flock(after, LOCK_EX | LOCK_NB), 0);
    ::close(after);
}

// Kills at moments not chosen by a hook, so the signal can land at whatever step the save has
// reached.
TEST(ProfileCatalogStorage, AKilledSaverLeavesTheOldOrTheNewFileNeverATornOne) {
    const ProfileCatalog first = ProfileCatalog::make({}, {validatedPack("b", 1)}).value();
    const ProfileCatalog second = ProfileCatalog::make({}, {validatedPack("b", 2), validatedPack("c", 1)}).value();
    // Different delays let the child get through different amounts of work before it is killed.
    for (int delayMicroseconds : {200, 1000, 5000}) {
        Root root;
        ASSERT_EQ(code(Storage::save(first, root.path)), "saved");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no end, so only the kill stops the child. It starts with the second
            // catalog, so that its first save already changes the file.
            for (int i = 0;; ++i) (void)Storage::save(i % 2 ? first : second, root.path);
        }
        ::usleep(static_cast<useconds_t>(delayMicroseconds));
        ::kill(child, SIGKILL);
        // Waiting for the child to end ensures that no save is still running when the file is
        // loaded.
        int status = 0;
        ::waitpid(child, &status, 0);
        auto loaded = Storage::load(root.path, {});
        ASSERT_EQ(code(loaded), "loaded") << delayMicroseconds;
        // Either catalog is right, since the kill may come before or after any rename. Because the
        // two differ in their packs, a mixture would equal neither.
        EXPECT_TRUE(*loaded == first || *loaded == second) << delayMicroseconds;
    }
}

}  // namespace
}  // namespace vesk
