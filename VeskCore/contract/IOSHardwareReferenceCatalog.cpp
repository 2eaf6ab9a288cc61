/*
 * Decides whether the model values a device reports name one known hardware family, and words the
 * outcome for the operator. Each value is normalised and looked up in the set for its own kind,
 * and the rows found are gathered and compared. The reference is given when at least one value
 * maps, all mapped values agree and a non-blank hardware model is itself mapped; otherwise the
 * status says why it is withheld. The table is constant, so resolving keeps no state between
 * calls.
 */
#include "VeskCore/contract/IOSHardwareReferenceCatalog.hpp"

#include <set>
#include <vector>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk {
namespace {

// One hardware family. Stored values are upper-case: every look-up
// upper-cases its input before comparing.
struct Entry {
    std::set<std::string> productTypes;
    std::set<std::string> regulatoryModels;
    std::set<std::string> hardwareModels;
    std::string reference;
    std::string productName;
    // Compares by content, which resolve uses to tell agreement from conflict.
    bool operator==(const Entry&) const = default;
};

// Built on first use; a function-local static is initialised once, and other
// threads wait for it.
const std::vector<Entry>& entries() {
    // lookup returns pointers into this table. They stay valid because the vector is never changed
    // after it is built. Should a value stand in two rows, the earlier row is the one found.
    static const std::vector<Entry> table{
        Entry{{"IPHONE8,4"}, {"A1662", "A1723", "A1724"}, {"N69AP", "N69UAP"}, "Apple A9", "iPhone SE (1st generation)"},
    };
    return table;
}

// Operator-facing sentences.
constexpr std::string_view nothingAvailable =
    "Unavailable: ProductType, RegulatoryModelNumber and HardwareModel were not available.";
// The fragments are joined without adding anything, so the spaces at their ends are part of the
// sentences.
constexpr std::string_view noMappingPrefix = "Unavailable: no verified mapping for ";
constexpr std::string_view conflicting =
    "Unavailable: ProductType, RegulatoryModelNumber and HardwareModel identify conflicting hardware families.";
constexpr std::string_view unmappedHardwareModelPrefix = "Unavailable: HardwareModel ";
constexpr std::string_view unmappedHardwareModelSuffix = " has no verified mapping; hardware reference is withheld.";
constexpr std::string_view verifiedPrefix = "Verified model mapping: ";
constexpr std::string_view verifiedArrow = " \u2192 ";

// The member pointer picks which set to search, so a regulatory model passed as a product type is
// not found. " iPhone8,4\n" is trimmed and upper-cased to "IPHONE8,4" before the search. Absent,
// blank and unknown values all give null; resolve looks at the original arguments where the
// difference matters.
const Entry* lookup(std::optional<std::string_view> value, std::set<std::string> Entry::*kind) {
    if (!value) return nullptr;
    const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(*value);
    if (trimmed.empty()) return nullptr;
    const std::string key = unicode::uppercased(trimmed);
    for (const Entry& entry : entries())
        if ((entry.*kind).contains(key)) return &entry;
    return nullptr;
}

struct Part {
    std::string_view label;
    std::optional<std::string_view> value;
};

// "Label value" for every value that was passed, joined by "; ".
std::string joinParts(std::initializer_list<Part> parts) {
    std::string out;
    for (const Part& part : parts) {
        // Only absent values are skipped. A present but blank one still prints its label, and
        // values appear as passed, neither trimmed nor upper-cased.
        if (!part.value) continue;
        // Testing the output rather than the position avoids a leading "; " when the first parts
        // are skipped.
        if (!out.empty()) out += "; ";
        out += part.label;
        out += *part.value;
    }
    return out;
}

}  // namespace

IOSHardwareReferenceCatalog::Resolution IOSHardwareReferenceCatalog::resolve(
    std::optional<std::string_view> productType, std::optional<std::string_view> regulatoryModelNumber,
    std::optional<std::string_view> hardwareModel) {
    const Entry* byProductType = lookup(productType, &Entry::productTypes);
    const Entry* byRegulatoryModel = lookup(regulatoryModelNumber, &Entry::regulatoryModels);
    const Entry* byHardwareModel = lookup(hardwareModel, &Entry::hardwareModels);

    std::vector<const Entry*> matches;
    for (const Entry* match : {byProductType, byRegulatoryModel, byHardwareModel})
        if (match) matches.push_back(match);

    if (matches.empty()) {
        const std::string parts = joinParts({{"ProductType ", productType},
                                             {"RegulatoryModelNumber ", regulatoryModelNumber},
                                             {"HardwareModel ", hardwareModel}});
        const bool anyPassed = productType || regulatoryModelNumber || hardwareModel;
        // A passed empty text counts as passed, so "" gives the "no verified mapping" sentence and
        // not this one.
        if (!anyPassed) return {std::nullopt, std::string(nothingAvailable)};
        return {std::nullopt, std::string(noMappingPrefix) + parts + "."};
    }
    // Comparing each match with the first is enough, because equality carries over between the
    // others.
    for (const Entry* match : matches)
        if (!(*match == *matches.front())) return {std::nullopt, std::string(conflicting)};

    // A hardware model that was given must map itself; the other values only
    // need to agree with whatever did map.
    if (hardwareModel && !byHardwareModel) {
        const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(*hardwareModel);
        // A blank hardware model is treated as not reported. " j71ap " withholds the reference
        // even beside a matching product type and is shown as J71AP, whereas an unmapped
        // regulatory model such as A9999 does not withhold it.
        if (!trimmed.empty())
            return {std::nullopt, std::string(unmappedHardwareModelPrefix) + unicode::uppercased(trimmed) +
                                      std::string(unmappedHardwareModelSuffix)};
    }
    const Entry& family = *matches.front();
    // The values are quoted as passed, including one that mapped to nothing, and the regulatory
    // model comes first here, unlike in the sentence for no mapping.
    const std::string parts = joinParts({{"Regulatory model ", regulatoryModelNumber},
                                         {"ProductType ", productType},
                                         {"HardwareModel ", hardwareModel}});
    return {family.reference, std::string(verifiedPrefix) + parts + std::string(verifiedArrow) + family.productName + "."};
}

VESK_DEFINE_CODER(IOSHardwareReferenceCatalog::Resolution)

}  // namespace vesk
