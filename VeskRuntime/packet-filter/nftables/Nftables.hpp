#pragma once
// The packet filter as the runtime's Linux tools reach it: nftables command
// text handed to the kernel, each call one ruleset transaction (every command
// of the text applies, or none does). The real one is libnftables'
// (LibNftables.hpp), with the gate's address changes sent as netlink batches
// of their own over it (NetlinkSetElements.hpp); tests give a recording fake.

#include <memory>
#include <string>
#include <string_view>

namespace vesk::linux_runtime {

class Nftables {
public:
    struct Outcome {
        bool applied = false;  // the whole text was accepted and committed
        std::string output;    // what a listing printed
        std::string error;     // why it was refused, as nftables says it
    };
    // What a listing prints of a named set: its elements too, or only its
    // declaration (which a set of thousands of addresses makes far shorter).
    enum class SetElements { listed, omitted };
    virtual ~Nftables() = default;
    // Runs the commands of `text` as one transaction.
    virtual Outcome run(std::string_view text, SetElements elements) = 0;
    Outcome run(std::string_view text) { return run(text, SetElements::listed); }
};
using NftablesPtr = std::unique_ptr<Nftables>;

}  // namespace vesk::linux_runtime
