/*
 * Runs nft command text through one libnftables context held for the object's life, and hands back
 * success, output and errors as an Outcome.
 */
#include "VeskRuntime/packet-filter/nftables/LibNftables.hpp"

#include <nftables/libnftables.h>

namespace vesk::linux_runtime {

LibNftables::LibNftables() : context_(nft_ctx_new(NFT_CTX_DEFAULT)) {
    if (context_ != nullptr) {
        nft_ctx_buffer_output(context_);
        nft_ctx_buffer_error(context_);
    }
}

LibNftables::~LibNftables() {
    if (context_ != nullptr) nft_ctx_free(context_);
}

Nftables::Outcome LibNftables::run(std::string_view text, SetElements elements) {
    // A context that could not be opened in the constructor is reported here, at each run.
    if (context_ == nullptr) return {false, {}, "Error: cannot open an nftables context"};
    // The C call needs a terminating null, which a string_view does not promise.
    const std::string commands(text);
    const unsigned int flags = nft_ctx_output_get_flags(context_);
    // Only the terse bit is set or cleared; the saved flags go back after the run, so no call's
    // choice reaches the next.
    nft_ctx_output_set_flags(context_, elements == SetElements::omitted ? flags | NFT_CTX_OUTPUT_TERSE : flags & ~NFT_CTX_OUTPUT_TERSE);
    const bool applied = nft_run_cmd_from_buffer(context_, commands.c_str()) == 0;
    nft_ctx_output_set_flags(context_, flags);
    // The buffers hold what this call printed; reading them starts them afresh.
    const char* output = nft_ctx_get_output_buffer(context_);
    const char* error = nft_ctx_get_error_buffer(context_);
    return {applied, output != nullptr ? output : "", error != nullptr ? error : ""};
}

}  // namespace vesk::linux_runtime
