/*
 * Feeds pairs of exit status and output to observe and checks the state together with the detail,
 * which must be present exactly when the state is unknown. One table covers single readings,
 * another covers texts that say both on and off, and the last test compares whole observations.
 */
#include "VeskCore/contract/OperatorInternetSharingProbe.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using S = OperatorInternetSharingState;

// A separate copy of the sentence, so that rewording unverifiedDetail alone fails the tests.
const std::string kDetail = "macOS Internet Sharing setting could not be verified; Start remains blocked.";

// The declaration and plist tags around the value match no pattern, so only <true/> decides.
const char* kXmlOn = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
    <true/>
</plist>
)";

TEST(OperatorInternetSharingProbe, ReadsTheStateFromTheStatusAndOutput) {
    struct Case {
        const char* what;
        std::int32_t status;
        std::string output;
        S state;
    };
    // A non-zero status gives unknown before the text is looked at. The word missing is compared
    // after trimming but with its case kept, so MISSING is unknown. Other texts are lower-cased
    // and lose their white space first: "<integer> 0 </integer>" becomes "<integer>0</integer>"
    // and reads as off, while "<integer>10</integer>" contains neither integer pattern.
    const Case cases[] = {
        {"failed read, even saying on", 1, "<true/>", S::unknown},
        {"failed read, saying missing", 1, "missing", S::unknown},
        {"negative status", -1, "<false/>", S::unknown},
        {"missing file", 0, "missing", S::inactive},
        {"missing with a line break", 0, "missing\n", S::inactive},
        {"missing surrounded by spaces", 0, "  \t missing \r\n", S::inactive},
        {"Missing", 0, "Missing", S::unknown},
        {"MISSING", 0, "MISSING", S::unknown},
        {"missing with more words", 0, "missing file", S::unknown},
        {"indented xml true", 0, kXmlOn, S::active},
        {"xml true in capitals", 0, "<TRUE/>", S::active},
        {"xml true spread over lines", 0, "<\n  true\n  />", S::active},
        {"xml false", 0, "<plist version=\"1.0\">\n<false/>\n</plist>\n", S::inactive},
        {"integer 1", 0, "<integer>1</integer>", S::active},
        {"integer 0", 0, "<integer> 0 </integer>", S::inactive},
        {"integer 10", 0, "<integer>10</integer>", S::unknown},
        {"dictionary Enabled = 1", 0, "{\n    Enabled = 1;\n    PrimaryService = \"X\";\n}\n", S::active},
        {"dictionary Enabled = 0", 0, "{\n    Enabled = 0;\n}\n", S::inactive},
        {"non-breaking and ideographic spaces", 0, "enabled\u00A0=\u30001;", S::active},
        {"empty output", 0, "", S::unknown},
        {"only white space", 0, " \n\t", S::unknown},
        {"unrelated text", 0, "The domain/default pair of (com.apple.nat, NAT) does not exist", S::unknown},
        {"ill-formed bytes", 0, "\xFF\xFE<true/>", S::active},
    };
    for (const Case& c : cases) {
        const auto observation = OperatorInternetSharingProbe::observe(c.status, c.output);
        EXPECT_EQ(observation.state, c.state) << c.what;
        // Comparing the optional with a string also fails when it is empty, so presence and
        // wording are checked at once.
        if (c.state == S::unknown) EXPECT_EQ(observation.blockerDetail, kDetail) << c.what;
        else EXPECT_FALSE(observation.blockerDetail.has_value()) << c.what;
    }
}

TEST(OperatorInternetSharingProbe, AReadingThatSaysBothOnAndOffIsUnknown) {
    // Sharing must be shown off for a session to be safe; a reading that also
    // says on shows nothing of the kind.
    const std::string cases[] = {
        "<false/><true/>",
        "<true/>\n<false/>",
        "{\n    Enabled = 1;\n    AirPort = {\n        Enabled = 0;\n    };\n}\n",
        "<integer>0</integer><integer>1</integer>",
        "enabled=0;<true/>",
    };
    // Patterns are searched in the whole text, so nesting does not matter: the AirPort case
    // compacts to a text holding both enabled=1; and enabled=0; and is unknown.
    for (const std::string& output : cases) {
        const auto observation = OperatorInternetSharingProbe::observe(0, output);
        EXPECT_EQ(observation.state, S::unknown) << output;
        EXPECT_EQ(observation.blockerDetail, kDetail) << output;
    }
}

TEST(OperatorInternetSharingProbe, ObservationsCompareStateAndDetail) {
    EXPECT_EQ(OperatorInternetSharingProbe::unverifiedDetail, kDetail);
    // A failed read and an unreadable text give equal observations; the cause cannot be told from
    // the result.
    EXPECT_EQ(OperatorInternetSharingProbe::observe(1, ""), OperatorInternetSharingProbe::observe(0, "??"));
    EXPECT_NE(OperatorInternetSharingProbe::observe(0, "<false/>"), OperatorInternetSharingProbe::observe(0, "<true/>"));
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(OperatorInternetSharingProbe::observe(0, "missing"),
              (OperatorInternetSharingProbeObservation{S::inactive, std::nullopt}));
}

}  // namespace
}  // namespace vesk
