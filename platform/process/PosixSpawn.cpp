/*
 * Builds the attribute object and the null-terminated pointer arrays that posix_spawn takes. Both
 * vector factories assemble strings first and hand them to one private constructor, which keeps
 * them and points into them.
 */
#include "platform/process/PosixSpawn.hpp"

#include <csignal>

namespace vesk {

SpawnAttributes::SpawnAttributes() {
    initialised_ = posix_spawnattr_init(&attributes_) == 0;
    if (!initialised_) return;
    sigset_t defaults;
    sigfillset(&defaults);
    // The disposition of SIGKILL and SIGSTOP cannot be changed, so neither belongs in the set to
    // reset.
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t empty;
    sigemptyset(&empty);
    // Group 0 makes the child's process group id equal to its pid, so the runner can signal the
    // group as -pid.
    ok_ = posix_spawnattr_setpgroup(&attributes_, 0) == 0 && posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
          posix_spawnattr_setsigmask(&attributes_, &empty) == 0 &&
          posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
}

SpawnAttributes::~SpawnAttributes() {
    if (initialised_) posix_spawnattr_destroy(&attributes_);
}

SpawnVector::SpawnVector(std::vector<std::string> texts) : texts_(std::move(texts)) {
    pointers_.reserve(texts_.size() + 1);
    // Pointers are taken only once the strings are in texts_, because moving a short string can
    // move its characters.
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

SpawnVector SpawnVector::arguments(const std::string& executable, const std::vector<std::string>& arguments) {
    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.push_back(executable);
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    return SpawnVector(std::move(texts));
}

SpawnVector SpawnVector::environment(const std::map<std::string, std::string>& environment) {
    std::vector<std::string> texts;
    texts.reserve(environment.size());
    for (const auto& [key, value] : environment) texts.push_back(key + "=" + value);
    return SpawnVector(std::move(texts));
}

}  // namespace vesk
