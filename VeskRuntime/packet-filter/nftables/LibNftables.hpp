#pragma once
// Nftables over Debian's libnftables: one context for the life of the
// object, its output and errors gathered in buffers rather than printed.
// The context keeps the kernel's ruleset cache between calls, so a call
// that finds the ruleset unchanged since the last one fetches nothing again.

#include "VeskRuntime/packet-filter/nftables/Nftables.hpp"

struct nft_ctx;

namespace vesk::linux_runtime {

class LibNftables final : public Nftables {
public:
    LibNftables();
    ~LibNftables() override;
    LibNftables(const LibNftables&) = delete;
    LibNftables& operator=(const LibNftables&) = delete;

    using Nftables::run;
    Outcome run(std::string_view text, SetElements elements) override;

private:
    nft_ctx* context_ = nullptr;
};

}  // namespace vesk::linux_runtime
