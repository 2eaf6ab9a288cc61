/*
 * Builds a session's evidence archive inside the session's own directory and then serves it in
 * blocks. The build copies the files that exist into a private staging directory, taking each
 * digest as it copies, writes a manifest of those digests beside the copies, and has tar pack the
 * staged set. The archive file is created here before tar runs, and its open descriptor is what
 * the later checks of size and identity rest on. Reading a block shares no open file with the
 * build: it starts again from the path and size of the prepared export.
 */
#include "helper/evidence/EvidenceExport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/contract/OperatorDiagnosticRecipes.hpp"
#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Uuid.hpp"
#include "helper/evidence/DecisionLogRecord.hpp"
#include "helper/evidence/EvidenceFileStreaming.hpp"
#include "helper/evidence/ForensicReport.hpp"
#include "helper/evidence/SessionDirectoryFiles.hpp"
#include "helper/texts/HelperTexts.hpp"

namespace vesk::EvidenceExport {

namespace {

std::string failed(std::string_view description) { return std::string(Messages::failedPrefix) + std::string(description); }

// Removes the staging directory, with everything in it, on every way out.
class StagingDirectory {
public:
    explicit StagingDirectory(std::string path) : path_(std::move(path)) {}
    ~StagingDirectory() { remove(); }
    // Runs once early in a successful build and again from the destructor. The second run finds
    // nothing at the path, which is no error, and failures are dropped because a destructor has
    // nobody to report them to.
    void remove() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the directory when it went out of scope, while the original still used
    // it.
    StagingDirectory(const StagingDirectory&) = delete;
    StagingDirectory& operator=(const StagingDirectory&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};


// A name that stat cannot resolve counts as absent, a dangling link included, so that file is left
// out and the build goes on.
bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

// The order here becomes the order of the members in the archive; the manifest is sorted
// separately.
std::vector<std::string> candidateNames(bool supportDiagnostics) {
    std::vector<std::string> names = {std::string(ForensicReport::fileName), "start-attempt.json", "profile-receipt.json",
                                      "runtime.log", "status", "dns.log"};
    if (supportDiagnostics)
        for (OperatorDiagnosticRecipeID id : allCases<OperatorDiagnosticRecipeID>())
            names.push_back("diagnostic-" + std::string(rawValue(id)) + ".txt");
    return names;
}

bool isLog(std::string_view name) { return name == "runtime.log" || name == "dns.log"; }

// Encoding failure and a manifest over the limit give the same text, and the caller adds the
// failure prefix.
Result<std::string, std::string> manifestBytes(const OperatorEvidenceArchiveManifest& manifest) {
    auto bytes = json::encode(manifest, json::stableForm);
    if (!bytes) return fail(std::string(HelperTexts::Files::fileNotSaved));
    if (bytes->size() > maximumManifestBytes) return fail(std::string(HelperTexts::Files::fileNotSaved));
    return std::move(bytes).value();
}

Result<BuiltArchive, std::string> build(const ArchiveRequest& request, ToolRunner& tools, const std::string& tar,
                                        FileCalls& calls) {
    const std::string& directory = request.directory;
    std::vector<std::string> kept;
    for (std::string& name : candidateNames(request.supportDiagnostics))
        if (exists(directory + "/" + name)) kept.push_back(std::move(name));
    if (kept.empty()) return fail(std::string(Messages::noFiles));

    // The random name keeps two builds in one directory apart, and mkdir refuses a path that is
    // already taken.
    const std::string stagingPath = directory + "/.evidence-snapshot-" + randomUuidString(UuidCase::lower);
    if (::mkdir(stagingPath.c_str(), 0700) != 0) return fail(failed(EvidenceFileError::posixError(errno).description()));
    // Takes over the path only once mkdir has succeeded; made earlier, it would delete a directory
    // that this build had not created.
    StagingDirectory staging(stagingPath);

    OperatorEvidenceArchiveManifest manifest{std::string(OperatorEvidenceArchiveManifestSchema::version), request.sessionID, {}};
    // The manifest hashes the staged bytes, so a packed log is described as packed.
    std::string message(Messages::frozen);
    // Before the log is copied: a line it gains meanwhile is no loss.
    if (const auto lost = DecisionLogRecord::shortened(directory + "/dns.log"))
        message += " dns.log " + DecisionLogRecord::described(*lost) + ".";
    for (const std::string& name : kept) {
        const std::string source = directory + "/" + name;
        const std::string copy = staging.path() + "/" + name;
        if (!isLog(name)) {
            auto digest = EvidenceFileStreaming::copy(source, copy);
            if (!digest) return fail(failed(digest.error().description()));
            manifest.files.push_back({name, *digest});
            continue;
        }
        auto packed = EvidenceFileStreaming::packLog(source, copy, request.logPacking);
        if (!packed) return fail(failed(packed.error().description()));
        manifest.files.push_back({name, packed->sha256});
        if (packed->truncated())
            message += " " + name + " had " + std::to_string(packed->sourceBytes) +
                       " bytes, more than one evidence file may hold: the archive keeps its first " +
                       std::to_string(request.logPacking.headBytes) + " and last " +
                       std::to_string(request.logPacking.tailBytes) + " bytes and the SHA-256 of the whole log.";
    }
    // Sorting makes the manifest independent of the order of collection: runtime.log, status and
    // dns.log are listed as dns.log, runtime.log, status.
    std::sort(manifest.files.begin(), manifest.files.end(),
              [](const OperatorEvidenceArchiveFile& a, const OperatorEvidenceArchiveFile& b) { return a.filename < b.filename; });
    auto manifestText = manifestBytes(manifest);
    if (!manifestText) return fail(failed(manifestText.error()));
    // The manifest is written after its list is complete, so it has no entry for itself. It goes
    // into staging because tar takes its members from there.
    if (const int error = SessionDirectoryFiles::replaceFileAtomically(staging.path() + "/" + std::string(manifestName), *manifestText);
        error != 0)
        return fail(failed(EvidenceFileError::posixError(error).description()));

    const std::string& archiveName = request.archiveName;
    // The export ID becomes part of the path below, so it must be a single safe component. The
    // archive name is only checked here: "VESK-a.tar.gz" passes, "VESK-a/b.tar.gz" and
    // "VESK-a..b.tar.gz" do not.
    if (!OperatorHelperRequest::isSafePathComponent(request.exportID) || !archiveName.starts_with("VESK-") ||
        !archiveName.ends_with(".tar.gz") || archiveName.find('/') != std::string::npos ||
        archiveName.find("..") != std::string::npos)
        return fail(std::string(Messages::rejectedName));
    const std::string archivePath = directory + "/.evidence-export-" + request.exportID + ".tar.gz";
    struct stat existing {};
    // lstat also sees a dangling link, so that too counts as a taken name. Should something appear
    // after this check, O_EXCL makes the creation below fail.
    if (::lstat(archivePath.c_str(), &existing) == 0) return fail(std::string(Messages::rejectedName));

    // The descriptor stays open until the function returns. While it is held, the file's inode
    // number cannot be given to another file, which the comparison after tar depends on.
    const ScopedDescriptor archive(
        calls, calls.openat(AT_FDCWD, archivePath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (archive.get() < 0) return fail(failed(EvidenceFileError::posixError(errno).description()));

    // tar packs the staged copies, so every member is byte for byte what the
    // manifest hashed, and compresses through gzip into the file created above.
    // A tar that cannot be started says why, as a failed system call does.
    if (::access(tar.c_str(), X_OK) != 0) return fail(failed(EvidenceFileError::posixError(errno).description()));
    // The names after -C are looked up in the staging directory, so members carry bare file names
    // without the session's path. The manifest is packed first.
    std::vector<std::string> arguments = {"-C", staging.path(), "-czf", archivePath, std::string(manifestName)};
    arguments.insert(arguments.end(), kept.begin(), kept.end());
    const CommandResult packed = tools.run(tar, arguments);
    if (packed.status != 0) return fail(std::string(Messages::creationFailed));
    // The size is that of the file created above, which must still be the one at its path.
    // An archive whose size cannot be read is refused as one over the limit is.
    struct stat written {};
    if (calls.fstat(archive.get(), written) != 0) {
        ::unlink(archivePath.c_str());
        return fail(std::string(Messages::tooLarge));
    }
    struct stat atPath {};
    if (calls.lstat(archivePath, atPath) != 0) return fail(failed(EvidenceFileError::posixError(errno).description()));
    // Device and inode together identify a file. On a mismatch the path is left alone, since what
    // lies there is not the file this build created.
    if (!S_ISREG(atPath.st_mode) || atPath.st_dev != written.st_dev || atPath.st_ino != written.st_ino)
        return fail(std::string(Messages::replaced));

    // An empty file means tar wrote nothing into it, and it is refused with the same message as an
    // oversized one. A size of exactly maximumArchiveBytes passes.
    if (written.st_size == 0 || written.st_size > maximumArchiveBytes) {
        ::unlink(archivePath.c_str());
        return fail(std::string(Messages::tooLarge));
    }
    // The archive goes to the disk, and the staged copies go, before it is
    // announced: left to the system, the archive's writing and the freeing
    // of the copies' blocks happened during the transfer, in the same
    // journal as the console's synchronisations of the saved file.
    staging.remove();
    // fsync works on the file, not on one descriptor's writes, so it also covers what tar wrote
    // through its own.
    if (calls.fsync(archive.get()) != 0) return fail(failed(EvidenceFileError::posixError(errno).description()));
    auto digest = EvidenceFileStreaming::sha256(archivePath);
    if (!digest) return fail(failed(digest.error().description()));
    return BuiltArchive{archivePath, static_cast<std::int64_t>(written.st_size), *digest, std::move(message)};
}

// Each call opens, checks and closes the archive itself, so blocks may be asked for in any order
// and repeated.
Result<Block, std::string> readBlock(const PreparedEvidenceExport& prepared, std::int64_t offset) {
    const ScopedDescriptor file(systemFileCalls(), ::open(prepared.archivePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0)
        return fail(std::string(Messages::blockReadPrefix) + EvidenceFileError::posixError(errno).description());
    struct stat status {};
    // The size must still equal the prepared one, because the block lengths below are computed
    // from it.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != prepared.byteCount)
        return fail(std::string(Messages::changed));
    // The last block is cut to what remains: with 10 bytes left and a larger blockBytes, the
    // length is 10. An offset equal to byteCount yields an empty block, not an error.
    const std::int64_t length = std::min(prepared.byteCount - offset, blockBytes);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length));
    ssize_t got;
    // A signal may interrupt the read before any byte arrives; pread leaves no file position
    // behind, so the same call can simply be repeated.
    do {
        got = ::pread(file.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(std::string(Messages::blockReadPrefix) + EvidenceFileError::posixError(errno).description());
    // A short read is not continued: the size was checked just above, so fewer bytes are reported
    // as an early end instead of being passed on as a shorter block.
    if (got < length) return fail(std::string(Messages::endedEarly));
    return Block{Bytes(std::move(buffer))};
}

}  // namespace vesk::EvidenceExport
