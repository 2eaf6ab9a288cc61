/*
 * Exercises evidence export from finished session directories, mostly through
 * OperatorSessionRuntime and, where file calls or size limits must be set, straight through
 * EvidenceExport::build. An export freezes an archive as a hidden file in the session's own
 * directory, and the runtime then hands it out block by block until it expires. The fixture owns
 * the temporary directory, the configuration, a clock the test moves and one runtime built on
 * demand. Session files and the tar setting must be in place before the first runtime() call,
 * since that call also restores the last finished session. Diagnostic transcripts are tested at
 * the end.
 */
#include "helper/evidence/EvidenceExport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/Uuid.hpp"
#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/session/OperatorSessionRuntime.hpp"
#include "helper/preflight/testing/NoPrivateNetworkProbe.hpp"
#include "helper/session/ProcSessionProcessReader.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
namespace M = EvidenceExport::Messages;
using Outcome = OperatorHelperOutcome;
using Material = OperatorEvidenceOptionalMaterial;

// A file that cannot be opened reads as an empty string, with no error. Where existence matters,
// the tests check it separately with fs::exists.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed before chmod runs, and earlier content is truncated, so tests can
// overwrite one of the standard session files with a spoiled version.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// Splits at newlines and drops them. A final newline adds no empty entry: "a\nb\n" gives two
// entries, and empty text gives none, so tar listings compare directly with a list of names.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The id is 41 characters long, five for "vesk-" and 36 for the UUID; the archive name's length
// check below counts on that form.
std::string newSessionID() { return "vesk-" + randomUuidString(UuidCase::lower); }

// A session root of session directories written as a session leaves them,
// and a runtime over it whose clock the test moves.
class EvidenceExportTest : public ::testing::Test {
public:
    EvidenceExportTest() {
        fs::create_directories(root());
        configuration_.sessionRoot = root();
        // The lambda reads now_ anew at each call, so adding to now_ moves time for a runtime that
        // already exists. It captures the fixture, which outlives the runtime it owns.
        configuration_.clock = [this] { return now_; };
    }

    std::string root() const { return base_.path() + "/sessions"; }
    std::string directoryOf(const std::string& id) const { return root() + "/" + id; }

    // A finished session's files; `phone` goes into the status file.
    std::string writeSession(const std::string& id, const std::string& phone = "en5") {
        const std::string directory = directoryOf(id);
        fs::create_directories(directory);
        writeSessionFiles(directory, id, phone);
        return id;
    }
    // Directory and id are passed separately, so a test can plant a full set of session files in a
    // place that is no session directory, with an id such as "..".
    static void writeSessionFiles(const std::string& directory, const std::string& id, const std::string& phone) {
        OperatorSessionProfileReceipt receipt;
        receipt.sessionID = id;
        receipt.profileID = "apple-activation";
        receipt.verifiedAt = "2026-12-15T09:41:07Z";
        writeFile(directory + "/profile-receipt.json", json::encode(receipt, json::stableForm).value());
        writeFile(directory + "/start-attempt.json", "{\"schema_version\":\"1\",\"session_id\":\"" + id + "\"}");
        writeFile(directory + "/status", "phase=failed\nphone_interface=" + phone + "\nupstream_interface=en0\ndetail=runtime ended\n");
        writeFile(directory + "/runtime.log", "[2026-12-15T09:41:07Z] VESK Helper: Helper launching the audited runtime.\n");
        writeFile(directory + "/dns.log", "# VESK DNS decision log: no DNS activity recorded before runtime launch.\n");
    }

    // The runtime; with `restore` the newest session directory is its last finished session.
    OperatorSessionRuntime& runtime(bool restore = true) {
        // The `restore` argument counts at the first call alone. Once a runtime exists, later
        // calls return it unchanged, so a test that wants no restored session has to pass false
        // the first time.
        if (!runtime_) {
            runtime_ = std::make_unique<OperatorSessionRuntime>(configuration_, std::make_shared<PosixToolRunner>(),
                                                                std::make_shared<NoPrivateNetworkProbe>(),
                                                                std::make_shared<ProcSessionProcessReader>());
            if (restore) runtime_->restoreLastFinishedSession();
        }
        return *runtime_;
    }

    // A stand-in for tar that leaves an archive of `size` bytes, or fails.
    void fakeTar(std::int64_t size, int status = 0) {
        // The script skips arguments until -czf and takes the next one as the archive path. Its
        // truncate sets the length without writing data, which makes even a 160 MiB archive cheap.
        // The archive is sized before the script exits, so a nonzero status still leaves a file
        // behind. Call this before runtime(), because it changes the configuration the runtime is
        // built from.
        configuration_.tar = base_.write("tar", "#!/bin/sh\nwhile [ \"$1\" != -czf ]; do shift; done\ntruncate -s " +
                                                    std::to_string(size) + " \"$2\"\nexit " + std::to_string(status) + "\n");
        ::chmod(configuration_.tar.c_str(), 0755);
    }

    // Lists snapshot directories still lying in the session directory; tests expect none after
    // success and after failure alike. The session directory itself must exist, or the iterator
    // throws.
    std::vector<std::string> stagingLeft(const std::string& id) const {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(directoryOf(id)))
            if (entry.path().filename().string().starts_with(".evidence-snapshot-")) left.push_back(entry.path());
        return left;
    }

    // Every block from offset 0, reassembled.
    std::string readWhole(const std::string& id, const std::string& exportID, std::int64_t size) {
        std::string whole;
        for (std::int64_t offset = 0; offset < size;) {
            const SessionOperationResult block = runtime().readEvidenceArchiveChunk(id, exportID, offset);
            EXPECT_EQ(block.outcome, Outcome::completed) << block.message;
            // Without this break a failed block would leave the offset unchanged and the loop
            // would ask for the same block forever; it also guards the access to the missing chunk
            // below.
            if (block.outcome != Outcome::completed) break;
            EXPECT_LE(block.evidenceArchiveChunk->size(), 262144u);
            whole += block.evidenceArchiveChunk->asText();
            offset += static_cast<std::int64_t>(block.evidenceArchiveChunk->size());
        }
        return whole;
    }

    // The order of these members matters: the runtime is last and so is destroyed first, while the
    // directory and the clock value it works with are still there.
    testing::TemporaryDirectory base_;
    SessionRuntimeConfiguration configuration_;
    std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
    std::unique_ptr<OperatorSessionRuntime> runtime_;
};

TEST_F(EvidenceExportTest, ArchivesTheManifestFirstThenTheEvidenceInItsFixedOrder) {
    const std::string older = writeSession(newSessionID());
    writeFile(directoryOf(older) + "/diagnostic-runtime_tail.txt", "recipe=runtime_tail session=x bytes=0\n");
    // Neither the capture nor its metadata is in an expected member list below. They lie there to
    // show that asking for the runtime log or for support diagnostics does not bring them along.
    writeFile(directoryOf(older) + "/downstream-capture.pcap", std::string(24, '\0'));
    writeFile(directoryOf(older) + "/capture-metadata.json", "{}");
    // The newest directory is the runtime's last finished session.
    ::sleep(0);
    const std::string latest = writeSession(newSessionID());
    // Both sessions are written moments apart, so the older one's status is dated back an hour;
    // the two status files then cannot tie on their modification times.
    fs::last_write_time(directoryOf(older) + "/status", fs::file_time_type::clock::now() - std::chrono::hours(1));

    struct Case {
        std::string name, sessionID;
        std::set<Material> materials;
        // True for the session the runtime restored, whose result carries a snapshot. An older
        // session is read from its directory, and its result has none.
        bool fromMemory;
        std::vector<std::string> members;
    };
    // The runtime log belongs to this required set, so the case that asks for Material::runtimeLog
    // expects the same members as the one that asks for nothing. A transcript goes after all of
    // them.
    const std::vector<std::string> base = {"evidence-manifest.json", "forensic-report.md", "start-attempt.json",
                                           "profile-receipt.json", "runtime.log", "status", "dns.log"};
    std::vector<std::string> withTranscript = base;
    withTranscript.push_back("diagnostic-runtime_tail.txt");
    const std::vector<Case> cases = {
        {"last finished session, from memory", latest, {}, true, base},
        {"older session from its directory", older, {Material::runtimeLog}, false, base},
        {"older session with support diagnostics", older, {Material::supportDiagnostics}, false, withTranscript},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The older session is exported twice, so its second export needs a new id: an archive
        // already lying at the path would make the export fail.
        const std::string exportID = "export-" + std::to_string(++n);
        const SessionOperationResult result = runtime().exportEvidence(c.sessionID, exportID, c.materials);
        ASSERT_EQ(result.outcome, Outcome::completed) << c.name << ": " << result.message;
        EXPECT_EQ(result.message, M::frozen);
        EXPECT_EQ(result.snapshot.has_value(), c.fromMemory) << c.name;
        if (c.fromMemory) {
            EXPECT_EQ(result.snapshot->sessionID(), c.sessionID);
        }
        EXPECT_FALSE(result.sessionID);
        ASSERT_TRUE(result.evidenceArchiveName && result.evidenceArchiveSize && result.evidenceArchiveSHA256);
        EXPECT_TRUE(result.evidenceArchiveName->starts_with("VESK-" + c.sessionID + "-")) << *result.evidenceArchiveName;
        EXPECT_TRUE(result.evidenceArchiveName->ends_with(".tar.gz"));
        // The offered name has a part of 36 characters, the length of a UUID string, after the
        // session id: 5 + 41 + 1 + 36 + 7 makes 90 characters in all.
        EXPECT_EQ(result.evidenceArchiveName->size(), std::string("VESK-").size() + c.sessionID.size() + 1 + 36 + 7);

        // On disk the archive is named after the export id, not after the name offered in the
        // result. The leading dot keeps it out of plain listings.
        const std::string archive = directoryOf(c.sessionID) + "/.evidence-export-" + exportID + ".tar.gz";
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(archive)), *result.evidenceArchiveSize);
        // sha256sum prints 64 hex digits and then the path, so the first 64 characters are the
        // digest, computed here independently of the helper's own code.
        EXPECT_EQ(PosixToolRunner().run("/usr/bin/sha256sum", {archive}).output.substr(0, 64), *result.evidenceArchiveSHA256);
        const CommandResult listing = PosixToolRunner().run("/usr/bin/tar", {"-tzf", archive});
        ASSERT_EQ(listing.status, 0) << listing.output;
        // The vectors are compared in order, so this checks the sequence of members as well as
        // their presence.
        EXPECT_EQ(lines(listing.output), c.members) << c.name;
        EXPECT_TRUE(stagingLeft(c.sessionID).empty()) << c.name;

        // Each member hashes to its manifest entry; the manifest's bytes to its stable hash.
        testing::TemporaryDirectory unpacked;
        ASSERT_EQ(PosixToolRunner().run("/usr/bin/tar", {"-xzf", archive, "-C", unpacked.path()}).status, 0);
        const std::string manifestText = contentOf(unpacked.file("evidence-manifest.json"));
        const auto manifest = json::decode<OperatorEvidenceArchiveManifest>(manifestText, json::stableForm);
        ASSERT_TRUE(manifest.ok()) << manifestText;
        EXPECT_EQ(manifest->schemaVersion, "vesk.operator-evidence-archive.v1");
        EXPECT_EQ(manifest->sessionID, c.sessionID);
        // Equal hashes mean the member holds exactly the stable encoding. Even one extra newline
        // at its end would break this, and with it every record that carries the manifest's hash.
        EXPECT_EQ(StableHash::sha256Hex(byteSpan(manifestText)), StableHash::hash(*manifest).value());
        std::vector<std::string> listed;
        for (const OperatorEvidenceArchiveFile& file : manifest->files) {
            listed.push_back(file.filename);
            EXPECT_EQ(file.sha256, StableHash::sha256Hex(byteSpan(contentOf(unpacked.file(file.filename))))) << file.filename;
        }
        // The manifest cannot list its own digest, so the first member is skipped. Its entries are
        // sorted by name, unlike the archive: the required set becomes dns.log,
        // forensic-report.md, profile-receipt.json, runtime.log, start-attempt.json, status.
        std::vector<std::string> sorted(c.members.begin() + 1, c.members.end());
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(listed, sorted) << c.name;
        // The report is also kept in the session directory, and the archived copy must have the
        // same bytes.
        EXPECT_EQ(contentOf(unpacked.file("forensic-report.md")), contentOf(directoryOf(c.sessionID) + "/forensic-report.md"));
        EXPECT_EQ(readWhole(c.sessionID, exportID, *result.evidenceArchiveSize), contentOf(archive)) << c.name;
    }
}

TEST_F(EvidenceExportTest, OnlyAHelperSessionDirectoryWithEveryRecordIsExportedFromDisk) {
    // Everything a retained record needs, in the directory above the session
    // root: ".." must not find it.
    writeSessionFiles(base_.path(), "..", "en5");
    struct Case {
        std::string name, sessionID;
        // A null function means no session is written under that id at all. Otherwise a complete
        // session is written first and then damaged, so the one missing or wrong thing is the
        // cause of the refusal.
        std::function<void(const std::string& directory)> spoil;
    };
    const auto removing = [](const std::string& file) {
        // The file name is captured by copy because the inner function is called long after
        // `removing` has returned and its parameter is gone.
        return [file](const std::string& directory) { fs::remove(directory + "/" + file); };
    };
    const std::vector<Case> cases = {
        {"parent directory", "..", nullptr},
        {"the root itself", ".", nullptr},
        {"a safe token that is no session id", "evidence", nullptr},
        {"unknown session", newSessionID(), nullptr},
        {"no DNS log", newSessionID(), removing("dns.log")},
        {"no status", newSessionID(), removing("status")},
        {"no runtime log", newSessionID(), removing("runtime.log")},
        {"no receipt", newSessionID(), removing("profile-receipt.json")},
        {"status without a phone interface", newSessionID(),
         [](const std::string& d) { writeFile(d + "/status", "phase=failed\nupstream_interface=en0\n"); }},
        {"status with an invalid phone interface", newSessionID(),
         [](const std::string& d) { writeFile(d + "/status", "phase=failed\nphone_interface=bridge0\n"); }},
    };
    for (const Case& c : cases) {
        if (c.spoil) {
            writeSession(c.sessionID);
            c.spoil(directoryOf(c.sessionID));
        }
        // Nothing is restored here, so the runtime has no session in memory to answer from and
        // must judge the directory on disk. One export id serves every case, since a blocked
        // export creates no archive.
        const SessionOperationResult result = runtime(false).exportEvidence(c.sessionID, "export-1", {});
        EXPECT_EQ(result.outcome, Outcome::blocked) << c.name;
        EXPECT_EQ(result.message, M::unavailable) << c.name;
        EXPECT_FALSE(result.snapshot) << c.name;
    }
    // From the session root, ".." leads to the temporary directory and "." to the root itself.
    // Finding no report or archive there shows that the refusal came before a file was written.
    EXPECT_FALSE(fs::exists(base_.file("forensic-report.md")));
    EXPECT_FALSE(fs::exists(base_.file(".evidence-export-export-1.tar.gz")));
    EXPECT_FALSE(fs::exists(root() + "/forensic-report.md"));
}

TEST_F(EvidenceExportTest, EachFailureAnswersItsTextAndPreparesNothing) {
    struct Case {
        std::string name;
        // The cases get the fixture as an argument so that they can use its directory and its fake
        // tar. They run after the session has been written and before the runtime is built.
        std::function<void(EvidenceExportTest&, const std::string& directory)> arrange;
        std::string exportID;
        std::string message;
        // Says whether a file is at the archive path afterwards. It stays when tar fails or when
        // an earlier attempt left it, while an archive of a refused size is removed.
        bool archiveLeft;
    };
    const std::vector<Case> cases = {
        {"evidence file is a symbolic link",
         [](EvidenceExportTest& t, const std::string& d) {
             // The link's target exists and is an ordinary file, so the expected error is about
             // the link itself and not about something missing.
             const std::string target = t.base_.write("elsewhere.log", "not evidence");
             fs::remove(d + "/runtime.log");
             fs::create_symlink(target, d + "/runtime.log");
         },
         "export-1", "Evidence export failed: The operation couldn’t be completed. (POSIX error 40 - Too many levels of symbolic links)",
         false},
        {"receipt undecodable", [](EvidenceExportTest&, const std::string& d) { writeFile(d + "/profile-receipt.json", "[]"); },
         "export-1", "Evidence export failed: The data couldn’t be read because it isn’t in the correct format.", false},
        {"export id that leaves the directory", nullptr, "..", std::string(M::rejectedName), false},
        {"export id that is no safe token", nullptr, "a/b", std::string(M::rejectedName), false},
        {"archive left by an earlier attempt",
         [](EvidenceExportTest&, const std::string& d) { writeFile(d + "/.evidence-export-export-1.tar.gz", "partial"); },
         "export-1", std::string(M::rejectedName), true},
        {"tar fails", [](EvidenceExportTest& t, const std::string&) { t.fakeTar(100, 2); }, "export-1",
         std::string(M::creationFailed), true},
        {"archive one byte over 160 MiB",
         [](EvidenceExportTest& t, const std::string&) { t.fakeTar(EvidenceExport::maximumArchiveBytes + 1); }, "export-1",
         std::string(M::tooLarge), false},
        {"empty archive", [](EvidenceExportTest& t, const std::string&) { t.fakeTar(0); }, "export-1", std::string(M::tooLarge),
         false},
    };
    for (const Case& c : cases) {
        // An earlier case may have put a fake tar into the configuration. Tar is set back and the
        // old runtime dropped before the session is written, so that runtime() below builds a new
        // one with this case's settings and restores this case's session.
        configuration_.tar = "/usr/bin/tar";
        runtime_.reset();
        const std::string id = writeSession(newSessionID());
        if (c.arrange) c.arrange(*this, directoryOf(id));
        const SessionOperationResult result = runtime().exportEvidence(id, c.exportID, {});
        EXPECT_EQ(result.outcome, Outcome::failed) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_TRUE(result.snapshot) << c.name;  // the in-memory session
        EXPECT_FALSE(result.evidenceArchiveName) << c.name;
        EXPECT_TRUE(stagingLeft(id).empty()) << c.name;
        EXPECT_EQ(fs::exists(directoryOf(id) + "/.evidence-export-" + c.exportID + ".tar.gz"), c.archiveLeft) << c.name;
        // A failed export is not registered as prepared. Reading it is blocked even in the cases
        // where an archive file is still on disk.
        EXPECT_EQ(runtime().readEvidenceArchiveChunk(id, c.exportID, 0).outcome, Outcome::blocked) << c.name;
        // With this directory gone, the next case's session is the sole candidate when its new
        // runtime looks for the last finished one.
        fs::remove_all(directoryOf(id));
    }
}

// The steps around tar each say what failed: creating the archive, starting
// tar, tar itself, examining the archive it wrote, finding it at its path.
TEST_F(EvidenceExportTest, EachArchiveStepFailsWithItsOwnMessage) {
    using Calls = testing::FaultInjectingFileCalls;
    const std::string ioError = "Evidence export failed: The operation couldn’t be completed. (POSIX error 5 - Input/output error)";
    struct Case {
        std::string name;
        // Prepares one kind of file call to fail. Null leaves the calls alone, for the cases in
        // which tar itself causes the failure.
        std::function<void(Calls&)> arrange;
        // The value "none" stands for a path at which no program exists, so that starting tar
        // fails.
        std::string tar;  // its script, or empty for /usr/bin/tar
        std::string message;
        bool archiveLeft;
    };
    // What is left behind shows the order of the steps. With no tar to start, the archive file is
    // there already, so it is created before tar runs. A failing fstat removes the archive,
    // whereas a failing lstat leaves it. The last script deletes the created file and writes
    // another at the same path, which must be noticed even though tar reports success.
    const std::vector<Case> cases = {
        {"the archive cannot be created", [](Calls& c) { c.failCall(FileCall::openat); }, "", ioError, false},
        {"tar cannot be started", nullptr, "none",
         "Evidence export failed: The operation couldn’t be completed. (POSIX error 2 - No such file or directory)", true},
        {"tar fails", nullptr, "#!/bin/sh\nexit 2\n", std::string(M::creationFailed), true},
        // Its size unknown, the archive goes and is answered as one of the wrong size is.
        {"the written archive cannot be examined", [](Calls& c) { c.failCall(FileCall::fstat); }, "",
         std::string(M::tooLarge), false},
        {"the archive's path cannot be examined", [](Calls& c) { c.failCall(FileCall::lstat); }, "", ioError, true},
        {"another file took the archive's place",
         nullptr, "#!/bin/sh\nwhile [ \"$1\" != -czf ]; do shift; done\nrm \"$2\" && echo other > \"$2\"\n",
         std::string(M::replaced), true},
    };
    PosixToolRunner tools;
    for (const Case& c : cases) {
        const std::string id = writeSession(newSessionID());
        // A new set of calls for each case keeps a prepared failure from reaching the next one.
        Calls calls;
        if (c.arrange) c.arrange(calls);
        std::string tar = "/usr/bin/tar";
        if (c.tar == "none") tar = base_.file("no-tar");
        else if (!c.tar.empty()) {
            // Since c refers to an element of `cases`, the pointer difference is its index, which
            // gives each script a file name of its own.
            tar = base_.write("tar-" + std::to_string(&c - cases.data()), c.tar);
            ::chmod(tar.c_str(), 0755);
        }
        // The build is called directly and not through the runtime, because here the file calls
        // and the tar path are arguments and can differ from case to case.
        const auto built = EvidenceExport::build({directoryOf(id), id, "export-1", "VESK-" + id + "-a.tar.gz"}, tools, tar, calls);
        ASSERT_FALSE(built.ok()) << c.name;
        EXPECT_EQ(built.error(), c.message) << c.name;
        EXPECT_TRUE(stagingLeft(id).empty()) << c.name;
        EXPECT_EQ(fs::exists(directoryOf(id) + "/.evidence-export-export-1.tar.gz"), c.archiveLeft) << c.name;
        fs::remove_all(directoryOf(id));
    }
}

TEST_F(EvidenceExportTest, EachLogTooLargeForAnEvidenceFileIsPackedAndNamedAndTheRestIsWhole) {
    const std::string id = writeSession(newSessionID());
    const std::string directory = directoryOf(id);
    // Under the limits used below, 3000 bytes are well past the 1000 a file may hold, and the DNS
    // log's 1001 are past it by a single byte. The status, at 2033 bytes, is too long as well, yet
    // must be packed whole.
    writeFile(directory + "/runtime.log", std::string(3000, 'r'));
    writeFile(directory + "/dns.log", std::string(1001, 'd'));
    writeFile(directory + "/status", "phase=failed\nphone_interface=en5\n" + std::string(2000, 's'));
    PosixToolRunner tools;
    // The three numbers are the most one evidence file may hold, the bytes kept from the start of
    // a larger log and the bytes kept from its end. Small values let the test avoid logs of many
    // megabytes.
    const auto built = EvidenceExport::build({directory, id, "export-1", "VESK-" + id + "-a.tar.gz", false, {1000, 100, 50}},
                                             tools, "/usr/bin/tar");
    ASSERT_TRUE(built.ok()) << built.error();
    // A build with shortened logs still succeeds. The message starts with the usual text, and a
    // sentence follows for each shortened log, runtime.log before dns.log.
    EXPECT_EQ(built->message,
              std::string(M::frozen) +
                  " runtime.log had 3000 bytes, more than one evidence file may hold: the archive keeps its first 100 and "
                  "last 50 bytes and the SHA-256 of the whole log." +
                  " dns.log had 1001 bytes, more than one evidence file may hold: the archive keeps its first 100 and last "
                  "50 bytes and the SHA-256 of the whole log.");
    testing::TemporaryDirectory unpacked;
    ASSERT_EQ(PosixToolRunner().run("/usr/bin/tar", {"-xzf", built->archivePath, "-C", unpacked.path()}).status, 0);
    EXPECT_EQ(contentOf(unpacked.file("status")), contentOf(directory + "/status"));  // only logs are packed
    for (const char* log : {"runtime.log", "dns.log"}) {
        const std::string packed = contentOf(unpacked.file(log));
        // The first 100 bytes are followed by a newline, so the marker begins a line of its own
        // even when the cut falls in the middle of a log line.
        EXPECT_TRUE(packed.starts_with(contentOf(directory + "/" + log).substr(0, 100) + "\n# VESK evidence export: "))
            << log;
        // The last 50 bytes close the member with nothing after them: they start at offset 2950 of
        // runtime.log and at 951 of dns.log.
        EXPECT_TRUE(packed.ends_with(contentOf(directory + "/" + log).substr(contentOf(directory + "/" + log).size() - 50)))
            << log;
    }
}

// The root side that appends the gate's lines records beside the log how far
// it grew: a log found shorter was shortened after it was written, which
// the export's message and its report say; the archive's members stay those
// of every export.
TEST_F(EvidenceExportTest, ADecisionLogShorterThanItsRecordIsFlaggedInTheMessageAndTheReport) {
    const std::string seed = "# VESK DNS decision log: no DNS activity recorded before runtime launch.\n";  // 73 bytes
    // The flag names both sizes, the 73 bytes found and the 5000 recorded. The text is the same in
    // the message and in the report, so it is written once here.
    const std::string shortened = "was shortened after it was written: it holds 73 bytes, where it held 5000 after its last line";
    const struct {
        const char* name;
        // The text of dns.log.size, or nothing when no such file is to exist. The log holds 73
        // bytes in each case, so a record of 73 or 40 raises no flag and one of 5000 does. "5000
        // bytes" is not a plain number and counts as no record.
        std::optional<std::string> record;
        std::string flag;  // empty: none
    } cases[] = {
        {"a gate that kept its log itself", std::nullopt, ""},
        {"a log as it was recorded", "73\n", ""},
        {"a log that grew after its record", "40\n", ""},
        {"a log cut short by hand", "5000\n", shortened},
        {"a record that reads as no size", "5000 bytes\n", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = writeSession(newSessionID());
        const std::string directory = directoryOf(id);
        // The sizes in the cases rest on the log being exactly this text. If the fixture's log is
        // ever reworded, the test stops here and not at a puzzling flag.
        ASSERT_EQ(contentOf(directory + "/dns.log"), seed);
        if (c.record) writeFile(directory + "/dns.log.size", *c.record);
        const std::string exportID = "export-" + std::to_string(++n);
        // One runtime serves all five cases. As it restores nothing, each session written in the
        // loop is exported from its directory.
        const SessionOperationResult result = runtime(false).exportEvidence(id, exportID, {});
        ASSERT_EQ(result.outcome, Outcome::completed) << result.message;
        EXPECT_EQ(result.message, std::string(M::frozen) + (c.flag.empty() ? "" : " dns.log " + c.flag + "."));
        const std::string report = contentOf(directory + "/forensic-report.md");
        const std::string hashLine = "- DNS decision log SHA-256: " + StableHash::sha256Hex(byteSpan(seed)) + "\n";
        // The flag must stand directly after the log's hash line. Where none is expected, the
        // evidence manifest line has to follow the hash at once, which proves that no flag was put
        // between them.
        EXPECT_NE(report.find(hashLine + (c.flag.empty() ? "- Evidence manifest" : "- DNS decision log " + c.flag + ".\n")),
                  std::string::npos)
            << report;
        const CommandResult listing =
            PosixToolRunner().run("/usr/bin/tar", {"-tzf", directory + "/.evidence-export-" + exportID + ".tar.gz"});
        // The record beside the log is input to the check and must not turn up as a member,
        // whether or not a flag was raised.
        EXPECT_EQ(lines(listing.output), (std::vector<std::string>{"evidence-manifest.json", "forensic-report.md", "start-attempt.json",
                                                                   "profile-receipt.json", "runtime.log", "status", "dns.log"}));
    }
}

TEST_F(EvidenceExportTest, AnArchiveOfExactlyTheCapIsServedBlockByBlockToItsLastByte) {
    const std::string id = writeSession(newSessionID());
    // The fake tar has to be set before the first runtime() call. It makes an archive of exactly
    // the largest accepted size; one byte more is refused in the failure cases above.
    fakeTar(EvidenceExport::maximumArchiveBytes);
    const SessionOperationResult result = runtime().exportEvidence(id, "export-1", {});
    ASSERT_EQ(result.outcome, Outcome::completed) << result.message;
    const std::int64_t size = EvidenceExport::maximumArchiveBytes;
    EXPECT_EQ(result.evidenceArchiveSize, size);

    struct Case {
        std::int64_t offset;
        Outcome outcome;
        std::size_t bytes;
    };
    // At 167772160 bytes the archive is 640 full blocks of 262144. The block at size - 262144 is
    // therefore still full, and the one at size - 1 holds a single byte. The offset equal to the
    // size is an error and not an empty block, so a reader must stop by the announced size, as
    // readWhole does.
    for (const Case& c : std::vector<Case>{{0, Outcome::completed, 262144},
                                           {size - 262144, Outcome::completed, 262144},
                                           {size - 1, Outcome::completed, 1},
                                           {size, Outcome::failed, 0},
                                           {-1, Outcome::failed, 0}}) {
        const SessionOperationResult block = runtime().readEvidenceArchiveChunk(id, "export-1", c.offset);
        EXPECT_EQ(block.outcome, c.outcome) << c.offset;
        if (c.outcome == Outcome::completed) {
            EXPECT_EQ(block.message, M::blockReady);
            // Every block repeats the session, name, size and digest of the whole archive, so a
            // reader can check that its blocks belong to the same export.
            EXPECT_EQ(block.sessionID, id);
            EXPECT_EQ(block.evidenceArchiveName, result.evidenceArchiveName);
            EXPECT_EQ(block.evidenceArchiveSize, size);
            EXPECT_EQ(block.evidenceArchiveSHA256, result.evidenceArchiveSHA256);
            ASSERT_TRUE(block.evidenceArchiveChunk);
            EXPECT_EQ(block.evidenceArchiveChunk->size(), c.bytes) << c.offset;
        } else {
            EXPECT_EQ(block.message, M::invalidOffset);
            EXPECT_FALSE(block.sessionID);
        }
        EXPECT_FALSE(block.snapshot);
    }
    // The export id alone is not enough: the same id under another session is blocked.
    EXPECT_EQ(runtime().readEvidenceArchiveChunk("vesk-other", "export-1", 0).outcome, Outcome::blocked);
}

TEST_F(EvidenceExportTest, BlocksComeOnlyFromTheFileTheExportFroze) {
    const std::string id = writeSession(newSessionID());
    const SessionOperationResult result = runtime().exportEvidence(id, "export-1", {});
    ASSERT_EQ(result.outcome, Outcome::completed) << result.message;
    const std::string archive = directoryOf(id) + "/.evidence-export-export-1.tar.gz";
    const std::string frozen = contentOf(archive);

    struct Case {
        std::string name;
        std::function<void()> change;
        Outcome outcome;
        std::string message;
    };
    // The cases run in this order on one path, and each starts from what the one before left
    // there. The link case needs remove_all, as it finds a directory in its place.
    const std::vector<Case> cases = {
        {"replaced by a file of the same size", [&] { fs::remove(archive); writeFile(archive, std::string(frozen.size(), 'x')); },
         Outcome::completed, std::string(M::blockReady)},
        {"truncated", [&] { ASSERT_EQ(::truncate(archive.c_str(), 10), 0); }, Outcome::failed, std::string(M::changed)},
        {"replaced by a directory", [&] { fs::remove(archive); fs::create_directory(archive); }, Outcome::failed,
         std::string(M::changed)},
        {"replaced by a symbolic link",
         [&] {
             fs::remove_all(archive);
             // The target holds the very bytes that were frozen, so size and content would both
             // match. The refusal is due to the link alone.
             fs::create_symlink(base_.write("same-size", frozen), archive);
         },
         Outcome::failed, std::string(M::blockReadPrefix) + "The operation couldn’t be completed. (POSIX error 40 - Too many levels of symbolic links)"},
        {"removed", [&] { fs::remove(archive); }, Outcome::failed,
         std::string(M::blockReadPrefix) + "The operation couldn’t be completed. (POSIX error 2 - No such file or directory)"},
    };
    for (const Case& c : cases) {
        c.change();
        // The export is still registered throughout, so trouble with its file answers `failed`;
        // `blocked` is the answer for an export the runtime does not hold.
        const SessionOperationResult block = runtime().readEvidenceArchiveChunk(id, "export-1", 0);
        EXPECT_EQ(block.outcome, c.outcome) << c.name;
        EXPECT_EQ(block.message, c.message) << c.name;
    }
}

TEST_F(EvidenceExportTest, PreparedExportsLiveThirtyMinutesToTheSecond) {
    const std::string id = writeSession(newSessionID());
    ASSERT_EQ(runtime().exportEvidence(id, "first", {}).outcome, Outcome::completed);
    // The second export is one second younger than the first, which lets one moment in time find
    // the first expired and the second still live.
    now_ += std::chrono::seconds(1);
    const SessionOperationResult second = runtime().exportEvidence(id, "second", {});
    ASSERT_EQ(second.outcome, Outcome::completed);
    const std::string first = directoryOf(id) + "/.evidence-export-first.tar.gz";

    now_ += std::chrono::seconds(1799);  // exactly 1800 s after the first
    // At exactly 1800 seconds the first export can still be read. The read does not renew it,
    // since one millisecond later it is gone.
    EXPECT_EQ(runtime().readEvidenceArchiveChunk(id, "first", 0).outcome, Outcome::completed);
    now_ += std::chrono::milliseconds(1);
    // The second is now 1799.001 seconds old and readable. This read, though it asks for another
    // export, is also what clears the expired one away, as the next line finds the first archive
    // deleted.
    EXPECT_EQ(runtime().readEvidenceArchiveChunk(id, "second", 0).outcome, Outcome::completed);
    EXPECT_FALSE(fs::exists(first));
    const SessionOperationResult gone = runtime().readEvidenceArchiveChunk(id, "first", 0);
    EXPECT_EQ(gone.outcome, Outcome::blocked);
    EXPECT_EQ(gone.message, M::exportGone);
    // Two exports of one session: two names, the second still readable.
    EXPECT_TRUE(fs::exists(directoryOf(id) + "/.evidence-export-second.tar.gz"));
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

TEST_F(EvidenceExportTest, DiagnosticTranscriptsKeepABoundedTailAndAreWrittenOnce) {
    const std::string id = writeSession(newSessionID());
    const std::string directory = directoryOf(id);
    // The two lines at the front take 33 bytes and the final newline one, so 166 filler characters
    // bring the status to 200 bytes, the figure expected in the transcript header.
    const std::string status = "phase=failed\nphone_interface=en5\n" + std::string(200 - 33 - 1, 'x') + "\n";
    ASSERT_EQ(status.size(), 200u);
    writeFile(directory + "/status", status);
    std::string runtimeLog;
    // Numbered lines make every part of the log distinct, so a tail taken from the wrong offset
    // would not compare equal. The resize then cuts the log to exactly 100000 bytes, in the middle
    // of a line if need be.
    for (int i = 0; runtimeLog.size() < 100000; ++i) runtimeLog += "[2026-12-15T09:41:07Z] line " + std::to_string(i) + "\n";
    runtimeLog.resize(100000);
    writeFile(directory + "/runtime.log", runtimeLog);
    // Removed before the first run so that the recipe for DNS decisions has nothing to read later
    // on.
    fs::remove(directory + "/dns.log");

    using Recipe = OperatorDiagnosticRecipeID;
    const auto run = [&](Recipe recipe, const std::string& sessionID) { return runtime().runDiagnostic(sessionID, recipe); };
    const SessionOperationResult statusRun = run(Recipe::sessionStatus, id);
    EXPECT_EQ(statusRun.outcome, Outcome::completed);
    EXPECT_EQ(statusRun.message, "Diagnostic transcript saved for the allowlisted recipe: Session status.");
    EXPECT_TRUE(statusRun.snapshot);
    // A source under the limit is copied whole after a header that gives the recipe, the session
    // and the number of bytes that follow.
    EXPECT_EQ(contentOf(directory + "/diagnostic-session_status.txt"), "recipe=session_status session=" + id + " bytes=200\n" + status);

    EXPECT_EQ(run(Recipe::runtimeTail, id).message, "Diagnostic transcript saved for the allowlisted recipe: Runtime log tail.");
    // Of the 100000 bytes the last 65536 are kept, from offset 34464 on. The header counts what
    // was kept, not the length of the log.
    EXPECT_EQ(contentOf(directory + "/diagnostic-runtime_tail.txt"),
              "recipe=runtime_tail session=" + id + " bytes=65536\n" + runtimeLog.substr(100000 - 65536));

    // The source is changed so that a second run which wrote again would show. The first
    // transcript must survive unaltered, and the second run must fail because its path is taken.
    writeFile(directory + "/status", "changed");
    const SessionOperationResult again = run(Recipe::sessionStatus, id);
    EXPECT_EQ(again.outcome, Outcome::failed);
    EXPECT_EQ(again.message, "The helper rejected an existing diagnostic transcript path.");
    EXPECT_EQ(contentOf(directory + "/diagnostic-session_status.txt"), "recipe=session_status session=" + id + " bytes=200\n" + status);

    const SessionOperationResult noSource = run(Recipe::recentDNSDecisions, id);
    EXPECT_EQ(noSource.outcome, Outcome::failed);
    EXPECT_EQ(noSource.message, "The allowlisted diagnostic recipe could not read its helper-owned source.");
    // A source that cannot be read leaves no transcript, so the path stays free for a later run of
    // the recipe.
    EXPECT_FALSE(fs::exists(directory + "/diagnostic-recent_dns_decisions.txt"));

    // This session id is unknown to the runtime, so the answer is `blocked` and carries no
    // snapshot of the session it does hold.
    const SessionOperationResult other = run(Recipe::sessionStatus, newSessionID());
    EXPECT_EQ(other.outcome, Outcome::blocked);
    EXPECT_EQ(other.message, "Diagnostics are available only for the current or most recent VESK session.");
    EXPECT_FALSE(other.snapshot);
    // After successes and failures alike, no temporary file may remain beside the transcripts.
    for (const auto& entry : fs::directory_iterator(directory))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

}  // namespace
}  // namespace vesk
