/*
 * Stands in for the helper installer in tests. The three overrides pass their name and argument to
 * one private `step`, which records the call before it decides on a refusal, so a refused step is
 * in `calls` as well.
 */
#pragma once
// Test fake of the helper installer: records each step and refuses the
// chosen one.

#include <optional>
#include <string>
#include <vector>

#include "platform/helperinstaller/HelperInstaller.hpp"

namespace vesk {

class FakeHelperInstaller final : public HelperInstaller {
public:
    struct Call {
        std::string step;  // "authorize", "bless" or "remove"
        std::string argument;
        bool operator==(const Call&) const = default;
    };
    Result<void, HelperInstallerFailure> authorize(const std::string& right) override { return step("authorize", right); }
    Result<void, HelperInstallerFailure> bless(const std::string& label) override { return step("bless", label); }
    Result<void, HelperInstallerFailure> remove(const std::string& label) override { return step("remove", label); }

    std::optional<std::string> refusedStep;
    std::optional<std::string> refusalError;
    std::vector<Call> calls;

private:
    Result<void, HelperInstallerFailure> step(const char* name, const std::string& argument) {
        calls.push_back({name, argument});
        // While `refusedStep` is unset this comparison is false for each name and nothing is
        // refused. The failure carries `refusalError` as it stands, unset included.
        if (refusedStep == name) return fail(HelperInstallerFailure{refusalError});
        return {};
    }
};

}  // namespace vesk
