#pragma once
// Test-only: writes a valid evidence bundle (20 files, times around an
// injected "now", the standard collector's contract hash, file hashes) that
// a test then breaks in exactly one place.

#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>

#include "VeskCore/evidence/EvidenceBundleReader.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace vesk::testing {

class EvidenceBundleFixture {
public:
    // 2026-03-01T12:00:00Z
    static constexpr Date defaultNow = Date::fromUnixSeconds(1772366400);

    explicit EvidenceBundleFixture(ObservedStateVector state = {}, Date now = defaultNow) : now_(now) {
        for (const auto& [field, name] : EvidenceBundleArtifact::expectedRelativeFilenames())
            files_[name] = "captured " + name + "\n";
        for (const auto& [id, name] : EvidenceBundleSecondPassCommand::expectedRelativeFilenames())
            files_[name] = "second pass " + id + "\n";
        auto contract = ReadOnlyObservedStateCollector::makeContract(ReadOnlyObservedStateCollector::commandPlan());
        set("schema", std::string(EvidenceBundleManifest::schemaVersion));
        set("provenance", "imported_unattested");
        set("read_only", true);
        set("live_mutation_authorized", false);
        set("collector_contract_hash", contract->contractHash);
        // Ended 200 s before now, with a 60 s pause between the passes.
        setTimes(-320, -290, -230, -200);
        setObservedState(state);
        rehashFiles();
    }

    Date now() const { return now_; }
    json::Object& manifest() { return manifest_; }
    std::map<std::string, std::string>& files() { return files_; }

    // Sets (or adds) one top-level manifest key.
    void set(std::string_view key, json::Value value) {
        for (auto& [existing, member] : manifest_)
            if (existing == key) {
                member = std::move(value);
                return;
            }
        manifest_.emplace_back(std::string(key), std::move(value));
    }
    json::Value* find(std::string_view key) {
        for (auto& [existing, member] : manifest_)
            if (existing == key) return &member;
        return nullptr;
    }
    void remove(std::string_view key) { std::erase_if(manifest_, [&](const auto& m) { return m.first == key; }); }

    // The four collection times, in seconds relative to now, to the millisecond.
    void setTimes(double started, double firstPassCompleted, double secondPassStarted, double ended) {
        set("collection_started_at", at(started));
        set("first_pass_completed_at", at(firstPassCompleted));
        set("second_pass_started_at", at(secondPassStarted));
        set("collection_ended_at", at(ended));
    }
    std::string at(double offset) const {
        // Half a microsecond up, so the truncating formatter keeps the millisecond.
        return formatInternetDateTime(Date{now_.secondsSinceReference + offset + 5e-7}, 3);
    }

    void setObservedState(const ObservedStateVector& state) {
        set("observed_state", json::toValue(state, json::stableForm).value());
        set("observed_state_hash", StableHash::hash(state).value());
    }

    // Records every file's current SHA-256 in the manifest.
    void rehashFiles() {
        json::Array artifacts;
        for (const auto& [field, name] : EvidenceBundleArtifact::expectedRelativeFilenames())
            artifacts.push_back(json::Value(json::Object{{"field", std::string(rawValue(field))},
                                                         {"relative_filename", name},
                                                         {"sha256", StableHash::hashString(files_[name])}}));
        set("artifacts", std::move(artifacts));
        json::Array commands;
        for (const std::string& id : EvidenceBundleManifest::expectedSecondPassCommandIDs()) {
            const std::string name = "second-pass-" + id + ".txt";
            commands.push_back(json::Value(json::Object{
                {"command_id", id}, {"relative_filename", name}, {"sha256", StableHash::hashString(files_[name])}}));
        }
        set("second_pass_commands", std::move(commands));
    }

    std::string manifestText() const { return json::write(json::Value(manifest_), json::WriteOptions{false, false}); }

    // Writes the bundle into `directory`; a file whose content is changed in
    // files() afterwards no longer matches unless rehashFiles() runs first.
    void writeTo(const std::string& directory) const {
        writeFile(directory + "/manifest.json", manifestText());
        for (const auto& [name, content] : files_) writeFile(directory + "/" + name, content);
    }

    static void writeFile(const std::string& path, std::string_view content) {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (descriptor < 0) std::abort();
        for (std::size_t done = 0; done < content.size();) {
            const ssize_t n = ::write(descriptor, content.data() + done, content.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        ::close(descriptor);
    }

private:
    Date now_;
    json::Object manifest_;
    std::map<std::string, std::string> files_;
};

}  // namespace vesk::testing
