#pragma once
// Test-only: the packet filter as a script. Each run is answered with the
// next scripted outcome (applied and silent once they are used up), and the
// texts it was given are kept in order.

#include <deque>
#include <string>
#include <vector>

#include "VeskRuntime/packet-filter/nftables/Nftables.hpp"

namespace vesk::linux_runtime::testing {

class ScriptedNftables final : public Nftables {
public:
    using Nftables::run;
    Outcome run(std::string_view text, SetElements elements) override {
        texts.emplace_back(text);
        setElements.push_back(elements);
        if (answers.empty()) return {true, {}, {}};
        Outcome next = answers.front();
        answers.pop_front();
        return next;
    }
    std::deque<Outcome> answers;
    std::vector<std::string> texts;
    std::vector<SetElements> setElements;
};

}  // namespace vesk::linux_runtime::testing
