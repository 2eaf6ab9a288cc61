/*
 * Checks the session log at three levels: its line format and cap rule as pure functions, the
 * store against real files in temporary directories, and the console model that keeps a memory
 * copy beside the file. Further tests cover the writer that saves a finished file under a name not
 * yet taken, including its refusals, abandoned writes and background synchronising. Expected log
 * lines share one fixed instant, so whole texts can be compared.
 */
#include "VeskDivezerava/core/PersistentSessionLogStore.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "VeskDivezerava/core/testing/ConsoleTestSupport.hpp"
#include "VeskDivezerava/core/SavedFileWriter.hpp"

namespace vesk {
namespace {

using testing::Console;
using testing::TemporaryDirectory;

// The expected texts show this as 09:41:07.123Z: the fourth decimal of .1235 does not appear in
// them.
const Date instant = Date::fromUnixSeconds(1738316467.1235);

// The line the console model is expected to log on opening; tests compare both the memory text and
// files with it.
const char* launchLineForTest() {
    return "[2025-01-31T09:41:07.123Z] [DIVEZERAVA] Divezerava launched. Persistent log retention is capped at 10 MiB.\n";
}

// Binary mode keeps line ends as stored. A file that cannot be opened also yields "", so comparing
// with "" does not prove that the file exists.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const std::string& path) {
    // Zeroed first, so a failed stat gives mode 0, which matches no expected mode.
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 0777;
}

TEST(PersistentSessionLog, EntryLinesNormaliseLineEnds) {
    EXPECT_EQ(PersistentSessionLogStore::formatLine(instant, "CATEGORY", "message"),
              "[2025-01-31T09:41:07.123Z] [CATEGORY] message\n");
    // Covers both line-end rules at once: CR LF must give one LF rather than two, and a lone CR
    // must give one as well.
    EXPECT_EQ(PersistentSessionLogStore::formatLine(instant, "UI", "a\r\nb\rc"), "[2025-01-31T09:41:07.123Z] [UI] a\nb\nc\n");
}

TEST(PersistentSessionLog, AppendsToAnOwnerOnlyFileAndClears) {
    TemporaryDirectory folder;
    PersistentSessionLogStore store(folder.path());
    EXPECT_FALSE(store.clear());  // nothing to clear yet
    store.append(instant, "A", "one");
    store.append(instant, "B", "two");
    EXPECT_EQ(fileText(store.fileURL()),
              "[2025-01-31T09:41:07.123Z] [A] one\n[2025-01-31T09:41:07.123Z] [B] two\n");
    EXPECT_EQ(modeOf(store.fileURL()), 0600u);
    EXPECT_TRUE(store.clear());
    EXPECT_EQ(fileText(store.fileURL()), "");
}

TEST(PersistentSessionLog, TrimKeepsTheCapAndCutsAfterTheFirstLineFeed) {
    const std::size_t cap = PersistentSessionLogStore::capBytes;
    struct Case {
        std::string name;
        std::string content;
        std::string kept;
    };
    std::string exact(cap, 'x');
    // The LF at index 10 sits at index 11 in over, which has one more byte in front. The last cap
    // bytes of over equal exact again, and cutting after the LF leaves exact.substr(11), that is
    // cap - 11 bytes.
    exact[10] = '\n';
    std::string over = "y" + exact;
    std::string noFeed(cap + 1, 'z');
    const std::vector<Case> cases{
        {"exactly the cap", exact, exact},
        {"one byte over", over, exact.substr(11)},
        {"over without a line feed", noFeed, noFeed.substr(1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PersistentSessionLogStore::keptPart(c.content), c.kept) << c.name;
        TemporaryDirectory folder;
        PersistentSessionLogStore store(folder.path());
        std::filesystem::create_directories(folder.file("VESK Davurero"));
        folder.write("VESK Davurero/persistent-session.log", c.content);
        ::chmod(store.fileURL().c_str(), 0644);
        ASSERT_TRUE(store.trimIfNeeded().ok()) << c.name;
        EXPECT_EQ(fileText(store.fileURL()), c.kept) << c.name;
        // The log was set to 0644 beforehand. Trimming replaces it with a 0600 file, while content
        // within the cap is left alone and keeps its mode, so the mode is checked only where
        // something was cut.
        if (c.content != c.kept) {
            EXPECT_EQ(modeOf(store.fileURL()), 0600u) << c.name;
        }
        std::size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.file("VESK Davurero"))) {
            (void)entry;
            ++entries;
        }
        EXPECT_EQ(entries, 1u) << c.name << ": no temporary file left beside the log";
    }
}

TEST(PersistentSessionLog, AppendTrimsTheFileAndTheMemoryCopyAlike) {
    Console console;
    std::filesystem::create_directories(console.folder.file("VESK Davurero"));
    // 10 + (cap - 20) + 1 bytes make cap - 9, just under the cap, so it is the 107-byte launch
    // line that pushes the file over, to cap + 98. The kept tail then starts at offset 98, beyond
    // the first entry's 10 bytes.
    const std::string old = "old entry\n" + std::string(PersistentSessionLogStore::capBytes - 20, 'x') + "\n";
    console.folder.write("VESK Davurero/persistent-session.log", old);
    auto& model = console.openWithLog();
    // The last 10 MiB begin inside the long entry: both copies keep what follows its end.
    EXPECT_EQ(model.sessionLogText(), launchLineForTest());
    EXPECT_EQ(fileText(model.persistentSessionLogStore().fileURL()), launchLineForTest());
}

TEST(PersistentSessionLog, SwitchingOffClearsOrStaysOn) {
    Console console;
    auto& model = console.openWithLog();
    model.setShowingSessionLog(true);
    // With the file gone, clear() cannot open it and returns false, which makes the model refuse
    // to switch logging off.
    std::filesystem::remove(model.persistentSessionLogStore().fileURL());
    model.setPersistentSessionLogEnabled(false);
    EXPECT_TRUE(model.persistentSessionLogEnabled());
    EXPECT_EQ(model.operatorMessage(), "Persistent session logging remains enabled because its log could not be cleared.");

    // Appending creates the file again, so the second attempt to switch off has something to clear
    // and succeeds.
    model.appendSessionLog("UI", "again");
    model.setPersistentSessionLogEnabled(false);
    EXPECT_FALSE(model.persistentSessionLogEnabled());
    EXPECT_EQ(model.sessionLogText(), "");
    EXPECT_FALSE(model.showingSessionLog());
    EXPECT_EQ(console.defaults.boolValue(OperatorSessionViewModel::logEnabledKey), false);
    EXPECT_EQ(model.operatorMessage(), "Persistent session logging is disabled and its log was cleared.");
    model.appendSessionLog("UI", "while off");
    // The entry made while logging was off must not reach the file.
    EXPECT_EQ(fileText(model.persistentSessionLogStore().fileURL()), "");

    model.setPersistentSessionLogEnabled(true);
    // Nothing from before the switch-off returns: the text starts again with the enabling entry
    // alone.
    EXPECT_EQ(model.sessionLogText(),
              "[2025-01-31T09:41:07.123Z] [DIVEZERAVA] Persistent session logging enabled by operator.\n");
    EXPECT_EQ(model.operatorMessage(), "Persistent session logging is enabled.");
}

TEST(SavedFile, PublishesOnlyCompleteFilesUnderFreeNames) {
    TemporaryDirectory folder;
    std::filesystem::create_directories(folder.file("real"));
    std::filesystem::create_directory_symlink(folder.file("real"), folder.file("link"));
    folder.write("real/taken.txt", "keep");
    struct Case {
        std::string name;
        std::string destination;
        int error;
    };
    const std::vector<Case> refused{
        {"no .txt", folder.file("real/log.log"), EINVAL},
        {"existing file", folder.file("real/taken.txt"), EEXIST},
        {"symlinked directory", folder.file("link/log.txt"), ENOTDIR},
        {"missing directory", folder.file("absent/log.txt"), ENOENT},
    };
    for (const auto& c : refused) {
        auto writer = SavedFileWriter::create(c.destination, ".txt");
        ASSERT_FALSE(writer.ok()) << c.name;
        EXPECT_EQ(writer.error().code, c.error) << c.name;
        EXPECT_EQ(writer.error().localizedDescription(), std::strerror(c.error)) << c.name;
    }
    EXPECT_EQ(fileText(folder.file("real/taken.txt")), "keep");
    // The refused attempts must leave nothing behind, so taken.txt remains the only entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file("real")), {}), 1);

    {
        auto abandoned = SavedFileWriter::create(folder.file("real/partial.txt"), ".txt");
        ASSERT_TRUE(abandoned.ok());
        ASSERT_TRUE(abandoned->write(testing::bytesOf("half")).ok());
        EXPECT_FALSE(std::filesystem::exists(folder.file("real/partial.txt")));  // hidden while incomplete
    }
    // The unfinished writer was destroyed at the end of the block above, and its hidden partial
    // file must have gone with it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file("real")), {}), 1);

    auto writer = SavedFileWriter::create(folder.file("real/copy.txt"), ".txt");
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer->write(testing::bytesOf("whole")).ok());
    // Takes the destination name after create has accepted it. finish must then fail with EEXIST
    // and leave the other content in place, so checking the name at creation alone would not be
    // enough.
    folder.write("real/copy.txt", "raced");
    auto raced = writer->finish();
    ASSERT_FALSE(raced.ok());
    EXPECT_EQ(raced.error().code, EEXIST);
    EXPECT_EQ(fileText(folder.file("real/copy.txt")), "raced");

    auto fresh = SavedFileWriter::create(folder.file("real/fresh.txt"), ".txt");
    ASSERT_TRUE(fresh->write(testing::bytesOf("whole")).ok());
    // valueOr("") turns a failed finish into a plain mismatch with the expected path.
    EXPECT_EQ(fresh->finish().valueOr(""), folder.file("real/fresh.txt"));
    EXPECT_EQ(fileText(folder.file("real/fresh.txt")), "whole");
    EXPECT_EQ(modeOf(folder.file("real/fresh.txt")), 0600u);
    // Once finished, the writer accepts no more bytes and reports EBADF.
    EXPECT_EQ(fresh->write(testing::bytesOf("more")).error().code, EBADF);
}

TEST(SavedFile, SynchronisingBehindTheWritingKeepsEveryByteAndEndsWithTheWriter) {
    TemporaryDirectory folder;
    std::string text;
    auto writer = SavedFileWriter::create(folder.file("archive.tar.gz"), ".tar.gz");
    ASSERT_TRUE(writer.ok());
    // Blocks written while the synchronisations behind them run; one still
    // running refuses to start another.
    for (int block = 0; block < 64; ++block) {
        // 64 blocks of 65536 bytes make 4 MiB. The letter changes from block to block and starts
        // again at 'a' after 26, so a lost block or two swapped neighbours would show in the
        // comparison.
        const std::string bytes(65536, static_cast<char>('a' + block % 26));
        ASSERT_TRUE(writer->write(testing::bytesOf(bytes)).ok());
        text += bytes;
        writer->flushBehind();
    }
    EXPECT_EQ(writer->finish().valueOr(""), folder.file("archive.tar.gz"));
    EXPECT_EQ(fileText(folder.file("archive.tar.gz")), text);
    // After finish there is nothing left to synchronise, so a new request is refused.
    EXPECT_FALSE(writer->flushBehind());
    {
        // Released unfinished while synchronising: the file goes, as without it.
        auto abandoned = SavedFileWriter::create(folder.file("partial.tar.gz"), ".tar.gz");
        ASSERT_TRUE(abandoned->write(testing::bytesOf(text)).ok());
        // True means that a synchronisation was started, so the writer is released right after
        // starting one.
        EXPECT_TRUE(abandoned->flushBehind());
    }
    // Only the finished archive.tar.gz may remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(SavedFile, SavingTheLogCopiesTheMemoryText) {
    Console console;
    auto& model = console.openWithLog();
    console.savePanel.answer = console.folder.file("copy.txt");
    model.savePersistentSessionLog();
    ASSERT_EQ(console.savePanel.requests.size(), 1u);
    EXPECT_EQ(console.savePanel.requests[0].proposedName, "VESK-Persistent-Session-Log.txt");
    EXPECT_EQ(model.operatorMessage(), "Persistent session log saved to " + console.folder.file("copy.txt") + ".");
    EXPECT_EQ(fileText(console.folder.file("copy.txt")), launchLineForTest());

    // The panel still answers with the same path, which now exists, so this save must fail with
    // EEXIST instead of overwriting the first copy.
    model.savePersistentSessionLog();
    EXPECT_EQ(model.operatorMessage(), std::string("Persistent session log could not be saved: ") + std::strerror(EEXIST));
    // The failure is also logged as an entry of its own, beside the message shown to the operator.
    EXPECT_NE(model.sessionLogText().find("[FAILURE] Persistent session log save failed: "), std::string::npos);
}

}  // namespace
}  // namespace vesk
