#pragma once
// The packet filter as the runtime's Linux tools reach it: nftables command
// text handed to the kernel, each call one ruleset transaction (every command
// of the text applies, or none does). The real one is libnftables'
// (LibNftables.hpp); tests give a recording fake.

#include <memory>
#include <string>
#include <string_view>

namespace vesk::standins {

class Nftables {
public:
    struct Outcome {
        bool applied = false;  // the whole text was accepted and committed
        std::string output;    // what a listing printed
        std::string error;     // why it was refused, as nftables says it
    };
    virtual ~Nftables() = default;
    // Runs the commands of `text` as one transaction.
    virtual Outcome run(std::string_view text) = 0;
};
using NftablesPtr = std::unique_ptr<Nftables>;

}  // namespace vesk::standins
