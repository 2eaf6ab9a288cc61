#include "VeskCore/evidence/OperatorProfileEvidenceArchiveVerifier.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "VeskCore/evidence/testing/EvidenceArchiveFixture.hpp"
#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "platform/process/testing/ProcessGroup.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::EvidenceArchiveFixture;
using testing::MemberContent;
using E = OperatorProfileEvidenceArchiveVerificationError;
using Verifier = OperatorProfileEvidenceArchiveVerifier;
using Outcome = Result<VerifiedEvidenceArchiveReport, OperatorProfileEvidenceArchiveRefusal>;

// Takes the digest of the file as it lies on disk, so it must be called after the archive is
// complete. A path that cannot be opened raises no error here: the stream stays empty and the
// digest is that of no bytes.
std::string fileDigest(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return StableHash::hashString(bytes.str());
}

// The iterator leaves out "." and "..", so an empty directory gives an empty list. Its order is
// unspecified, so a comparison with more than one name would need sorting first. It throws when
// the directory does not exist.
std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
    return names;
}

// What extraction finds in the fixture's archive: every member kept whole.
ExtractedEvidenceMembers extractedFrom(const EvidenceArchiveFixture& fixture) {
    // Copies only the text of a member and not its zero-filled tail, so this suits fixtures whose
    // members are all text. A member with a tail would get a digest and length that differ from
    // those in the manifest.
    ExtractedEvidenceMembers members;
    for (const auto& [name, content] : fixture.members())
        members.emplace(name, ExtractedEvidenceMember::kept(Bytes::fromText(content.text)));
    // The fixture's member map does not hold the manifest, so it is added here from the same state
    // of the fixture. Changes to members must therefore be made before this call, so that the
    // manifest lists their present digests.
    members.emplace("evidence-manifest.json", ExtractedEvidenceMember::kept(Bytes::fromText(fixture.manifestBytes())));
    return members;
}

// Each test verifies with TMPDIR set to a private directory, which must be
// empty again when the test ends.
class EvidenceArchiveVerifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* previous = std::getenv("TMPDIR");
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // once setenv replaces the variable. An unset variable leaves the optional empty, which
        // TearDown tells apart from one set to an empty value.
        if (previous != nullptr) previousTMPDIR_ = previous;
        ::setenv("TMPDIR", private_.path().c_str(), 1);
    }
    void TearDown() override {
        if (previousTMPDIR_)
            ::setenv("TMPDIR", previousTMPDIR_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        // This runs even after a failed ASSERT in the test body, and before the directory members
        // are destroyed, so a staging copy left behind by any call in the test is still there to
        // be found.
        EXPECT_EQ(entriesOf(private_.path()), std::vector<std::string>{});
    }

    // The archive of the fixture, built as the export builds it, and a sound record for it.
    struct Built {
        // Path and record are separate fields so that a test can keep a sound record and point it
        // at another file, or keep the archive and change what the record says about it.
        std::string path;
        OperatorProfileEvidenceAcceptance record;
    };
    // Without operands or an override the fixture's own choice of members and manifest is
    // archived. The operands decide which names go into the archive, and the override stores other
    // manifest bytes while the record is still made from the fixture, which is how the two are
    // brought to disagree.
    Built build(const EvidenceArchiveFixture& fixture, const std::optional<std::vector<std::string>>& operands = {},
                const std::optional<std::string>& manifestOverride = {}) {
        // The counter gives each build its own staging directory and archive name (archive-1,
        // archive-2 and so on), so a second build in one test neither picks up files staged for
        // the first nor overwrites its archive.
        const std::string name = "archive-" + std::to_string(++built_);
        const std::string path = work_.file(name + ".tar.gz");
        fixture.buildArchive(work_.file(name), path, operands, manifestOverride);
        return {path, fixture.record(fileDigest(path))};
    }

    static Outcome verify(const Built& built, const EvidenceArchiveVerifierSettings& settings = {}) {
        return Verifier::verify(built.path, built.record, settings);
    }
    // Success becomes nullopt, so one EXPECT_EQ can state either an expected code or that the
    // archive verifies. The member and fault of the refusal are dropped; tests that care about
    // them compare outcome.error() itself.
    static std::optional<E> errorOf(const Outcome& outcome) {
        if (outcome.ok()) return std::nullopt;
        return outcome.error().code;
    }
    static std::optional<E> errorOf(const Result<VerifiedEvidenceArchiveReport, E>& outcome) {
        if (outcome.ok()) return std::nullopt;
        return outcome.error();
    }

    testing::TemporaryDirectory work_;
    // Kept apart from work_, which holds archives, scripts and links: the check for leftovers
    // demands that this directory be entirely empty, so a test must not put files of its own here.
    testing::TemporaryDirectory private_;
    std::optional<std::string> previousTMPDIR_;
    int built_ = 0;
};

TEST_F(EvidenceArchiveVerifierTest, ExportedArchivesVerify) {
    struct Case {
        const char* name;
        std::function<void(EvidenceArchiveFixture&)> shape;
    };
    const Case cases[] = {
        {"logs, receipt, report and start attempt", [](auto&) {}},
        {"with a capture and transcripts",
         [](auto& f) {
             f.addCapture(5);
             f.addTranscript("session_status");
             f.addTranscript("recent_dns_decisions", "ALLOW albert.apple.com\n");
             f.addTranscript("runtime_tail", "");
         }},
        {"a local-networks session", [](auto& f) { f.setReceipt(testing::builtInReceipt(ProfileEffectMode::localSelectedNetworks, f.sessionID())); }},
    };
    for (const Case& c : cases) {
        EvidenceArchiveFixture fixture;
        c.shape(fixture);
        const Built built = build(fixture);
        const Outcome outcome = verify(built);
        // ASSERT rather than EXPECT, because the lines below reach into the report, which exists
        // only when the outcome is ok.
        ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error().describe();
        // The report's acceptance is compared with a fresh evaluation of the same record, so the
        // verifier may neither drop nor alter anything of that judgement.
        EXPECT_EQ(outcome->acceptance, OperatorProfileEvidenceAcceptanceBoundary::evaluate(built.record)) << c.name;
        EXPECT_EQ(outcome->evidenceArchiveSHA256, built.record.evidenceArchiveSHA256);
        EXPECT_TRUE(outcome->archiveBytesVerified);
        EXPECT_TRUE(outcome->acceptedForProfileEvidenceOnly());
        EXPECT_FALSE(outcome->executionAuthorizedByModel());
    }
}

TEST_F(EvidenceArchiveVerifierTest, RecordWithBlockersIsRefusedBeforeThePathIsTouched) {
    EvidenceArchiveFixture fixture;
    Built built = build(fixture);
    built.record.independentQAVerdictAccepted = false;
    EXPECT_EQ(errorOf(verify(built)), E::acceptanceNotReady);
    // The path now names nothing, which alone would give archiveMissing. Getting the same code as
    // before shows that the record is judged before the path is looked at.
    built.path = work_.file("no-such-archive");
    EXPECT_EQ(errorOf(verify(built)), E::acceptanceNotReady);
}

TEST_F(EvidenceArchiveVerifierTest, ArchivePathsThatAreNoArchive) {
    EvidenceArchiveFixture fixture;
    const Built built = build(fixture);
    const std::string link = work_.file("link.tar.gz");
    ASSERT_EQ(::symlink(built.path.c_str(), link.c_str()), 0);
    const std::string directory = work_.file("directory");
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    const std::string fifo = work_.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // nobody writes: opening it blocking would hang
    // An empty file is refused with archiveTooLarge: the code covers a size outside the accepted
    // range, at the lower end as well as the upper.
    const std::string empty = work_.write("empty.tar.gz", "");
    const std::string socketPath = work_.file("socket");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // bind creates the socket file at this address. snprintf cuts a path that does not fit in
    // sun_path, and the file would then have another name than socketPath, so the work directory's
    // path has to stay short.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A path that goes on through a regular file fails to open with ENOTDIR, not ENOENT. That is
    // why the table expects a read failure here and not a missing archive.
    const std::string throughFile = built.path + "/member";

    struct Case {
        std::string path;
        E expected;
    };
    const Case cases[] = {
        {work_.file("missing.tar.gz"), E::archiveMissing},
        {link, E::archiveSymlink},
        {directory, E::archiveNotRegular},
        {fifo, E::archiveNotRegular},
        {socketPath, E::archiveReadFailed},  // a socket cannot be opened as a file
        {empty, E::archiveTooLarge},
        {throughFile, E::archiveReadFailed},
    };
    for (const Case& c : cases) {
        // Only the path differs from the sound pair, so the record passes its own check and the
        // code can come from nothing but the file at that path.
        Built elsewhere = built;
        elsewhere.path = c.path;
        EXPECT_EQ(errorOf(verify(elsewhere)), c.expected) << c.path;
    }
    ::close(listening);
    // The untouched pair still verifies, so the refusals above came from the paths and not from a
    // record or archive that was bad to begin with.
    EXPECT_EQ(errorOf(verify(built)), std::nullopt);
}

TEST_F(EvidenceArchiveVerifierTest, ArchiveFileSizeLimit) {
    EvidenceArchiveFixture fixture;
    Built built = build(fixture);
    // Both sides of the limit: 167772160 bytes are accepted for reading and fail only in tar,
    // while 167772161 bytes are refused for their size.
    for (const std::uint64_t size : {Verifier::maximumArchiveBytes, Verifier::maximumArchiveBytes + 1}) {
        const std::string path = work_.file("sparse-" + std::to_string(size));
        EvidenceArchiveFixture::writeFile(path, MemberContent{"", size});
        built.path = path;
        // The record must carry the digest of these very bytes. With the fixture's digest the file
        // at the limit would stop at artifactHashMismatch, before tar is ever started. The digest
        // appears in the record twice, as a field of its own and in the artifact list, and the
        // loop below keeps the two equal.
        built.record.evidenceArchiveSHA256 = MemberContent{"", size}.sha256();
        for (auto& entry : built.record.artifactHashes)
            if (entry.artifact == OperatorProfileEvidenceArtifact::evidenceArchive) entry.sha256 = built.record.evidenceArchiveSHA256;
        // Read, hashed and staged whole: only tar finds that zeros are no archive.
        EXPECT_EQ(errorOf(verify(built)), size == Verifier::maximumArchiveBytes ? E::tarFailed : E::archiveTooLarge) << size;
        ::unlink(path.c_str());
    }
}

TEST_F(EvidenceArchiveVerifierTest, ReadingAndStagingFailures) {
    EvidenceArchiveFixture fixture;
    const Built built = build(fixture);
    using Calls = vesk::testing::FaultInjectingFileCalls;
    struct Case {
        const char* name;
        std::function<void(Calls&, const std::string& archive)> arrange;
        E expected;
    };
    const Case cases[] = {
        // The one file call of reading is the examination after the last read.
        {"the archive grows while read",
         [](Calls& calls, const std::string& archive) {
             // The byte is appended just before the examination that follows the last read, so the
             // bytes already read are complete and match the digest. Only comparing the file's
             // state before and after reading can reveal the change.
             calls.beforeCall(FileCall::fstat, [archive] { std::ofstream(archive, std::ios::app) << "x"; });
         },
         E::archiveChangedDuringRead},
        {"the copy cannot be protected", [](Calls& calls, auto&) { calls.failCall(FileCall::fchmod); }, E::archiveStageFailed},
        {"the copy cannot be written", [](Calls& calls, auto&) { calls.failCall(FileCall::write, 1, ENOSPC); },
         E::archiveStageFailed},
        {"the copy cannot be synced", [](Calls& calls, auto&) { calls.failCall(FileCall::fsync); }, E::archiveStageFailed},
    };
    // Each case on a copy of the archive, verified against `record`.
    const auto run = [&](const Case& c, const OperatorProfileEvidenceAcceptance& record) {
        // Every case works on a fresh copy because some of them append to the archive; the next
        // case overwrites the grown copy. The original stays intact for the checks made after the
        // table.
        Built copy{work_.file("copy.tar.gz"), record};
        std::filesystem::copy_file(built.path, copy.path, std::filesystem::copy_options::overwrite_existing);
        Calls calls;
        c.arrange(calls, copy.path);
        EXPECT_EQ(errorOf(verify(copy, {.calls = &calls})), c.expected) << c.name;
        // Checked after each case as well as in TearDown, so a copy left behind by a failed write
        // or sync is reported under the name of the case that caused it.
        EXPECT_EQ(entriesOf(private_.path()), std::vector<std::string>{}) << c.name;
    };
    for (const Case& c : cases) run(c, built.record);

    // A temporary directory that does not exist: nothing can be staged. The
    // caller's directory stands before the environment's.
    ::setenv("TMPDIR", work_.file("gone").c_str(), 1);
    EXPECT_EQ(errorOf(verify(built)), E::archiveStageFailed);
    // TMPDIR still names a missing directory here, so success proves that the setting is used in
    // its place. The line after the environment is restored shows the reverse: a bad setting is
    // not rescued by a good TMPDIR.
    EXPECT_EQ(errorOf(verify(built, {.temporaryDirectory = private_.path()})), std::nullopt);
    ::setenv("TMPDIR", private_.path().c_str(), 1);
    EXPECT_EQ(errorOf(verify(built, {.temporaryDirectory = work_.file("gone")})), E::archiveStageFailed);

    // Bytes of another archive.
    Built other = built;
    // The archive itself is unchanged and readable; only the digest in the record is another one.
    // This record is used again below, to give each staging failure a rival fault.
    other.record = fixture.record(testing::digestOf('d'));
    EXPECT_EQ(errorOf(verify(other)), E::artifactHashMismatch);

    // The archive's own bytes are judged before whether a private copy could
    // be made of them: read whole, unchanged while read, then their digest.
    const Case copyFailsToo[] = {
        {"another archive's bytes, and the copy cannot be protected", [](Calls& calls, auto&) { calls.failCall(FileCall::fchmod); },
         E::artifactHashMismatch},
        {"another archive's bytes, and the copy cannot be written",
         [](Calls& calls, auto&) { calls.failCall(FileCall::write, 1, ENOSPC); }, E::artifactHashMismatch},
        {"another archive's bytes, and the copy cannot be synced", [](Calls& calls, auto&) { calls.failCall(FileCall::fsync); },
         E::artifactHashMismatch},
        {"the copy cannot be written, then a read fails",
         [](Calls& calls, auto&) {
             // The write fails first, yet the expected answer is the failed read. The verifier
             // must therefore go on reading after staging has failed and hold that failure back
             // until the archive's own bytes have been judged.
             calls.failCall(FileCall::write, 1, ENOSPC);
             calls.failCall(FileCall::read, 2);
         },
         E::archiveReadFailed},
        {"the copy cannot be written, and the archive grows while read",
         [](Calls& calls, const std::string& archive) {
             calls.failCall(FileCall::write, 1, ENOSPC);
             calls.beforeCall(FileCall::fstat, [archive] { std::ofstream(archive, std::ios::app) << "x"; });
         },
         E::archiveChangedDuringRead},
    };
    for (const Case& c : copyFailsToo) run(c, other.record);
    // Here staging cannot even begin, and still the digest of the archive decides. Stopping early
    // when no private copy can be opened would change this answer to archiveStageFailed.
    EXPECT_EQ(errorOf(verify(other, {.temporaryDirectory = work_.file("gone")})), E::artifactHashMismatch);
}

// Hand-built archives with more than one fault get the code of the check
// that comes first: the listing as a whole (its size, then tar's failure),
// then the names against the manifest's, then the extracted sizes; and a
// name is taken as the archive stores it.
TEST_F(EvidenceArchiveVerifierTest, RefusalsComeInTheOrderOfTheChecks) {
    // The fixture's staging directory archived in sorted order, then extra
    // members of the given names and zero-filled sizes; "--cut" leaves the
    // compressed stream without its last 100 bytes.
    const std::string python = R"(
import gzip, io, os, sys, tarfile
staging, out = sys.argv[1:3]
extras = [a for a in sys.argv[3:] if a != "--cut"]
class Zeros(io.RawIOBase):
    def __init__(self, n): self.n = n
    def readable(self): return True
    def readinto(self, b):
        k = min(len(b), self.n); b[:k] = bytes(k); self.n -= k; return k
raw = io.BytesIO()
with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as archive:
    names = sorted(n for n in os.listdir(staging) if n != "evidence-manifest.json")
    for name in ["evidence-manifest.json"] + names:
        archive.add(os.path.join(staging, name), arcname=name, recursive=False)
    for extra in extras:
        name, size = extra.rsplit(":", 1)
        member = tarfile.TarInfo(name)
        member.size = int(size)
        archive.addfile(member, Zeros(member.size))
data = gzip.compress(raw.getvalue(), compresslevel=1)
if "--cut" in sys.argv: data = data[:-100]
open(out, "wb").write(data)
)";
    const std::string longName(100, 'n');
    std::vector<std::string> crowd;
    // Enough names to pass the listing bound by themselves: 700 names of 100 letters, 1,990 digits
    // in all and 700 line feeds make 72,690 bytes, over 65,536. The ":0" is not part of the name;
    // the script splits it off as the member's size.
    for (int i = 0; i < 700; ++i) crowd.push_back(longName + std::to_string(i) + ":0");
    const std::string overLimit = std::to_string(Verifier::maximumExtractedFileBytes + 1);
    struct Case {
        const char* name;
        std::function<void(EvidenceArchiveFixture&)> shape;
        std::vector<std::string> extras;
        E expected;
    };
    const auto plain = [](EvidenceArchiveFixture&) {};
    // One zero byte more than a member may have, 167772161 in all. The fixture's manifest lists
    // this log with its digest, so its size is the only thing wrong with it.
    const auto oversizedLog = [](EvidenceArchiveFixture& f) { f.members()["dns.log"] = {"", Verifier::maximumExtractedFileBytes + 1}; };
    const auto keptTooMuch = [](EvidenceArchiveFixture& f) {
        for (const std::string recipe : {"recent_dns_decisions", "runtime_tail"}) {
            // Each body is 83,886,080 bytes, well under the limit for one member, but the two make
            // 167,772,160 and pass the 150,994,944 that may be kept in memory. The header states
            // the true body length, so the transcripts are sound in themselves.
            const std::uint64_t body = 80u << 20;
            f.members()["diagnostic-" + recipe + ".txt"] = {f.transcriptHeader(recipe, body) + "\n", body};
        }
    };
    // The last row is the control: the oversized log alone gives archiveTooLarge. So where a row
    // above combines it with a further fault and expects archiveContentsMismatch or tarFailed,
    // that code can come only from the second fault, although it lies later in the archive.
    const Case cases[] = {
        {"a member named ../x", plain, {"../x:1"}, E::archiveContentsMismatch},
        {"a member named /x", plain, {"/x:1"}, E::archiveContentsMismatch},
        {"names the manifest lacks, whose listing passes 65,536 bytes", plain, crowd, E::archiveTooLarge},
        {"a member over its limit, then a name the manifest lacks", oversizedLog, {"extra.txt:0"}, E::archiveContentsMismatch},
        {"members held in memory over their limit, then one listed twice", keptTooMuch, {"status:1"},
         E::archiveContentsMismatch},
        {"a member over its limit, then a listing past 65,536 bytes", oversizedLog, crowd, E::archiveTooLarge},
        {"a member over its limit, then a cut stream", oversizedLog, {"extra.txt:0", "--cut"}, E::tarFailed},
        {"a member over its limit and nothing else", oversizedLog, {}, E::archiveTooLarge},
    };
    int n = 0;
    for (const Case& c : cases) {
        EvidenceArchiveFixture fixture;
        c.shape(fixture);
        const std::string staging = work_.file("order-" + std::to_string(++n));
        ::mkdir(staging.c_str(), 0700);
        fixture.writeStaging(staging);
        const std::string path = staging + ".tar.gz";
        // With "-c" the script sees the staging directory and the output path as its first two
        // arguments, and whatever follows as extra members or the "--cut" switch.
        std::vector<std::string> arguments{"-c", python, staging, path};
        arguments.insert(arguments.end(), c.extras.begin(), c.extras.end());
        // Some cases make Python pack and compress more than 160 MiB, so the runner is given two
        // minutes.
        const CommandResult made = PosixToolRunner(std::chrono::minutes(2)).run("/usr/bin/python3", arguments);
        ASSERT_EQ(made.status, 0) << c.name << ": " << made.output;
        // The digest is taken from the finished file, after any cut. The truncated archive
        // therefore passes the digest check, and it is tar that must notice the broken stream.
        const Outcome outcome = Verifier::verify(path, fixture.record(fileDigest(path)));
        EXPECT_EQ(errorOf(outcome), c.expected) << c.name << (outcome.ok() ? "" : ": " + outcome.error().describe());
        std::filesystem::remove_all(staging);
        ::unlink(path.c_str());
    }
}

TEST_F(EvidenceArchiveVerifierTest, MembersMustBeExactlyTheManifestsFiles) {
    EvidenceArchiveFixture fixture;
    std::vector<std::string> names{"evidence-manifest.json"};
    for (const auto& [name, content] : fixture.members()) names.push_back(name);
    // Each change works on its own copy of the full operand list, so the cases do not build on one
    // another. The manifest stands first in that list and the members follow in map order, which
    // is what o.begin() and o.back() in the table rely on.
    const auto with = [&](std::function<void(std::vector<std::string>&)> change) {
        std::vector<std::string> operands = names;
        change(operands);
        return operands;
    };
    struct Case {
        const char* name;
        std::vector<std::string> operands;
    };
    const Case cases[] = {
        {"a file the manifest does not list", with([](auto& o) { o.push_back("extra.txt"); })},
        {"names with a ./ prefix", with([](auto& o) { for (auto& n : o) n = "./" + n; })},
        {"a directory entry", with([](auto& o) { o.push_back("notes"); })},
        {"a listed file left out", with([](auto& o) { o.pop_back(); })},
        {"the manifest left out", with([](auto& o) { o.erase(o.begin()); })},
        {"a member stored twice", with([](auto& o) { o.push_back(o.back()); })},
    };
    const std::string staging = work_.file("contents");
    ::mkdir(staging.c_str(), 0700);
    ::mkdir((staging + "/notes").c_str(), 0700);
    // The extra file and the notes directory lie in the staging directory for every case, but an
    // archive holds only what its operands name, so they do no harm to the cases that leave them
    // out.
    EvidenceArchiveFixture::writeFile(staging + "/extra.txt", {"extra\n"});
    for (const Case& c : cases) {
        // The same path is rebuilt for each case, so the record has to be made anew from the
        // file's present digest; one from an earlier case would stop the check at the archive's
        // own digest.
        const std::string path = work_.file("contents.tar.gz");
        fixture.buildArchive(staging, path, c.operands);
        EXPECT_EQ(errorOf(Verifier::verify(path, fixture.record(fileDigest(path)))), E::archiveContentsMismatch) << c.name;
    }
}

TEST_F(EvidenceArchiveVerifierTest, MemberBytesMustBeWhatTheManifestHashed) {
    // The manifest re-spaced: it decodes to the same manifest, but it is not the bytes that were hashed.
    EvidenceArchiveFixture fixture;
    std::string spaced = fixture.manifestBytes();
    // Puts a space after each colon that follows a quote. In "a":1 the match is at offset 2, the
    // space goes in at 4, and the search resumes at 5, past the inserted space. The assertion
    // below confirms that only the spacing changed and no value did.
    for (std::size_t at = spaced.find("\":"); at != std::string::npos; at = spaced.find("\":", at + 3)) spaced.insert(at + 2, " ");
    ASSERT_EQ(json::decode<OperatorEvidenceArchiveManifest>(spaced).value(), fixture.manifest());
    EXPECT_EQ(errorOf(verify(build(fixture, {}, spaced))), E::manifestBytesMismatch);

    // A log changed after the manifest was written.
    const std::string manifest = fixture.manifestBytes();
    // Taken before the log is changed, so this record and the manifest bytes saved above agree
    // with each other and both describe the old log.
    const OperatorProfileEvidenceAcceptance record = fixture.record();
    fixture.members()["runtime.log"].text += "one more line\n";
    Built changed = build(fixture, {}, manifest);
    const std::string archiveDigest = changed.record.evidenceArchiveSHA256;
    // Goes back to the earlier record and then gives it the new archive's digest in both places.
    // The archive and manifest checks now pass, which leaves the digest of runtime.log as the
    // first thing that disagrees.
    changed.record = record;
    changed.record.evidenceArchiveSHA256 = archiveDigest;
    for (auto& entry : changed.record.artifactHashes)
        if (entry.artifact == OperatorProfileEvidenceArtifact::evidenceArchive) entry.sha256 = archiveDigest;
    EXPECT_EQ(errorOf(verify(changed)), E::artifactHashMismatch);
}

// The capture and transcript rules are tables over extracted members; one
// case of each also goes through a real archive.
TEST_F(EvidenceArchiveVerifierTest, CapturePairMustAgree) {
    struct Case {
        const char* name;
        int packets;
        std::function<void(SessionCaptureMetadata&)> change;
        bool passes;
    };
    // The packet limit is tested on both sides, 256 and 257, and the count in both directions:
    // three packets with a stated count of 4 or of 2 are refused, so the stated count must equal
    // the number found in the capture.
    const Case cases[] = {
        {"a finished capture", 3, [](auto&) {}, true},
        {"the capture's largest packet count", 256, [](auto&) {}, true},
        {"not stopped", 3, [](auto& m) { m.stoppedAt.reset(); }, false},
        {"another packet scope", 3, [](auto& m) { m.packetScope = "all downstream traffic"; }, false},
        {"another session", 3, [](auto& m) { m.sessionID = "vesk-other"; }, false},
        {"a count one too high", 3, [](auto& m) { m.packetCount += 1; }, false},
        {"a count one too low", 3, [](auto& m) { m.packetCount -= 1; }, false},
        {"no capture digest", 3, [](auto& m) { m.sha256.reset(); }, false},
        {"another capture's digest", 3, [](auto& m) { m.sha256 = testing::digestOf('0'); }, false},
        {"more packets than a capture may hold", 257, [](auto&) {}, false},
    };
    for (const Case& c : cases) {
        EvidenceArchiveFixture fixture;
        fixture.addCapture(c.packets);
        SessionCaptureMetadata metadata = fixture.captureMetadata();
        c.change(metadata);
        fixture.setCaptureMetadata(metadata);
        // Manifest and record are both made after the metadata was changed, so they carry its new
        // digest. The artifact checks pass and the refusal has to come from comparing the metadata
        // with the capture.
        EXPECT_EQ(errorOf(Verifier::verifyExtractedFiles(extractedFrom(fixture), fixture.record())),
                  c.passes ? std::nullopt : std::optional(E::captureMetadataMismatch))
            << c.name;
    }

    EvidenceArchiveFixture unstopped;
    unstopped.addCapture();
    SessionCaptureMetadata metadata = unstopped.captureMetadata();
    metadata.stoppedAt.reset();
    unstopped.setCaptureMetadata(metadata);
    EXPECT_EQ(errorOf(verify(build(unstopped))), E::captureMetadataMismatch);

    EvidenceArchiveFixture malformed;
    malformed.addCapture();
    // Dropping the last byte leaves the final packet incomplete. The metadata is set again
    // afterwards, so the refusal does not rest on metadata made for the longer capture.
    malformed.members()["downstream-capture.pcap"].text.pop_back();
    malformed.setCaptureMetadata(malformed.captureMetadata());
    EXPECT_EQ(errorOf(Verifier::verifyExtractedFiles(extractedFrom(malformed), malformed.record())),
              E::captureMetadataMismatch);

    EvidenceArchiveFixture undecodable;
    undecodable.addCapture();
    // Well-formed JSON, but the session is a number where text is needed. A decoding failure is
    // reported under the capture's code and not under one of its own.
    undecodable.members()["capture-metadata.json"] = {"{\"sessionID\":1}"};
    EXPECT_EQ(errorOf(Verifier::verifyExtractedFiles(extractedFrom(undecodable), undecodable.record())),
              E::captureMetadataMismatch);
}

TEST_F(EvidenceArchiveVerifierTest, TranscriptHeaders) {
    struct Case {
        std::string header;  // {s} stands for the session
        std::string body;
        bool passes;
    };
    // What the rows establish: fields are separated by any number of spaces, come in any order,
    // and unknown ones such as exit=0 are ignored. Recipe, session and bytes must each occur
    // exactly once, with a known recipe in lower case. The byte count must equal the body's
    // length; a plus sign is accepted, while a minus sign, trailing letters or a number beyond 64
    // bits are refused.
    const Case cases[] = {
        {"recipe=session_status session={s} bytes=5", "12345", true},
        {"recipe=session_status  session={s}   bytes=5 ", "12345", true},
        {"bytes=5 recipe=runtime_tail session={s} collected=2026-03-01 exit=0", "12345", true},
        {"recipe=recent_dns_decisions session={s} bytes=+5", "12345", true},
        {"recipe=session_status session={s} bytes=0", "", true},
        {"recipe=session_status session={s} bytes=5", "12\n45", true},  // the body may hold line feeds
        {"recipe=session_status session={s}", "12345", false},
        {"recipe=session_status session={s} bytes=5 bytes=5", "12345", false},
        {"recipe=session_status recipe=runtime_tail session={s} bytes=5", "12345", false},
        {"recipe=dns_dump session={s} bytes=5", "12345", false},
        {"recipe=Session_Status session={s} bytes=5", "12345", false},
        {"recipe=session_status session={s} bytes=5", "123456", false},
        {"recipe=session_status session={s} bytes=5", "1234", false},
        {"recipe=session_status session=vesk-other bytes=5", "12345", false},
        {"recipe=session_status session={s} bytes=-5", "12345", false},
        {"recipe=session_status session={s} bytes=5x", "12345", false},
        {"recipe=session_status session={s} bytes=99999999999999999999", "12345", false},
        {"recipe=session_status session={s} bytes 5", "12345", false},
        {"recipe=session_status session={s} bytes=5 \xff", "12345", false},
    };
    for (const Case& c : cases) {
        EvidenceArchiveFixture fixture;
        std::string header = c.header;
        if (const auto at = header.find("{s}"); at != std::string::npos) header.replace(at, 3, fixture.sessionID());
        // The file name stays the same for every row, including those whose header names another
        // recipe and still passes, so the recipe is not compared with the member's name.
        fixture.members()["diagnostic-session_status.txt"] = {EvidenceArchiveFixture::transcript(header, c.body)};
        EXPECT_EQ(errorOf(Verifier::verifyExtractedFiles(extractedFrom(fixture), fixture.record())),
                  c.passes ? std::nullopt : std::optional(E::diagnosticTranscriptMismatch))
            << c.header << " / " << c.body;
    }

    EvidenceArchiveFixture noLineFeed;
    // bytes=0 would fit the empty body, but a header has to end with a line feed even when nothing
    // follows it.
    noLineFeed.members()["diagnostic-runtime_tail.txt"] = {"recipe=runtime_tail session=" + noLineFeed.sessionID() + " bytes=0"};
    EXPECT_EQ(errorOf(Verifier::verifyExtractedFiles(extractedFrom(noLineFeed), noLineFeed.record())),
              E::diagnosticTranscriptMismatch);

    EvidenceArchiveFixture longer;
    longer.members()["diagnostic-session_status.txt"] = {
        EvidenceArchiveFixture::transcript(longer.transcriptHeader("session_status", 5), "123456")};
    EXPECT_EQ(errorOf(verify(build(longer))), E::diagnosticTranscriptMismatch);
}

TEST_F(EvidenceArchiveVerifierTest, ArchivesAtTheExportsLimitsVerify) {
    // Zero-filled, so the archive itself stays small.
    EvidenceArchiveFixture fixture;
    // The text is 16 bytes long, so the zero fill brings the log to exactly 167772160 bytes, the
    // largest size a member may have.
    fixture.members()["runtime.log"] = {"runtime started\n", Verifier::maximumExtractedFileBytes - 16};
    // With this log the two come to 234,881,024 bytes, far over the bound for members kept in
    // memory. The archive verifies because logs are hashed as they stream past and do not count
    // towards that bound.
    fixture.members()["dns.log"] = {"", 64u << 20};
    ASSERT_EQ(fixture.members()["runtime.log"].size(), 167772160u);
    const Outcome outcome = verify(build(fixture));
    // The message is built only when the expectation fails, so error() is not called on a
    // successful outcome.
    EXPECT_TRUE(outcome.ok()) << outcome.error().describe();
}

TEST_F(EvidenceArchiveVerifierTest, OutputBoundsOfRealTar) {
    // One member larger than any export copies: its tar run is stopped at the cap.
    EvidenceArchiveFixture oversized;
    oversized.members()["dns.log"] = {"", Verifier::maximumExtractedFileBytes + 1};
    EXPECT_EQ(errorOf(verify(build(oversized))), E::archiveTooLarge);

    // The members kept in memory outgrow their bound: two transcripts of 80 MiB bodies.
    EvidenceArchiveFixture kept;
    for (const std::string recipe : {"recent_dns_decisions", "runtime_tail"}) {
        const std::uint64_t body = 80u << 20;
        kept.members()["diagnostic-" + recipe + ".txt"] = {kept.transcriptHeader(recipe, body) + "\n", body};
    }
    EXPECT_EQ(errorOf(verify(build(kept))), E::archiveTooLarge);

    // A listing longer than 65,536 bytes, of sound transcripts the manifest lists.
    EvidenceArchiveFixture crowded;
    const std::string empty = EvidenceArchiveFixture::transcript(crowded.transcriptHeader("session_status", 0), "");
    // Each name takes 96 bytes and its digits: "diagnostic-", 80 letters, ".txt" and the line
    // feed. 700 of them make 69,190 bytes. The manifest lists them all and the contents are valid,
    // so the length of the listing is the only fault.
    for (int i = 0; i < 700; ++i) crowded.members()["diagnostic-" + std::string(80, 'x') + std::to_string(i) + ".txt"] = {empty};
    EXPECT_EQ(errorOf(verify(build(crowded))), E::archiveTooLarge);
}

// ---- A stand-in tar, for the failures real tar does not show on demand ----

TEST_F(EvidenceArchiveVerifierTest, FailuresOfTheTarProcess) {
    EvidenceArchiveFixture fixture;
    const Built built = build(fixture);
    const std::string groups = work_.file("groups");
    // Records its process group, starts a helper in it (as tar starts gzip),
    // then misbehaves; `$real` runs the real tar with the given arguments.
    const auto fakeTar = [&](const std::string& name, const std::string& fault) {
        // The sleeping helper is still running when the fault ends the script, so every case also
        // tests that the whole process group is cleared away and not just tar itself. The last two
        // commands serve a fault that returns: they stop the helper and hand over to the real tar.
        const std::string script = "#!/bin/sh\necho $$ >> " + groups + "\nsleep 30 &\nreal() { /usr/bin/tar \"$@\"; }\n" +
                                   fault + "\nkill $!\nexec /usr/bin/tar \"$@\"\n";
        const std::string path = work_.write(name, script);
        ::chmod(path.c_str(), 0700);
        return path;
    };
    // A listing line in tar's long form, stating one byte more than a member may have. The scripts
    // print such lines directly, so sizes can be claimed without an archive that holds them.
    const std::string line = "-rw-r--r-- 0/0 167772161 2026-03-01 12:00:00 runtime.log";
    const std::string small = "-rw-r--r-- 0/0 100 2026-03-01 12:00:00 runtime.log";
    // Larger than all the output one run may give, which ends inside its data.
    const std::string huge = "-rw-r--r-- 0/0 10737418240 2026-03-01 12:00:00 runtime.log";
    const std::string extra = "-rw-r--r-- 0/0 0 2026-03-01 12:00:00 extra.txt";
    struct Case {
        const char* name;
        std::string tar;
        std::chrono::milliseconds limit;
        E expected;
    };
    // Scripts that test $1 tell the two kinds of run apart: the names-only run starts with -t, the
    // extracting one with -x. They can thus flood or hang in the first run and still answer the
    // second, where the missing name or a failure shows up. The time limit holds for each run, so
    // such a case may use it more than once.
    const Case cases[] = {
        {"fails at once", fakeTar("fails", "exit 2"), 10s, E::tarFailed},
        {"fails part way", fakeTar("fails-later", "real \"$@\" | head -c 300; exit 1"), 10s, E::tarFailed},
        {"killed by a signal", fakeTar("killed", "real \"$@\" | head -c 300; kill -SEGV $$"), 10s, E::tarFailed},
        {"ends in the middle of a member", fakeTar("short", "real \"$@\" | head -c 300; exit 0"), 10s, E::tarFailed},
        {"a listing line over its cap", fakeTar("chatty", "head -c 70000 /dev/zero | tr '\\0' a; sleep 30"), 10s,
         E::archiveTooLarge},
        // Stopped at the output's bound, not at the time limit.
        {"a member over its cap whose data does not end", fakeTar("flood", "echo '" + line + "'; cat /dev/zero"), 20s,
         E::archiveTooLarge},
        {"a hang", fakeTar("hangs", "sleep 30"), 500ms, E::tarFailed},
        // What was noted against the archive before the time ran out is the answer.
        {"a name the manifest lacks, then a hang",
         fakeTar("hangs-after", "printf -- '-rw-r--r-- 0/0 0 2026-03-01 12:00:00 extra.txt\n'; sleep 30"), 500ms,
         E::archiveContentsMismatch},
        // A run cut short before the names behind a member were seen: they are
        // judged from a listing of their own (tar -t), before the member's size.
        {"a member past the run's whole output, then a name the manifest lacks",
         fakeTar("flood-then-extra", "case $1 in -t*) echo '" + huge + "'; echo '" + extra + "'; exit 0;; esac\necho '" +
                                         huge + "'; cat /dev/zero"),
         20s, E::archiveContentsMismatch},
        {"a hang in a member's data, then a name the manifest lacks",
         fakeTar("hangs-then-extra", "case $1 in -t*) echo '" + small + "'; echo '" + extra + "'; exit 0;; esac\necho '" +
                                         small + "'; sleep 30"),
         500ms, E::archiveContentsMismatch},
        {"a member past the run's whole output, and a listing that fails",
         fakeTar("flood-unlisted", "case $1 in -t*) echo '" + huge + "'; exit 2;; esac\necho '" + huge + "'; cat /dev/zero"),
         20s, E::tarFailed},
        {"a line that is no listing", fakeTar("garbled", "printf 'status\\n'; exit 0"), 10s, E::tarFailed},
        {"a listing that is not UTF-8", fakeTar("bytes", "printf -- '-rw-r--r-- 0/0 0 2026-03-01 12:00:00 \\377\\n'; exit 0"),
         10s, E::tarFailed},
        {"no such program", work_.file("no-tar"), 10s, E::tarFailed},
    };
    for (const Case& c : cases) {
        ::unlink(groups.c_str());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(errorOf(verify(built, {.tarExecutable = c.tar, .tarTimeLimit = c.limit})), c.expected) << c.name;
        // Well below the 20 seconds allowed to the flooding scripts and the 30 seconds of the
        // sleeping ones, so a flood has to be stopped by the output bound and a hang by its short
        // limit, not by the script ending.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << c.name;
        std::ifstream runs(groups);
        // One number per run of the script, so a case with a second, names-only run is checked for
        // both. When the program does not exist there is no such file, and the loop body is not
        // entered.
        for (pid_t group = 0; runs >> group;) {
            EXPECT_EQ(testing::runningInGroupAfterAWhile(group), std::vector<pid_t>{}) << c.name;
            // With WNOHANG, 0 would mean a child still running and the process number a child that
            // had ended but was not yet waited for. -1 means this process has no such child left.
            EXPECT_EQ(::waitpid(group, nullptr, WNOHANG), -1) << c.name;  // reaped
        }
    }
}

TEST_F(EvidenceArchiveVerifierTest, OneTarRunWithFixedArgumentsAndEnvironment) {
    EvidenceArchiveFixture fixture;
    fixture.addTranscript("session_status");
    const Built built = build(fixture);
    const std::string log = work_.file("calls");
    // Each run appends one line: the sorted environment joined by spaces, then every argument
    // behind a "|". Counting lines counts runs, and the separator shows where one argument ends
    // even if it holds spaces.
    const std::string script = "#!/bin/sh\n{ env | sort | tr '\\n' ' '; printf '|%s' \"$@\"; echo; } >> " + log +
                               "\nexec /usr/bin/tar \"$@\"\n";
    const std::string tar = work_.write("logging-tar", script);
    ::chmod(tar.c_str(), 0700);
    ASSERT_TRUE(verify(built, {.tarExecutable = tar}).ok());

    std::ifstream in(log);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    ASSERT_EQ(calls.size(), 1u);  // the archive is decompressed once, unless a run is cut short
    // PWD comes from the shell that runs the script. Sorting fixes the order, so a variable that
    // sorts before PWD and was passed on from the test's own environment would break this prefix.
    // LC_ALL=C keeps tar's output the same whatever locale the caller has.
    EXPECT_TRUE(calls[0].starts_with("LC_ALL=C PATH=/usr/bin:/bin PWD=")) << calls[0];
    // The index file sends tar's listing to standard output, where the member data also goes, so
    // each listing line arrives ahead of its member's bytes. The path is compared only up to the
    // staging prefix, as the rest of the name differs from run to run.
    const std::string arguments =
        "|-xOzvv|--absolute-names|--numeric-owner|--full-time|--index-file=/dev/stdout|-f|" + private_.path() +
        "/vesk-evidence-archive-";
    EXPECT_NE(calls[0].find(arguments), std::string::npos) << calls[0];
}

// The export writes regular files only. A member of any other kind extracts
// to nothing on standard output, so a manifest entry of the empty file's
// digest would match it, while unpacking the archive gives a link, a device
// node or a directory; a name listed twice unpacks to whichever comes last.
TEST_F(EvidenceArchiveVerifierTest, MembersThatAreNotOneRegularFileAreRefusedByName) {
    // Python's tarfile writes headers of every kind; a directory header
    // without the slash tarfile adds is patched in by hand.
    const std::string python = R"(
import gzip, io, os, sys, tarfile
staging, out, kind, special = sys.argv[1:5]
kinds = {"symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE, "chardevice": tarfile.CHRTYPE,
         "blockdevice": tarfile.BLKTYPE, "fifo": tarfile.FIFOTYPE, "directory": tarfile.DIRTYPE,
         "unslashed-directory": tarfile.DIRTYPE}
raw = io.BytesIO()
with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as archive:
    names = sorted(n for n in os.listdir(staging) if n not in ("evidence-manifest.json", special))
    for name in ["evidence-manifest.json"] + names:
        archive.add(os.path.join(staging, name), arcname=name, recursive=False)
    at = archive.offset
    member = tarfile.TarInfo(special)
    member.mtime = 1772366400
    if kind in ("regular", "duplicate"):
        archive.addfile(member, io.BytesIO(b""))
        if kind == "duplicate":
            member.size = 1
            archive.addfile(member, io.BytesIO(b"x"))
    else:
        member.type = kinds[kind]
        member.linkname = {"symlink": "/etc/passwd", "hardlink": "status"}.get(kind, "")
        member.devmajor, member.devminor = {"chardevice": (1, 3), "blockdevice": (8, 0)}.get(kind, (0, 0))
        archive.addfile(member)
data = bytearray(raw.getvalue())
if kind == "unslashed-directory":
    data[at:at + 100] = special.encode().ljust(100, b"\0")
    data[at + 148:at + 156] = b" " * 8
    data[at + 148:at + 156] = b"%06o\0 " % sum(data[at:at + 512])
with gzip.open(out, "wb") as compressed:
    compressed.write(data)
)";
    // GNU tar archives what it finds in the staging directory; "dns.log" goes last,
    // so a hard link is stored as a link to the file archived before it.
    const auto gnuTar = [](const std::string& replace) {
        return [replace](const EvidenceArchiveFixture& fixture, const std::string& staging, const std::string& path) {
            // The directory is passed as $1, with "sh" filling $0, so its path needs no quoting
            // inside the command. A failed ASSERT leaves only this lambda, which is why it returns
            // nothing, and the loop still goes on to verify.
            ASSERT_EQ(PosixToolRunner().run("/bin/sh", {"-c", "cd \"$1\" && rm dns.log && " + replace, "sh", staging}).status, 0);
            std::vector<std::string> operands{"evidence-manifest.json"};
            for (const auto& [name, content] : fixture.members())
                if (name != "dns.log") operands.push_back(name);
            operands.push_back("dns.log");
            fixture.tarStaging(staging, path, operands);
        };
    };
    const auto byPython = [&python](const std::string& kind) {
        // The script is captured by reference, since it lives as long as the test body; the kind
        // is copied, because the parameter is gone once the outer lambda returns.
        return [&python, kind](const EvidenceArchiveFixture&, const std::string& staging, const std::string& path) {
            const CommandResult made = PosixToolRunner().run("/usr/bin/python3", {"-c", python, staging, path, kind, "dns.log"});
            ASSERT_EQ(made.status, 0) << made.output;
        };
    };
    struct Case {
        const char* name;
        std::function<void(const EvidenceArchiveFixture&, const std::string& staging, const std::string& path)> make;
        std::string member;
        std::string fault;  // empty: the archive verifies
    };
    // The regular file is the control: it shows that an archive written by the script is accepted
    // as such. Directories are expected with the slash tar lists, except for the patched header,
    // which has none and must still be recognised by its type. The name stored twice holds nothing
    // the first time, as the manifest says, and one byte the second time.
    const Case cases[] = {
        {"tarfile: a regular file", byPython("regular"), "", ""},
        {"tarfile: a symbolic link", byPython("symlink"), "dns.log", "is a symbolic link"},
        {"tarfile: a hard link", byPython("hardlink"), "dns.log", "is a hard link"},
        {"tarfile: a character device", byPython("chardevice"), "dns.log", "is a character device"},
        {"tarfile: a block device", byPython("blockdevice"), "dns.log", "is a block device"},
        {"tarfile: a FIFO", byPython("fifo"), "dns.log", "is a FIFO"},
        {"tarfile: a directory", byPython("directory"), "dns.log/", "is a directory"},
        {"tarfile: a directory without its slash", byPython("unslashed-directory"), "dns.log", "is a directory"},
        {"tarfile: a name stored twice", byPython("duplicate"), "dns.log", "occurs twice"},
        {"GNU tar: a symbolic link", gnuTar("ln -s /etc/passwd dns.log"), "dns.log", "is a symbolic link"},
        {"GNU tar: a hard link", gnuTar("ln status dns.log"), "dns.log", "is a hard link"},
        {"GNU tar: a FIFO", gnuTar("mkfifo dns.log"), "dns.log", "is a FIFO"},
        {"GNU tar: a directory", gnuTar("mkdir dns.log"), "dns.log/", "is a directory"},
    };
    int n = 0;
    for (const Case& c : cases) {
        EvidenceArchiveFixture fixture;
        fixture.members()["dns.log"] = {""};  // the manifest lists the empty file's digest
        // Each case gets its own staging directory, because the GNU tar cases delete the log there
        // and put something else in its place.
        const std::string staging = work_.file("kinds-" + std::to_string(++n));
        ::mkdir(staging.c_str(), 0700);
        fixture.writeStaging(staging);
        const std::string path = staging + ".tar.gz";
        c.make(fixture, staging, path);
        const Outcome outcome = Verifier::verify(path, fixture.record(fileDigest(path)));
        if (c.fault.empty()) {
            EXPECT_TRUE(outcome.ok()) << c.name << ": " << outcome.error().describe();
            continue;
        }
        ASSERT_FALSE(outcome.ok()) << c.name;
        EXPECT_EQ(outcome.error(), OperatorProfileEvidenceArchiveRefusal(E::archiveContentsMismatch, c.member, c.fault))
            << c.name << ": " << outcome.error().describe();
        // The wording is checked as well as the fields, so a change to describe() has to be made
        // here too.
        EXPECT_EQ(outcome.error().describe(), "archive_contents_mismatch: member \"" + c.member + "\" " + c.fault) << c.name;
    }
}

// ---- The checks after extraction, on their own ----

TEST_F(EvidenceArchiveVerifierTest, ExtractedMembersWithoutTheBytesACheckReads) {
    EvidenceArchiveFixture fixture;
    fixture.addCapture();
    fixture.addTranscript("runtime_tail");
    const OperatorProfileEvidenceAcceptance record = fixture.record();
    const ExtractedEvidenceMembers members = extractedFrom(fixture);
    ASSERT_TRUE(Verifier::verifyExtractedFiles(members, record).ok());

    struct Case {
        std::string member;
        E expected;
    };
    const Case cases[] = {
        {"evidence-manifest.json", E::manifestDecodeFailed},
        {"profile-receipt.json", E::receiptMismatch},
        {"downstream-capture.pcap", E::captureMetadataMismatch},
        {"capture-metadata.json", E::captureMetadataMismatch},
        {"diagnostic-runtime_tail.txt", E::diagnosticTranscriptMismatch},
    };
    for (const Case& c : cases) {
        // Starts from the full set each time and replaces one member by its digest and length
        // alone. All digests still match, so only the check that needs the bytes can fail.
        // insert_or_assign is used because the member type has no default constructor, which
        // operator[] would require.
        ExtractedEvidenceMembers hashedOnly = members;
        const ExtractedEvidenceMember& full = members.at(c.member);
        hashedOnly.insert_or_assign(c.member, ExtractedEvidenceMember::hashed(full.sha256(), full.byteCount()));
        EXPECT_EQ(errorOf(Verifier::verifyExtractedFiles(hashedOnly, record)), c.expected) << c.member;
    }
    // The logs need only their digests.
    ExtractedEvidenceMembers logs = members;
    // The counterpart of the table above: the members that no later check reads, all reduced to
    // their digests at once, and the result is still accepted.
    for (const char* name : {"runtime.log", "dns.log", "status", "forensic-report.md", "start-attempt.json"}) {
        const ExtractedEvidenceMember& full = members.at(name);
        logs.insert_or_assign(name, ExtractedEvidenceMember::hashed(full.sha256(), full.byteCount()));
    }
    EXPECT_TRUE(Verifier::verifyExtractedFiles(logs, record).ok());

    ExtractedEvidenceMembers missing = members;
    // The manifest still lists the member, so the comparison of names is made here too and not
    // only while tar's listing is read.
    missing.erase("status");
    EXPECT_EQ(errorOf(Verifier::verifyExtractedFiles(missing, record)), E::archiveContentsMismatch);
    OperatorProfileEvidenceAcceptance blocked = record;
    // The members are sound, so the refusal shows that this entry point judges the record itself
    // and does not rely on verify having done so.
    blocked.ownerApprovalReference.clear();
    EXPECT_EQ(errorOf(Verifier::verifyExtractedFiles(members, blocked)), E::acceptanceNotReady);
}

}  // namespace
}  // namespace vesk
