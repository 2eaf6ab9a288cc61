/*
 * Drives an evidence save from start to finish against a fake helper and checks what lands in the
 * output directory. EvidenceConsole opens a console on a stopped session, picks a destination and
 * confirms the save, which puts an export request on connection 0. ScriptedHelper then answers
 * that request and the block requests that follow, cutting the blocks from an archive held in
 * memory and optionally spoiling them. The two share one Console and its queue, so a request must
 * be made before the helper is told to announce or serve. The tests then compare the operator
 * message, the log, the connections and the directory's contents.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/signed-profiles/testing/ProfileStoreTestSupport.hpp"
#include "VeskDivezerava/core/testing/ConsoleTestSupport.hpp"

namespace vesk {
namespace {

using testing::Console;
using testing::decodedReply;
using testing::replyJson;
using testing::sessionJson;

// Written out here rather than taken from the console's code, so the literal offsets below
// (262144, 524288) are tied to this value and fail if the transfer's block size moves.
constexpr std::size_t blockLimit = 262144;
// The connection counts below follow this constant, but the literal offset lists and the expected
// three requests are worked out for three channels. A different channel count means working those
// out again.
constexpr std::size_t transferChannels = EvidenceArchiveTransfer::channels;

// A file that cannot be opened reads as empty rather than failing, so a comparison with a
// non-empty archive also catches a missing file.
Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return Bytes(text.begin(), text.end());
}

// A real compressed archive of a small session directory with an
// incompressible member, so that it spans three blocks.
Bytes makeArchive(const testing::TemporaryDirectory& folder) {
    const std::string session = folder.path() + "/session";
    std::filesystem::create_directories(session);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before tar reads it.
    std::ofstream(session + "/status.json") << "{\"lifecycle\":\"STOPPED\"}";
    // 600000 bytes are two full blocks of 262144 and 75712 bytes more, which puts the end of the
    // archive inside the third block as long as the content does not compress.
    std::string noise(600000, '\0');
    std::uint32_t state = 12345;
    // A fixed seed gives the same noise on each run. The multiplication wraps modulo 2^32, and the
    // top byte is kept because the low bits of such a generator repeat after short periods and
    // could compress.
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    std::ofstream(session + "/capture.pcap", std::ios::binary) << noise;
    // The archive lies beside the session directory, not inside it, so tar does not try to pack
    // its own output.
    const std::string archive = folder.path() + "/archive.tar.gz";
    const std::string command = "tar -czf '" + archive + "' -C '" + session + "' .";
    // The function returns a value, so a fatal gtest assertion cannot be used here; aborting keeps
    // a test from going on with a missing archive.
    if (std::system(command.c_str()) != 0) std::abort();
    return readBytes(archive);
}

// The helper's side of an export: answers the export request and then every
// block request from `archive`, with `tamper` changing a block reply.
struct ScriptedHelper {
    // Held by reference: the console must outlive the helper, which the tests ensure by declaring
    // the console first.
    Console& console;
    Bytes archive;
    std::string name = "vesk-a-evidence.tar.gz";
    // When set, it replaces the true digest in the export reply and the block replies alike. The
    // blocks then still agree with the announcement, and the mismatch shows only once the whole
    // file is hashed.
    std::optional<std::string> announcedDigest{};
    // The default does nothing but must be callable, since serve() calls it for each block without
    // testing it; an empty std::function would throw.
    std::function<void(OperatorHelperResponse&, std::int64_t offset)> tamper = [](auto&, auto) {};
    // Offsets in the order the blocks are answered, which differs from the order they were asked
    // for.
    std::vector<std::int64_t> offsets{};

    std::string digest() const { return announcedDigest.value_or(StableHash::sha256Hex(archive.span())); }
    // Answers the export request alone, which starts the transfer.
    void announce() {
        // Needs an export request already waiting on connection 0, so the save must have been
        // confirmed first.
        const Bytes& asked = console.connection(0).request;
        const std::string encoded =
            json::encode(reply(*OperatorHelperRequest::decodeStrict(std::string(asked.begin(), asked.end())))).value();
        console.connection(0).reply(Bytes(encoded.begin(), encoded.end()));
        console.queue.runDue();
    }
    // Echoes the request's ID and operation and repeats the archive's name, size and digest, for
    // the export and for blocks alike. Only serve() adds the block bytes.
    OperatorHelperResponse reply(const OperatorHelperRequest& request) const {
        OperatorHelperResponse response;
        response.compatibilityRevision = 37;
        response.requestID = request.requestID();
        response.operation = request.operation();
        response.outcome = OperatorHelperOutcome::completed;
        response.sessionID = "vesk-a";
        response.message = "Evidence archive ready.";
        response.evidenceArchiveName = name;
        response.evidenceArchiveSize = static_cast<std::int64_t>(archive.size());
        response.evidenceArchiveSHA256 = digest();
        return response;
    }
    // Answers every request waiting on any connection, until the console stops asking.
    void serve() {
        while (true) {
            FakeHelperConnection* waiting = nullptr;
            // There is no break, so the last waiting connection wins: with blocks 0, 262144 and
            // 524288 pending on connections 1 to 3, the one at 524288 is answered first. The list
            // is scanned again each round because a reply can open further connections.
            for (const auto& connection : console.helper.connections)
                if (connection->awaitingReply()) waiting = connection.get();
            if (!waiting) return;
            const Bytes& asked = *waiting->awaitingReply();
            auto request = OperatorHelperRequest::decodeStrict(std::string(asked.begin(), asked.end()));
            // A fatal failure here returns from serve() only; the calling test carries on with its
            // own checks.
            ASSERT_TRUE(request);
            OperatorHelperResponse response = reply(*request);
            if (request->operation() == OperatorHelperOperation::readEvidenceArchiveChunk) {
                // A block request without an offset is recorded as -1, which no expected list
                // contains, while the clamp below turns it into 0 so that the slice stays in
                // range.
                const auto offset = request->evidenceArchiveOffset().value_or(-1);
                offsets.push_back(offset);
                const auto begin = static_cast<std::size_t>(std::clamp<std::int64_t>(offset, 0, archive.size()));
                // The last block is cut at the archive's end: with 600500 bytes, offset 524288
                // yields 76212 bytes. An offset at the end yields an empty block.
                const auto end = std::min(archive.size(), begin + blockLimit);
                response.evidenceArchiveChunk = Bytes(archive.begin() + begin, archive.begin() + end);
                // Runs on a finished, honest block reply, so a test spoils just the field it
                // touches. The export reply never passes through it.
                tamper(response, offset);
            }
            const std::string encoded = json::encode(response).value();
            waiting->reply(Bytes(encoded.begin(), encoded.end()));
            // Lets the console act on the reply before the next scan, so that follow-up requests
            // are found and the loop does not end early.
            console.queue.runDue();
        }
    }
};

// The members depend on their order: the model is a reference into the console and the outbox path
// comes from the console's folder, so the console has to be declared first.
struct EvidenceConsole {
    Console console;
    OperatorSessionViewModel& model = console.openWithLog();
    std::string outbox = console.folder.path() + "/out";

    EvidenceConsole() {
        std::filesystem::create_directories(outbox);
        // Gives the model a stopped session, without which there would be no evidence session to
        // save from.
        model.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPED", true, "Stopped."))));
    }
    // Chooses the destination and confirms the review sheet.
    void request(const std::string& destination) {
        // The answer must be in place before the save begins, because that is when the panel is
        // asked for a destination.
        console.savePanel.answer = destination;
        model.beginEvidenceSave();
        model.saveSelectedEvidence();
    }
};

TEST(EvidenceSave, TheArchiveIsSavedInBlocksAndKeptWhenSizeAndDigestMatch) {
    EvidenceConsole f;
    ScriptedHelper helper{f.console, makeArchive(f.console.folder)};
    // Guards the three offsets expected below; a smaller archive would need fewer blocks and make
    // them fail for a misleading reason.
    ASSERT_GT(helper.archive.size(), 2 * blockLimit);
    // Has to come before the request, since the chosen materials travel inside the export request
    // that is checked further down.
    f.model.setIncludeEvidenceSupportDiagnostics(true);
    f.request(f.outbox + "/VESK-vesk-a.tar.gz");
    ASSERT_EQ(f.console.savePanel.requests.size(), 1u);
    EXPECT_EQ(f.console.savePanel.requests[0],
              (SavePanelRequest{"Save Session Evidence Log", "Evidence archive name:", "VESK-vesk-a.tar.gz", true, true, {"gz"}}));
    const auto exportRequest = OperatorHelperRequest::decodeStrict(
        std::string(f.console.connection(0).request.begin(), f.console.connection(0).request.end()));
    ASSERT_TRUE(exportRequest);
    EXPECT_EQ(exportRequest->operation(), OperatorHelperOperation::exportEvidence);
    EXPECT_EQ(exportRequest->exportID(), f.model.pendingEvidenceExportID());
    EXPECT_EQ(exportRequest->evidenceOptionalMaterials(),
              std::vector<OperatorEvidenceOptionalMaterial>{OperatorEvidenceOptionalMaterial::supportDiagnostics});

    helper.serve();
    // The export on a connection of its own, the blocks in turn on three
    // more, which end with the transfer. The helper answers the block asked
    // last first, so the blocks come back in the reverse order and are
    // written in theirs.
    EXPECT_EQ(helper.offsets, (std::vector<std::int64_t>{524288, 262144, 0}));
    ASSERT_EQ(f.console.helper.connections.size(), 1 + transferChannels);
    // Starts at 1 because connection 0 carried the export.
    for (std::size_t i = 1; i <= transferChannels; ++i) {
        EXPECT_EQ(f.console.connection(i).requestCount(), 1u) << i;
        EXPECT_TRUE(f.console.connection(i).invalidated) << i;
    }
    EXPECT_EQ(f.model.evidenceLocation(), f.outbox + "/VESK-vesk-a.tar.gz");
    EXPECT_EQ(f.model.operatorMessage(), "Evidence archive exported and verified.");
    EXPECT_FALSE(f.model.isWorking());
    // The blocks arrived last first, so equal bytes show that they were put back in archive order.
    EXPECT_EQ(readBytes(f.outbox + "/VESK-vesk-a.tar.gz"), helper.archive);
    // One name means that no temporary or partial file stays beside the saved archive.
    EXPECT_EQ(testing::namesIn(f.outbox).size(), 1u);
    EXPECT_NE(f.model.sessionLogText().find("[EVIDENCE] Evidence archive saved by bounded transfer: bytes=" +
                                            std::to_string(helper.archive.size()) + ", sha256=" + helper.digest() + ".\n"),
              std::string::npos);
    // Block requests stay out of the log.
    EXPECT_EQ(f.model.sessionLogText().find("READ_EVIDENCE_ARCHIVE_CHUNK"), std::string::npos);
    EXPECT_FALSE(f.model.activeEvidenceArchiveTransfer());
    EXPECT_FALSE(f.model.selectedEvidenceDestination());
    const std::string listing = f.console.folder.path() + "/listing";
    // An outside tar reads the saved file, which shows it is still a usable archive and not merely
    // the right length.
    ASSERT_EQ(std::system(("tar -tzf '" + f.outbox + "/VESK-vesk-a.tar.gz' > '" + listing + "'").c_str()), 0);
    std::ifstream in(listing);
    const std::string names((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(names.find("capture.pcap"), std::string::npos);
}

TEST(EvidenceSave, BlocksAreAskedForAheadAndAShortOneIsFollowedFromWhereItEnded) {
    EvidenceConsole f;
    ScriptedHelper helper{f.console, makeArchive(f.console.folder)};
    ASSERT_GT(helper.archive.size(), 2 * blockLimit);
    ASSERT_LT(helper.archive.size(), 4 * blockLimit);
    // The helper serves a shorter first block than asked for.
    helper.tamper = [](OperatorHelperResponse& r, std::int64_t offset) {
        // Only offset 0 is cut. The repeated request starts at 1000, so it is served in full and
        // the transfer can move on.
        if (offset == 0) r.evidenceArchiveChunk->resize(1000);
    };
    f.request(f.outbox + "/VESK-vesk-a.tar.gz");
    helper.announce();
    // Every block of the archive is asked for before the first reply.
    ASSERT_EQ(f.console.helper.connections.size(), 1 + transferChannels);
    std::size_t asked = 0;
    for (std::size_t i = 1; i <= transferChannels; ++i) asked += f.console.connection(i).requestCount();
    EXPECT_EQ(asked, 3u);

    // The two blocks that came back before the short one are dropped, since
    // the bytes after it start 1000 bytes in; they are asked for again from there.
    helper.serve();
    const auto size = static_cast<std::int64_t>(helper.archive.size());
    // The second round starts where the short block ended: 1000, 1000 + 262144 = 263144 and 1000 +
    // 524288 = 525288, again answered last first.
    EXPECT_EQ(helper.offsets, (std::vector<std::int64_t>{524288, 262144, 0, 525288, 263144, 1000}));
    // The third repeated request exists only if the archive reaches beyond 525288, so this
    // explains a failure of the list above.
    EXPECT_LT(525288, size);
    EXPECT_EQ(f.model.operatorMessage(), "Evidence archive exported and verified.");
    EXPECT_EQ(readBytes(f.outbox + "/VESK-vesk-a.tar.gz"), helper.archive);
}

TEST(EvidenceSave, ABlockReplyThatFailsAnyCheckRemovesThePartialFile) {
    using Tamper = std::function<void(OperatorHelperResponse&, std::int64_t)>;
    struct Case {
        const char* name;
        Tamper tamper;
        std::string message;
    };
    const std::string integrity = "Evidence archive transfer failed integrity checks.";
    // The block at 524288 is answered first, so each case already spoils the first block reply.
    // "Past the size" adds one byte to the last block: it stays under the block limit but ends one
    // byte beyond the announced size, which separates that check from the limit check.
    const std::vector<Case> cases{
        {"262145 bytes", [](auto& r, auto) { r.evidenceArchiveChunk->resize(blockLimit + 1, 0); }, integrity},
        {"empty", [](auto& r, auto o) { if (o > 0) r.evidenceArchiveChunk = Bytes(); }, integrity},
        {"no block", [](auto& r, auto o) { if (o > 0) r.evidenceArchiveChunk.reset(); }, integrity},
        {"past the size", [](auto& r, auto o) { if (o == 524288) r.evidenceArchiveChunk->push_back(0); }, integrity},
        {"another archive", [](auto& r, auto o) { if (o > 0) r.evidenceArchiveName = "other.tar.gz"; }, integrity},
        {"another size", [](auto& r, auto o) { if (o > 0) *r.evidenceArchiveSize += 1; }, integrity},
        {"another digest", [](auto& r, auto o) { if (o > 0) r.evidenceArchiveSHA256 = std::string(64, 'a'); }, integrity},
        {"another session", [](auto& r, auto o) { if (o > 0) r.sessionID = "vesk-b"; }, integrity},
        {"export expired",
         [](auto& r, auto o) {
             // Name, size, digest and bytes stay correct, so the outcome alone must be enough to
             // reject the block.
             if (o > 0) r.outcome = OperatorHelperOutcome::failed;
         },
         integrity},
    };
    for (const Case& c : cases) {
        // A fresh console and folder for each case, so that an earlier failure's message or files
        // cannot satisfy a later check.
        EvidenceConsole f;
        ScriptedHelper helper{f.console, makeArchive(f.console.folder)};
        helper.tamper = c.tamper;
        f.request(f.outbox + "/VESK-vesk-a.tar.gz");
        helper.serve();
        EXPECT_EQ(f.model.operatorMessage(), c.message) << c.name;
        EXPECT_EQ(f.model.sessionStatus(), "FAILED: " + c.message) << c.name;
        EXPECT_EQ(f.model.evidenceLocation(), std::nullopt) << c.name;
        EXPECT_FALSE(f.model.isWorking()) << c.name;
        EXPECT_TRUE(testing::namesIn(f.outbox).empty()) << c.name;
        EXPECT_NE(f.model.sessionLogText().find("[FAILURE] " + c.message + "\n"), std::string::npos) << c.name;
        EXPECT_TRUE(f.console.lastConnection().invalidated) << c.name;
    }
}

TEST(EvidenceSave, ABrokenConnectionOrAWrongFinalDigestLeavesNoFile) {
    {
        EvidenceConsole f;
        ScriptedHelper helper{f.console, makeArchive(f.console.folder)};
        f.request(f.outbox + "/VESK-vesk-a.tar.gz");
        // Only the export is answered; the first block's connection breaks.
        helper.announce();
        ASSERT_EQ(f.console.helper.connections.size(), 1 + transferChannels);
        // Connection 1 carries the first block, as connection 0 was used by the export; the other
        // block requests are still unanswered at this point.
        f.console.connection(1).fail();
        f.console.queue.runDue();
        EXPECT_TRUE(f.model.operatorMessage().starts_with("Evidence archive transfer interrupted: ")) << f.model.operatorMessage();
        EXPECT_TRUE(testing::namesIn(f.outbox).empty());
    }
    {
        EvidenceConsole f;
        ScriptedHelper helper{f.console, makeArchive(f.console.folder)};
        // Well formed but not the archive's digest. Block replies repeat it, so they match the
        // announcement and the transfer runs to its final verification.
        helper.announcedDigest = std::string(64, '0');
        f.request(f.outbox + "/VESK-vesk-a.tar.gz");
        helper.serve();
        EXPECT_EQ(f.model.operatorMessage(),
                  "Evidence archive did not pass final verification: The helper supplied an invalid archive name.");
        EXPECT_TRUE(testing::namesIn(f.outbox).empty());
    }
}

TEST(EvidenceSave, AZeroSizeArchiveFinishesAtOnceWithTheDigestOfNoBytes) {
    EvidenceConsole f;
    ScriptedHelper helper{f.console, Bytes()};
    f.request(f.outbox + "/VESK-vesk-a.tar.gz");
    helper.serve();
    // With no bytes to fetch, the export reply alone completes the save, and the announced digest
    // is that of empty input.
    EXPECT_TRUE(helper.offsets.empty());
    EXPECT_EQ(f.model.operatorMessage(), "Evidence archive exported and verified.");
    // This overload of file_size throws when the file is missing, so the line also proves that an
    // empty file was created.
    EXPECT_EQ(std::filesystem::file_size(f.outbox + "/VESK-vesk-a.tar.gz"), 0u);
}

TEST(EvidenceSave, AnUnsafeDestinationIsRefusedBeforeAnyFileExists) {
    struct Case {
        const char* name;
        // Prepares whatever the case needs inside the outbox and returns the path to request.
        std::function<std::string(const std::string& outbox)> destination;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no .tar.gz", [](const std::string& o) { return o + "/VESK-vesk-a.tgz"; },
         "Evidence archive could not be saved: The helper supplied an invalid archive name."},
        {"existing file",
         [](const std::string& o) {
             std::ofstream(o + "/kept.tar.gz") << "keep";
             return o + "/kept.tar.gz";
         },
         "Evidence archive could not be saved: File exists"},
        {"symlinked parent",
         [](const std::string& o) {
             std::filesystem::create_directories(o + "/real");
             // The destination's direct parent is the link itself, although it leads to an
             // ordinary directory.
             std::filesystem::create_directory_symlink(o + "/real", o + "/link");
             return o + "/link/VESK-vesk-a.tar.gz";
         },
         "Evidence archive could not be saved: The evidence output directory is not a safe directory."},
    };
    for (const Case& c : cases) {
        EvidenceConsole f;
        ScriptedHelper helper{f.console, makeArchive(f.console.folder)};
        const std::string destination = c.destination(f.outbox);
        // Taken after the case has set up its files and before the request, so that only names
        // added or removed by the save count as a difference.
        const auto before = testing::namesIn(f.outbox);
        f.request(destination);
        helper.serve();
        EXPECT_EQ(f.model.operatorMessage(), c.message) << c.name;
        EXPECT_EQ(f.console.helper.connections.size(), 1u) << c.name;  // no block was asked for
        EXPECT_EQ(testing::namesIn(f.outbox), before) << c.name;
        // Only the symlink case creates this directory. Looking into the link's target shows that
        // nothing was written through it.
        if (std::filesystem::exists(f.outbox + "/real")) {
            EXPECT_TRUE(testing::namesIn(f.outbox + "/real").empty());
        }
        EXPECT_FALSE(f.model.selectedEvidenceDestination()) << c.name;
        EXPECT_FALSE(f.model.isWorking()) << c.name;
    }
    // The loop compares names only, which would not reveal an overwritten file. This repeats the
    // existing-file case and checks its content.
    EvidenceConsole f;
    std::ofstream(f.outbox + "/kept.tar.gz") << "keep";
    ScriptedHelper helper{f.console, makeArchive(f.console.folder)};
    f.request(f.outbox + "/kept.tar.gz");
    helper.serve();
    EXPECT_EQ(testing::readFile(f.outbox + "/kept.tar.gz"), "keep");
}

TEST(EvidenceSave, NoEvidenceSessionWhileTheHelperIsIncompatible) {
    EvidenceConsole f;
    // Establishes that a session was available beforehand, so the empty result below is a change
    // brought about by the reply.
    EXPECT_EQ(f.model.evidenceSessionID(), "vesk-a");
    // Revision 36 is one below the 37 that the scripted helper's replies carry.
    f.model.apply(decodedReply(replyJson("STATUS", "COMPLETED", "", "M",
                                         R"("protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1,"compatibilityRevision":36)")));
    EXPECT_EQ(f.model.evidenceSessionID(), std::nullopt);
    f.model.beginEvidenceSave();
    // Beginning a save must stop before the panel opens, so the operator is not asked for a
    // destination that cannot be used.
    EXPECT_TRUE(f.console.savePanel.requests.empty());
}

}  // namespace
}  // namespace vesk
