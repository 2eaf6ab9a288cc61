#pragma once
// Test-only: scratch directories under TMPDIR, small file helpers, and a
// publisher made at test time whose key a test trust context lists.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/signed-profiles/ProfileTrustManifest.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"
#include "VeskCore/signed-profiles/StrictProfileImportTrustContext.hpp"
#include "VeskCore/signed-profiles/testing/ProfileTestSigner.hpp"

namespace vesk::testing {

// A fresh directory under TMPDIR, removed with everything in it at the end.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vesk-profiles-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed: " << errno;
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, std::string_view content, mode_t mode = 0600) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    ::chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

inline mode_t modeOf(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// The names in a directory, sorted.
inline std::set<std::string> namesIn(const std::string& directory) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        names.insert(entry.path().filename().string());
    return names;
}

// The names in a directory that end in ".tmp".
inline std::vector<std::string> temporaryNamesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const std::string& name : namesIn(directory))
        if (name.ends_with(".tmp")) names.push_back(name);
    return names;
}

inline Date dateFrom(std::string_view text) { return *parseInternetDateTime(text); }

// A time before every fixture's expiry.
inline Date fixtureNow() { return dateFrom("2026-06-01T12:00:00Z"); }

// A publisher whose key the test's trust manifest lists as official, and a
// second key that it does not list.
struct TestPublishers {
    ProfileTestKey trusted = ProfileTestKey::generate();
    ProfileTestKey unlisted = ProfileTestKey::generate();

    ProfileTrustManifest manifest(std::vector<ProfileTrustKey> extra = {}) const {
        std::vector<ProfileTrustKey> keys{trusted.trustKey("trusted-publisher")};
        keys.insert(keys.end(), extra.begin(), extra.end());
        return ProfileTrustManifest::make(1, std::move(keys));
    }
    StrictProfileImportTrustContext context(std::vector<ProfileTrustKey> extra = {}) const {
        const ProfileTrustManifest m = manifest(std::move(extra));
        auto context = StrictProfileImportTrustContext::make(m, StableHash::hashString(json::encode(m).value()));
        if (!context) ADD_FAILURE() << "trust context refused";
        return context.value();
    }

    Bytes trustedBytes(SignedProfileDocument document) const {
        return signedBytes(std::move(document), trusted, "trusted-publisher");
    }
    Bytes unlistedBytes(SignedProfileDocument document) const {
        return signedBytes(std::move(document), unlisted, "local-publisher");
    }

    // The verified profile of bytes signed by the trusted key.
    VerifiedSignedProfile verifiedTrusted(SignedProfileDocument document) const {
        const Bytes bytes = trustedBytes(std::move(document));
        auto profile = SignedProfilePack::verify(bytes.span(), context().store, standardCapabilities(),
                                                 standardCapabilities(), fixtureNow());
        if (!profile) ADD_FAILURE() << "fixture does not verify: " << rawValue(profile.error());
        return profile.value();
    }
    // The verified profile of bytes signed by the unlisted key, with untrusted import allowed.
    VerifiedSignedProfile verifiedUnlisted(const Bytes& bytes) const {
        ProfileTrustStore store = context().store;
        store.allowsUntrustedLocalImport = true;
        auto profile = SignedProfilePack::verify(bytes.span(), store, standardCapabilities(),
                                                 standardCapabilities(), fixtureNow());
        if (!profile) ADD_FAILURE() << "fixture does not verify: " << rawValue(profile.error());
        return profile.value();
    }
};

}  // namespace vesk::testing
