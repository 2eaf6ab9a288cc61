// The view model's persistent session log: appending a line, the helper's
// runtime log lines taken in once each, turning the log on and off, and
// saving it where the operator chooses.

#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"
#include "VeskDivezerava/core/SavedFileWriter.hpp"

namespace vesk {

namespace {

// Without a separator, session "a1" with line "2x" and session "a" with line "12x" would share the
// key "a12x", and the second line would be lost.
constexpr char runtimeLogKeySeparator = '\x1f';

}  // namespace

// With the log off this returns before the store is touched, so callers here need no check. The
// shown text grows by the very line the store returned, without rereading the file.
void OperatorSessionViewModel::appendSessionLog(std::string_view category, std::string_view message) {
    if (!persistentSessionLogEnabled_) return;
    const std::string line = logStore_.append(env_.mainQueue.now(), category, message);
    std::string text = sessionLogText_ + line;
    // A text of exactly capBytes stays whole. The cap counts bytes, so a cut may split a
    // multi-byte character; decoding the kept part again keeps the published text valid.
    if (text.size() > PersistentSessionLogStore::capBytes)
        text = unicode::decodeReplacingInvalid(PersistentSessionLogStore::keptPart(text));
    setSessionLogText(std::move(text));
}

void OperatorSessionViewModel::setPersistentSessionLogEnabled(bool enabled) {
    if (enabled == persistentSessionLogEnabled_) return;
    if (enabled) {
        // The flag goes first: appendSessionLog below drops its line while the flag is still
        // false.
        publish(ObservedField::persistentSessionLogEnabled, persistentSessionLogEnabled_, true);
        env_.defaults.setBool(logEnabledKey, true);
        setSessionLogText(logStore_.readText());
        appendSessionLog("DIVEZERAVA", "Persistent session logging enabled by operator.");
        setOperatorMessage("Persistent session logging is enabled.");
        return;
    }
    // Cleared before anything else changes. On failure the flag, the stored default and the text
    // stay as they were, in step with a log that still exists.
    if (!logStore_.clear()) {
        setOperatorMessage("Persistent session logging remains enabled because its log could not be cleared.");
        return;
    }
    setSessionLogText("");
    setShowingSessionLog(false);
    publish(ObservedField::persistentSessionLogEnabled, persistentSessionLogEnabled_, false);
    env_.defaults.setBool(logEnabledKey, false);
    setOperatorMessage("Persistent session logging is disabled and its log was cleared.");
}

void OperatorSessionViewModel::savePersistentSessionLog() {
    if (sessionLogText_.empty() || !env_.savePanel) return;
    auto destination = env_.savePanel->run(SavePanelRequest{"Save Persistent Session Log", "Log file name:",
                                                            "VESK-Persistent-Session-Log.txt", true, true, {"txt"}});
    if (!destination) return;
    auto saved = [&]() -> Result<std::string, SavedFileError> {
        VESK_TRY(auto writer, SavedFileWriter::create(*destination, ".txt"));
        VESK_TRY_VOID(writer.write(std::span(reinterpret_cast<const std::uint8_t*>(sessionLogText_.data()),
                                             sessionLogText_.size())));
        return writer.finish();
    }();
    if (saved) {
        setOperatorMessage("Persistent session log saved to " + *saved + ".");
        // Added after the file is finished, so the saved copy does not hold the line about its own
        // saving.
        appendSessionLog("DIAGNOSTIC", "Persistent session log saved by operator.");
    } else {
        const std::string description = saved.error().localizedDescription();
        setOperatorMessage("Persistent session log could not be saved: " + description);
        appendSessionLog("FAILURE", "Persistent session log save failed: " + description);
    }
}

void OperatorSessionViewModel::ingestRuntimeLogTail(const OperatorSessionSnapshot& snapshot) {
    for (const auto& line : snapshot.runtimeLogTail()) {
        const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(line);
        if (trimmed.empty()) continue;
        // The session is part of the key, so the same text in another session is logged again. A
        // key is remembered even while the log is off, and a line seen then is not added later.
        std::string key = snapshot.sessionID() + runtimeLogKeySeparator + std::string(trimmed);
        if (!observedRuntimeLogEventKeys_.insert(key).second) continue;
        observedRuntimeLogEventOrder_.push_back(std::move(key));
        appendSessionLog("HELPER RUNTIME", trimmed);
    }
    if (observedRuntimeLogEventOrder_.size() > runtimeLogKeyLimit) {
        const auto excess = static_cast<std::ptrdiff_t>(observedRuntimeLogEventOrder_.size() - runtimeLogKeyLimit);
        // With a limit of 100 and 103 keys, excess is 3: the three oldest leave the set first,
        // while the order list still names them, and then the list itself.
        for (auto it = observedRuntimeLogEventOrder_.begin(); it != observedRuntimeLogEventOrder_.begin() + excess; ++it)
            observedRuntimeLogEventKeys_.erase(*it);
        observedRuntimeLogEventOrder_.erase(observedRuntimeLogEventOrder_.begin(), observedRuntimeLogEventOrder_.begin() + excess);
    }
}
}  // namespace vesk
