#pragma once
// The identifier rule shared by the controller–helper request and the helper
// wire protocol: every identifier and hash either of them checks is a safe
// token, so none can carry a separator, a path or a control character.

#include <string_view>

namespace vesk {

// 1 to 128 characters, each an ASCII letter or digit, ".", "_" or "-".
bool isSafeToken(std::string_view text);

}  // namespace vesk
