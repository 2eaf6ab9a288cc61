#pragma once
// The pieces of a posix_spawn call that the tool runner and the child
// process launcher share: how a child starts (its own process group, no
// inherited signal state) and its argument and environment vectors.

#include <spawn.h>

#include <map>
#include <string>
#include <vector>

namespace vesk {

// Spawn attributes: a process group of its own, so a terminal's signals do
// not reach the child; every catchable signal at its default (the helper
// ignores SIGPIPE, a child must not inherit that) and no signal blocked.
class SpawnAttributes {
public:
    SpawnAttributes();
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // Whether every attribute is set; a child spawned without them is not started.
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    bool initialised_ = false;
    bool ok_ = false;
};

// A null-terminated vector of the texts it holds, valid while it lives.
class SpawnVector {
public:
    // The executable path, then each argument, as the child's argv.
    static SpawnVector arguments(const std::string& executable, const std::vector<std::string>& arguments);
    // Each entry as "key=value", as the child's whole environment.
    static SpawnVector environment(const std::map<std::string, std::string>& environment);

    SpawnVector(const SpawnVector&) = delete;
    SpawnVector& operator=(const SpawnVector&) = delete;

    char* const* get() const { return pointers_.data(); }

private:
    explicit SpawnVector(std::vector<std::string> texts);

    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

}  // namespace vesk
