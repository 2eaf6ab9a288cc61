/*
 * Checks a parsed profile pack field by field and builds two results in step: the profile to
 * enforce and a canonical copy to hash. Each mapping first becomes an index of keys pointing into
 * the input tree, then passes an exact-key check, and only then are its values read. Helpers
 * return either a value or one error code, and the first failure ends the run, so the order of the
 * steps decides which code a caller sees. Services are checked in pack order and sorted
 * afterwards. The hash is computed last, over the sorted canonical copy, and compared with the
 * hash the pack states, if it states one.
 */
#include "VeskCore/policy/ProfilePackValidator.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "VeskCore/foundations/ExactKeys.hpp"
#include "VeskCore/foundations/FullMatchPattern.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/ProfileTextOrder.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk {
namespace {

using Error = ProfilePackValidationError;
using Raw = ProfilePackRawValue;
template <class T>
using Checked = Result<T, Error>;

// Both text limits count UTF-8 bytes, not characters: 160 bytes hold 160 ASCII letters but only 80
// two-byte ones.
constexpr std::size_t displayTextLimit = 160;
constexpr std::size_t reasonTextLimit = 512;
// The list limits are inclusive, so 32 services pass and 33 fail. The lower bound of one item is
// enforced where the lists are read.
constexpr std::size_t maximumServices = 32;
constexpr std::size_t maximumPorts = 32;
constexpr std::size_t maximumHostnames = 64;
constexpr std::size_t maximumRequirements = 32;
constexpr std::size_t maximumIdentifierBytes = 64;

// A mapping's entries by key. Keys are compared as Unicode text, so two
// canonically equivalent spellings of one key are a duplicate; the key sets
// looked up here are ASCII, which is its own canonical form.
using Entries = std::map<std::string, const Raw*>;

// The caller chooses the code for a value that is not a mapping, so the root can report
// differently from nested fields. Duplicates are found here, before the key sets are checked, so
// an unknown key given twice reports duplicateField. The entries point into the tree, which must
// outlive them.
Checked<Entries> mapping(const Raw& value, Error failure) {
    const Raw::Mapping* items = value.asMapping();
    if (items == nullptr) return fail(failure);
    Entries entries;
    for (const auto& entry : *items)
        if (!entries.emplace(profileText::sortKey(entry.key), &entry.value).second) return fail(Error::duplicateField);
    return entries;
}

using KeySet = std::vector<std::string_view>;

// Must run before at() is used on the same entries, and covers only the keys in `required`. A key
// that is allowed but not required still has to be looked up with find() and tested for null.
Checked<void> requireExactKeys(const Entries& entries, const KeySet& allowed, const KeySet& required) {
    if (const auto difference = keySetDifference(entries, allowed, required))
        return fail(*difference == KeySetDifference::unknownKey ? Error::unknownField : Error::missingRequiredField);
    return {};
}

const Raw* find(const Entries& entries, std::string_view key) {
    const auto found = entries.find(std::string(key));
    return found == entries.end() ? nullptr : found->second;
}

// The value of a key the exact-key check has made sure of.
const Raw& at(const Entries& entries, std::string_view key) { return *find(entries, key); }

Checked<std::string> stringValue(const Raw& value) {
    // Returns a copy, so callers may move the text onwards without touching the tree.
    if (const std::string* text = value.asString()) return *text;
    return fail(Error::invalidFieldType);
}

Checked<std::int64_t> integerValue(const Raw& value) {
    if (const std::int64_t* number = value.asInteger()) return *number;
    return fail(Error::invalidFieldType);
}

// The pointer is borrowed from the tree and is not null on success, which is why callers
// dereference it directly.
Checked<const Raw::Sequence*> sequenceValue(const Raw& value) {
    if (const Raw::Sequence* items = value.asSequence()) return items;
    return fail(Error::invalidFieldType);
}

// Lower-case letters and digits, starting with a letter, in groups joined by
// single hyphens. Matched against the whole text, so a trailing line break fails.
const FullMatchPattern& identifierPattern() {
    // Built on the first call and reused afterwards. "a-1" matches; "1a", "a-" and "a--b" do not.
    static const FullMatchPattern pattern("^[a-z][a-z0-9]*(?:-[a-z0-9]+)*$");
    return pattern;
}

bool isIdentifier(std::string_view text) {
    // The length test comes first, so the pattern is run on 64 bytes at most.
    return !text.empty() && text.size() <= maximumIdentifierBytes && identifierPattern().matches(text);
}

Checked<std::string> identifier(std::string text) {
    if (!isIdentifier(text)) return fail(Error::invalidIdentifier);
    return text;
}

// Non-empty, not padded with white space or line breaks, within `limit`
// UTF-8 bytes and free of control characters.
Checked<std::string> text(std::string value, std::size_t limit) {
    // Validity is settled before the steps below, which decode the text into code points.
    if (value.empty() || !unicode::isValidUtf8(value)) return fail(Error::invalidText);
    // Trimming can only shorten a text, so a different length means there was padding. Such text
    // is refused, not silently trimmed.
    if (unicode::trimWhitespaceAndNewlines(value).size() != value.size()) return fail(Error::invalidText);
    if (value.size() > limit) return fail(Error::invalidText);
    // The loop header has no increment because nextCodePoint moves `position` forward itself.
    for (std::size_t position = 0; position < value.size();) {
        const char32_t c = unicode::nextCodePoint(value, position);
        // Refuses code points below 0x20 and from 0x7F to 0x9F, so a tab or line break inside the
        // text fails too. The test needs decoded code points: the letter U+00C0 is stored as C3
        // 80, and a test on bytes would wrongly refuse its second byte.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return fail(Error::invalidText);
    }
    return value;
}

// A value of the wrong type gives invalidFieldType, while a string with unacceptable content gives
// invalidText.
Checked<std::string> textField(const Raw& value, std::size_t limit) {
    VESK_TRY(std::string raw, stringValue(value));
    return text(std::move(raw), limit);
}

// Accepts lower-case digits only, which is enough because isHostname refuses upper case earlier.
// An empty part returns true, so a bare "0x" counts as hexadecimal.
bool isHexDigitsAfterPrefix(std::string_view part) {
    return std::all_of(part.begin(), part.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and an empty text gives one empty part. The
// views point into `text`, so its storage must outlive the result.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Names that resolvers would read as an IPv4 address in one of its short or
// hexadecimal forms (10.1, 0x7f.1).
bool looksLikeIPv4Literal(std::string_view name) {
    const std::vector<std::string_view> parts = split(name, '.');
    // A lone number has one part and returns false here; isHostname still refuses it for having
    // fewer than two labels.
    if (parts.size() < 2 || parts.size() > 4) return false;
    return std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
        // Without this test an empty part would pass as all digits, since all_of is true for an
        // empty range.
        if (part.empty()) return false;
        if (std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
        return part.starts_with("0x") && isHexDigitsAfterPrefix(part.substr(2));
    });
}

// Fixed ASCII ranges keep the answer independent of the locale, which std::isalnum would not.
bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHostname(const std::string& name) {
    // Upper case is refused, not folded. Accepted names therefore have one spelling, and the plain
    // comparison in uniqueSortedList is enough to find duplicates.
    if (name != unicode::lowercased(name)) return false;
    // A trailing dot is refused for the same reason: "a.example" and "a.example." would otherwise
    // count as two different names.
    if (name.empty() || name.size() > 253 || name.ends_with('.') || name.find("..") != std::string::npos) return false;
    if (looksLikeIPv4Literal(name)) return false;
    const std::vector<std::string_view> labels = split(name, '.');
    // Single-label names such as "localhost" are refused.
    if (labels.size() < 2) return false;
    return std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
        if (label.empty() || label.size() > 63) return false;
        // Hyphens may stand only inside a label. A wildcard such as "*.example.com" fails here,
        // because "*" is neither a letter nor a digit.
        if (!isLetterOrDigit(label.front()) || !isLetterOrDigit(label.back())) return false;
        return std::all_of(label.begin(), label.end(), [](char c) { return isLetterOrDigit(c) || c == '-'; });
    });
}

// A list of 1 to `maximum` items, each checked by `check` in list order and
// then compared with the earlier ones, sorted ascending. The checked texts are
// ASCII, whose byte order is the order of their canonical compositions.
template <class T, class Check>
Checked<std::vector<T>> uniqueSortedList(const Raw::Sequence& items, std::size_t maximum, Error invalid,
                                         Error duplicate, Check check) {
    // An empty list, an overlong list and a bad item all give the same `invalid` code.
    if (items.empty() || items.size() > maximum) return fail(invalid);
    std::vector<T> values;
    for (const Raw& item : items) {
        // `check` also covers the item's type, so a string among the ports reports invalidPorts,
        // not invalidFieldType.
        const std::optional<T> value = check(item);
        if (!value) return fail(invalid);
        // Repeats are refused, not merged. The search is linear, which stays cheap because the
        // callers allow at most 64 items.
        if (std::find(values.begin(), values.end(), *value) != values.end()) return fail(duplicate);
        values.push_back(*value);
    }
    // Ports sort as numbers and texts by bytes: [443, 80] becomes [80, 443]. The canonical copy
    // relies on this order to hash the same however the pack lists its items.
    std::sort(values.begin(), values.end());
    return values;
}

Checked<std::vector<std::int64_t>> makePorts(const Raw::Sequence& items) {
    return uniqueSortedList<std::int64_t>(items, maximumPorts, Error::invalidPorts, Error::invalidPorts,
                                          [](const Raw& item) -> std::optional<std::int64_t> {
                                              const std::int64_t* port = item.asInteger();
                                              // Port 0 is refused, and the upper bound is the
                                              // largest 16-bit value.
                                              if (port == nullptr || *port < 1 || *port > 65535) return std::nullopt;
                                              return *port;
                                          });
}

Checked<std::vector<std::string>> makeHostnames(const Raw::Sequence& items) {
    // Repeated host names have a code of their own, unlike repeated ports or requirements.
    return uniqueSortedList<std::string>(items, maximumHostnames, Error::invalidHostname, Error::duplicateHostname,
                                         [](const Raw& item) -> std::optional<std::string> {
                                             const std::string* name = item.asString();
                                             if (name == nullptr || !isHostname(*name)) return std::nullopt;
                                             return *name;
                                         });
}

Checked<std::vector<std::string>> makeVerificationRequirements(const Raw::Sequence& items) {
    // Requirements are checked for identifier form only; they are not compared with a set of known
    // names.
    return uniqueSortedList<std::string>(items, maximumRequirements, Error::invalidVerificationRequirements,
                                         Error::invalidVerificationRequirements,
                                         [](const Raw& item) -> std::optional<std::string> {
                                             const std::string* requirement = item.asString();
                                             if (requirement == nullptr || !isIdentifier(*requirement)) return std::nullopt;
                                             return *requirement;
                                         });
}

Checked<TTLPolicy> makeTTLPolicy(const Entries& entries) {
    constexpr std::string_view maxKey = "max_ttl_seconds", refreshKey = "refresh_before_expiry_seconds",
                               overlapKey = "allow_overlap_seconds";
    VESK_TRY_VOID(requireExactKeys(entries, {maxKey, refreshKey, overlapKey}, {maxKey, refreshKey, overlapKey}));
    VESK_TRY(const std::int64_t max, integerValue(at(entries, maxKey)));
    VESK_TRY(const std::int64_t refresh, integerValue(at(entries, refreshKey)));
    VESK_TRY(const std::int64_t overlap, integerValue(at(entries, overlapKey)));
    // The refresh time must be strictly below the maximum, while the overlap may equal it. With
    // max 300, refresh 299 passes and 300 fails, but overlap 300 passes. A max of 1 leaves 0 as
    // the only possible refresh.
    if (max < 1 || max > 86400 || refresh < 0 || refresh >= max || overlap < 0 || overlap > max)
        return fail(Error::invalidTTLPolicy);
    // The values are positional and share one type, so a swapped pair would still compile; keep
    // them in the order of TTLPolicy.
    return TTLPolicy{max, refresh, overlap};
}

Checked<CNAMEPolicy> makeCNAMEPolicy(const Entries& entries) {
    constexpr std::string_view chainKey = "allow_cname_chain", depthKey = "max_depth";
    VESK_TRY_VOID(requireExactKeys(entries, {chainKey, depthKey}, {chainKey, depthKey}));
    // The pointer tells whether the value is a boolean at all; the flag itself is read through it
    // later, so a false value is not mistaken for a missing one.
    const bool* chain = at(entries, chainKey).asBoolean();
    if (chain == nullptr) return fail(Error::invalidFieldType);
    VESK_TRY(const std::int64_t depth, integerValue(at(entries, depthKey)));
    // With chains allowed the depth must be 1 to 8, and without them exactly 0. So (true, 0) and
    // (false, 1) both fail, and the flag and the depth cannot contradict each other.
    if (*chain ? (depth < 1 || depth > 8) : depth != 0) return fail(Error::invalidCNAMEPolicy);
    return CNAMEPolicy{*chain, depth};
}

// Every key of a service entry is required, and no other is allowed.
const KeySet serviceKeys = {
    "service_id", "display_name", "direction", "protocol", "ports", "hostnames",
    "resolver_strategy", "ttl_policy", "cname_policy", "verification_requirements", "reason"};

// Keeps both forms of one service together, so a single sort orders the profile and the canonical
// copy alike.
struct ValidatedService {
    ServiceRule rule;
    CanonicalService canonical;
};

// Checks one service in a fixed field order. `seenIdentifiers` is shared by all calls for one
// pack, and this call adds its own identifier to it.
Checked<ValidatedService> makeService(const Raw& item, std::vector<std::string>& seenIdentifiers) {
    VESK_TRY(const Entries entries, mapping(item, Error::invalidFieldType));
    VESK_TRY_VOID(requireExactKeys(entries, serviceKeys, serviceKeys));

    ServiceRule rule;
    VESK_TRY(std::string rawIdentifier, stringValue(at(entries, "service_id")));
    VESK_TRY(rule.id, identifier(std::move(rawIdentifier)));
    // Runs before the remaining fields are read, so a repeated identifier is reported even if the
    // second entry also has bad ports. Plain equality is enough because identifiers are ASCII.
    if (std::find(seenIdentifiers.begin(), seenIdentifiers.end(), rule.id) != seenIdentifiers.end())
        return fail(Error::duplicateServiceIdentifier);
    seenIdentifiers.push_back(rule.id);

    VESK_TRY(rule.name, textField(at(entries, "display_name"), displayTextLimit));

    VESK_TRY(const std::string direction, stringValue(at(entries, "direction")));
    const std::optional<Direction> parsedDirection = enumFromRaw<Direction>(direction);
    if (!parsedDirection) return fail(Error::invalidDirection);
    rule.direction = *parsedDirection;

    VESK_TRY(const std::string protocol, stringValue(at(entries, "protocol")));
    const std::optional<NetworkProtocol> parsedProtocol = enumFromRaw<NetworkProtocol>(protocol);
    if (!parsedProtocol) return fail(Error::invalidProtocol);
    rule.networkProtocol = *parsedProtocol;

    VESK_TRY(const Raw::Sequence* ports, sequenceValue(at(entries, "ports")));
    VESK_TRY(rule.ports, makePorts(*ports));
    VESK_TRY(const Raw::Sequence* hostnames, sequenceValue(at(entries, "hostnames")));
    VESK_TRY(rule.hostnameSet, makeHostnames(*hostnames));

    VESK_TRY(const std::string strategy, stringValue(at(entries, "resolver_strategy")));
    const std::optional<ResolverStrategy> parsedStrategy = enumFromRaw<ResolverStrategy>(strategy);
    if (!parsedStrategy) return fail(Error::invalidResolverStrategy);
    rule.resolverStrategy = *parsedStrategy;

    // Nested policies go through the same duplicate and exact-key checks as the root, each with
    // its own key set.
    VESK_TRY(const Entries ttl, mapping(at(entries, "ttl_policy"), Error::invalidFieldType));
    VESK_TRY(rule.ttlPolicy, makeTTLPolicy(ttl));
    VESK_TRY(const Entries cname, mapping(at(entries, "cname_policy"), Error::invalidFieldType));
    VESK_TRY(rule.cnamePolicy, makeCNAMEPolicy(cname));

    VESK_TRY(const Raw::Sequence* requirements, sequenceValue(at(entries, "verification_requirements")));
    VESK_TRY(rule.verificationRequirements, makeVerificationRequirements(*requirements));
    VESK_TRY(rule.operatorReason, textField(at(entries, "reason"), reasonTextLimit));
    // Set here and not read from the pack. It is also absent from the canonical copy, so it has no
    // part in the hash.
    rule.policyPlane = PolicyPlane::downstreamDevice;

    // Copied from the rule once its lists are sorted and before the rule is moved out below. The
    // values are positional and many are plain strings, so their order must follow the fields of
    // CanonicalService.
    CanonicalService canonical{rule.id,
                               rule.name,
                               std::string(rawValue(rule.direction)),
                               std::string(rawValue(rule.networkProtocol)),
                               rule.ports,
                               rule.hostnameSet,
                               std::string(rawValue(rule.resolverStrategy)),
                               rule.ttlPolicy,
                               rule.cnamePolicy,
                               rule.verificationRequirements,
                               rule.operatorReason};
    return ValidatedService{std::move(rule), std::move(canonical)};
}

Checked<std::vector<ValidatedService>> makeServices(const Raw::Sequence& items) {
    // The count is checked before any service is looked at, so an overlong list fails whatever its
    // items hold.
    if (items.empty() || items.size() > maximumServices) return fail(Error::invalidServiceCount);
    std::vector<std::string> seenIdentifiers;
    std::vector<ValidatedService> services;
    for (const Raw& item : items) {
        VESK_TRY(ValidatedService service, makeService(item, seenIdentifiers));
        services.push_back(std::move(service));
    }
    return services;
}

Checked<ProfilePackProvenance> makeProvenance(const Entries& entries) {
    const Raw* author = find(entries, "author");
    const Raw* source = find(entries, "source");
    // Types are checked before the choice between the two keys, so a pack with both keys and a
    // numeric author reports invalidFieldType.
    if (author != nullptr && author->asString() == nullptr) return fail(Error::invalidFieldType);
    if (source != nullptr && source->asString() == nullptr) return fail(Error::invalidFieldType);
    // True when both keys are present or both are absent; exactly one is needed. Neither is in the
    // root's required set, so leaving out both gives invalidProvenance and not
    // missingRequiredField.
    if ((author == nullptr) == (source == nullptr)) return fail(Error::invalidProvenance);
    const ProfilePackProvenanceKind kind =
        author != nullptr ? ProfilePackProvenanceKind::author : ProfilePackProvenanceKind::source;
    VESK_TRY(std::string value, text(*(author != nullptr ? author : source)->asString(), displayTextLimit));
    return ProfilePackProvenance{kind, std::move(value)};
}

// The instant in UTC to the second, fractions dropped. Instants outside the
// four-digit years have no such form and are refused rather than clamped.
Checked<std::string> canonicalTimestamp(const std::string& text) {
    // Tries the form without a fraction first, then the one with it. Offsets are accepted in both:
    // "2026-01-02T03:04:05+01:00" becomes "2026-01-02T02:04:05Z".
    std::optional<Date> date = parseInternetDateTime(text, {.allowFraction = false, .allowOffset = true});
    if (!date) date = parseInternetDateTime(text, {.allowFraction = true, .allowOffset = true});
    if (!date || !hasInternetDateTimeForm(*date)) return fail(Error::invalidCreatedAt);
    return formatInternetDateTime(*date);
}

}  // namespace

// Moving a step changes the code reported for a pack that breaks several rules: with a version of
// 0 and a bad service, invalidVersion comes first. The pack is filled in along the way and
// returned only if all steps pass.
Result<ValidatedProfilePack, ProfilePackValidationError> ProfilePackValidator::validate(
    const ProfilePackRawValue& tree, const ProfilePackValidationContext& context) {
    VESK_TRY(const Entries root, mapping(tree, Error::expectedRootMapping));
    // Four of the eleven allowed keys are not required here: schema_version, author, source and
    // profile_hash. They must be read with find().
    VESK_TRY_VOID(requireExactKeys(root,
                                   {"schema_version", "profile_id", "version", "display_name", "default_action",
                                    "author", "source", "created_at", "risk_level", "services", "profile_hash"},
                                   {"created_at", "default_action", "display_name", "profile_id", "risk_level",
                                    "services", "version"}));

    // A missing schema version counts as 1. The pack and its canonical copy both keep their
    // default of 1, so stating it or leaving it out gives the same hash.
    if (const Raw* schemaVersion = find(root, "schema_version")) {
        VESK_TRY(const std::int64_t number, integerValue(*schemaVersion));
        if (number != 1) return fail(Error::unsupportedSchemaVersion);
    }

    ValidatedProfilePack pack;
    VESK_TRY(std::string rawIdentifier, stringValue(at(root, "profile_id")));
    VESK_TRY(pack.profileID, identifier(std::move(rawIdentifier)));
    if (pack.profileID == reservedProfileID) return fail(Error::reservedProfileIdentifier);
    // Built-in identifiers come from the caller and are not checked for form here, so they are
    // compared as Unicode text and not byte by byte.
    for (const std::string& builtIn : context.builtInProfileIDs)
        if (profileText::equivalent(builtIn, pack.profileID)) return fail(Error::reservedProfileIdentifier);

    VESK_TRY(pack.version, integerValue(at(root, "version")));
    if (pack.version < 1) return fail(Error::invalidVersion);

    VESK_TRY(pack.displayName, textField(at(root, "display_name"), displayTextLimit));

    VESK_TRY(const std::string defaultAction, stringValue(at(root, "default_action")));
    // Only the text for deny is accepted, which is why the profile below can use the constant.
    if (defaultAction != rawValue(DefaultAction::deny)) return fail(Error::invalidDefaultAction);

    VESK_TRY(pack.provenance, makeProvenance(root));

    VESK_TRY(const std::string createdAt, stringValue(at(root, "created_at")));
    VESK_TRY(pack.createdAt, canonicalTimestamp(createdAt));

    VESK_TRY(const std::string riskLevel, stringValue(at(root, "risk_level")));
    const std::optional<ProfilePackRiskLevel> parsedRisk = enumFromRaw<ProfilePackRiskLevel>(riskLevel);
    if (!parsedRisk) return fail(Error::invalidRiskLevel);
    pack.riskLevel = *parsedRisk;

    VESK_TRY(const Raw::Sequence* serviceItems, sequenceValue(at(root, "services")));
    VESK_TRY(std::vector<ValidatedService> services, makeServices(*serviceItems));
    // Identifiers are unique by now, so the order is fully determined even though std::sort is not
    // stable.
    std::sort(services.begin(), services.end(), [](const ValidatedService& a, const ValidatedService& b) {
        return profileText::precedes(a.rule.id, b.rule.id);
    });

    // The domain separator and schema version keep their defaults. They are among the coded
    // fields, so changing either default changes the hash of existing packs.
    CanonicalProfilePack canonical;
    canonical.profileID = pack.profileID;
    canonical.version = pack.version;
    canonical.displayName = pack.displayName;
    canonical.defaultAction = defaultAction;
    canonical.provenance = pack.provenance;
    canonical.createdAt = pack.createdAt;
    canonical.riskLevel = pack.riskLevel;
    pack.profile = ForensicProfile{pack.profileID, pack.displayName, DefaultAction::deny, {}};
    // Fills both lists in the same sorted order. The elements are moved out, so `services` must
    // not be read after this loop.
    for (ValidatedService& service : services) {
        canonical.services.push_back(std::move(service.canonical));
        pack.profile.services.push_back(std::move(service.rule));
    }
    // The canonical pack holds only texts, integers, flags and lists, which
    // always have a JSON form.
    pack.profileHash = StableHash::hash(canonical).value();

    // Comes last because it needs the finished hash. The stated hash is not part of the canonical
    // copy, since a hash cannot cover itself. The texts must match exactly, and a value that is
    // not a string is reported only at this point.
    if (const Raw* statedHash = find(root, "profile_hash")) {
        VESK_TRY(const std::string stated, stringValue(*statedHash));
        if (stated != pack.profileHash) return fail(Error::profileHashMismatch);
    }
    return pack;
}

}  // namespace vesk

namespace vesk {

// These definitions belong in vesk itself, outside the unnamed namespace, to match the coder
// declarations in the header.
VESK_DEFINE_CODER(ProfilePackProvenance)
VESK_DEFINE_CODER(CanonicalService)
VESK_DEFINE_CODER(CanonicalProfilePack)

}  // namespace vesk
