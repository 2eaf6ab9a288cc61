#pragma once
// Root's side of the installation works on folders through descriptors
// reached one name at a time from "/", none of them through a symbolic link:
// what it reads is the sealed tree it checked, and what it removes or
// replaces is root's own file, whatever links a caller laid in a path.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

// A folder tree as read: folders before what they hold, each entry by its
// path below the tree's top ("linux-standins/pfctl").
struct FolderTree {
    struct Entry {
        std::string relativePath;
        bool directory = false;
        bool executable = false;
        Bytes bytes{};
    };
    std::vector<Entry> entries;

    bool holdsExecutable(const std::string& relativePath) const;
};

class NoFollowDirectory {
public:
    // Bounds on a tree read from a bundle.
    static constexpr int maximumEntries = 1024;
    static constexpr int maximumDepth = 8;
    static constexpr std::size_t maximumTreeBytes = std::size_t{1} << 30;

    // The folder at `path` (absolute), reached without following a link, and
    // accepted only when it and every folder above it are root's alone. An
    // absent folder is no error: nothing is there to act on.
    static Result<std::optional<NoFollowDirectory>, std::string> open(const std::string& path);

    NoFollowDirectory(NoFollowDirectory&& other) noexcept : descriptor_(other.descriptor_), path_(std::move(other.path_)) {
        other.descriptor_ = -1;
    }
    NoFollowDirectory& operator=(NoFollowDirectory&&) = delete;
    NoFollowDirectory(const NoFollowDirectory&) = delete;
    ~NoFollowDirectory();

    const std::string& path() const { return path_; }

    // The sealed tree at `path`: folders and regular files only, each root's
    // and writable by root alone, within the bounds above. `what` names it
    // in the texts of its faults.
    static Result<FolderTree, std::string> readSealedTree(const std::string& path, const std::string& what);

    // Removes the file `name` here; an absent one is no error, a folder or a
    // link in its place is not followed.
    Result<void, std::string> removeFile(const std::string& name) const;
    // Removes the folder `name` here and everything in it, descending
    // through no link; an absent one is no error.
    Result<void, std::string> removeTree(const std::string& name) const;
    // Removes the folder `name` when it is empty.
    void removeIfEmpty(const std::string& name) const;
    // Puts `tree` here as the folder `name`, root's, folders 0755, programs
    // 0755 and other files 0644: written whole under a temporary name, then
    // exchanged with what was there, which is then removed, so that nothing
    // of an earlier tree stays and the folder is never half written.
    Result<void, std::string> replaceTree(const std::string& name, const FolderTree& tree) const;
    // Removes what an interrupted replaceTree of `name` left.
    void removeLeftoversOf(const std::string& name) const;

private:
    NoFollowDirectory(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
    int descriptor_;
    std::string path_;
};

}  // namespace vesk
