/*
 * Runs a table of references through all three checks, then covers letters whose upper-case form
 * decides the placeholder match. Non-ASCII characters are written as UTF-8 byte escapes.
 */
#include "VeskCore/foundations/EvidenceReferenceChecks.hpp"

#include <gtest/gtest.h>

namespace vesk::EvidenceReferenceChecks {
namespace {

// Blankness and placeholder marks are judged separately: " <x> " is both, while "REVIEW-REQUIRED"
// is neither, because the search wants the underscore.
TEST(EvidenceReferenceChecks, BlankPaddedPlaceholderAndUsableReferences) {
    struct Case {
        std::string text;
        bool blankOrPadded;
        bool placeholder;
    };
    const Case cases[] = {
        {"", true, false},
        {" ref", true, false},
        {"ref\n", true, false},
        {"ref\t", true, false},
        {"   ", true, false},
        {"\xC2\xA0ref", true, false},           // no-break space
        {"ref\xC2\x85", true, false},           // next line
        {"\xE2\x80\xA8ref", true, false},       // line separator
        {"ref\xE2\x80\xA9", true, false},       // paragraph separator
        {"\xE3\x80\x80ref", true, false},       // ideographic space
        {"ref\v", true, false},
        {"ref\f", true, false},
        {"\xE2\x80\x8Bref", false, false},      // zero-width space is not whitespace
        {"pf anchor", false, false},
        {"line\nbreak", false, false},
        {"<receipt-id>", false, true},
        {"a->b", false, true},
        {"x<y", false, true},
        {"placeholder", false, true},
        {"Placeholder", false, true},
        {"receipt-PLACEHOLDER-1", false, true},
        {"notaplaceholderreally", false, true},
        {"review_required", false, true},
        {"Review_Required-soon", false, true},
        {"REVIEW-REQUIRED", false, false},
        {"REVIEW REQUIRED", false, false},
        {"PLACE HOLDER", false, false},
        {" <x> ", true, true},
        {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isBlankOrPadded(c.text), c.blankOrPadded) << c.text;
        EXPECT_EQ(isPlaceholderReference(c.text), c.placeholder) << c.text;
        // The usable result is derived from the two expected flags, so a table row cannot
        // contradict itself.
        EXPECT_EQ(isUsableReference(c.text), !c.blankOrPadded && !c.placeholder) << c.text;
    }
}

// The first literal is split after \xB1 because a hex escape takes in every hex digit that
// follows, and the "e" of "ew" would be read as one.
TEST(EvidenceReferenceChecks, PlaceholderWordsMatchUnderFullUpperCaseMapping) {
    // Dotless i (U+0131) upper-cases to I: a lower-case comparison would miss these.
    EXPECT_TRUE(isPlaceholderReference("rev\xC4\xB1" "ew_requ\xC4\xB1" "red"));
    EXPECT_TRUE(isPlaceholderReference("\xC3\xA9t\xC3\xA9-pLaCeHoLdEr"));
    // An accented e upper-cases to an accented E, not to a plain one, so the word is not found.
    EXPECT_FALSE(isPlaceholderReference("plac\xC3\xA9holder"));
}

}  // namespace
}  // namespace vesk::EvidenceReferenceChecks
