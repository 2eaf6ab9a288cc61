/*
 * Pins the exact text of errors, both rendered directly and through GateFailure, so a change of
 * wording or escaping shows up here.
 */
#include "dns-gate/daemon/RuntimeError.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "dns-gate/daemon/GateFailure.hpp"

namespace vesk::dnsgate {
namespace {

TEST(RuntimeError, RendersCaseNameAndQuotedText) {
    EXPECT_EQ(RuntimeError::invalidArgument("IPv4 address required: gw.local").rendered(),
              "invalidArgument(\"IPv4 address required: gw.local\")");
    EXPECT_EQ(RuntimeError::socketFailure("upstream DNS timeout").rendered(),
              "socketFailure(\"upstream DNS timeout\")");
    EXPECT_EQ(RuntimeError::pfUpdateFailure().rendered(), "pfUpdateFailure");
    // The text has two double quotes and one backslash once C++ has read the literal; each gains
    // one backslash, so 14 characters become 17 between the outer quotes.
    EXPECT_EQ(RuntimeError::invalidArgument("say \"hi\" \\ bye").rendered(),
              "invalidArgument(\"say \\\"hi\\\" \\\\ bye\")");
    // An empty text keeps its parentheses and quotes, unlike the case that carries none.
    EXPECT_EQ(RuntimeError::socketFailure("").rendered(), "socketFailure(\"\")");
}

TEST(RuntimeError, SystemErrorsRenderWithTheSystemDescription) {
    EXPECT_EQ(rendered(GateFailure(SystemError{"cannot launch /nope", ENOENT})),
              "cannot launch /nope: No such file or directory");
    EXPECT_EQ(rendered(GateFailure(RuntimeError::pfUpdateFailure())), "pfUpdateFailure");
    EXPECT_EQ(rendered(GateFailure(GateError(DNSGateError::upstreamMismatch))), "upstreamMismatch");
}

}  // namespace
}  // namespace vesk::dnsgate
