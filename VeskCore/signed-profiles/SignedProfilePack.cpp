/*
 * Checks raw profile bytes and, when every step passes, returns the decoded document with its
 * hashes, trust tier and effect. Control runs through verify: parsing, key sets, typed decoding,
 * then a rebuild of the canonical text that must equal the input byte for byte, then the semantic
 * rules, the trust store and the signature. The canonical builders serve twice, for that
 * comparison and for the message the signature covers, so changing their output changes which
 * existing profiles verify. Calls share no state apart from one constant pattern.
 */
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "VeskCore/contract/IPv4NetworkChecks.hpp"
#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/foundations/ExactKeys.hpp"
#include "VeskCore/foundations/FullMatchPattern.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/signed-profiles/Ed25519.hpp"
#include "VeskCore/foundations/ProfileTextOrder.hpp"

namespace vesk::SignedProfilePack {
namespace {

using Error = SignedProfilePackError;

// ---- canonical form

JCSValue texts(const std::vector<std::string>& list) {
    // Elements are appended in the order the document holds them; nothing here sorts the list or
    // drops duplicates.
    JCSValue::Array array;
    array.reserve(list.size());
    for (const std::string& text : list) array.emplace_back(text);
    return JCSValue(std::move(array));
}

// Ports stay JSON numbers, and a repeated port stays repeated: {443, 443} gives two elements,
// which serviceRulesValid also accepts.
JCSValue integers(const std::vector<std::int64_t>& list) {
    JCSValue::Array array;
    array.reserve(list.size());
    for (const std::int64_t value : list) array.emplace_back(value);
    return JCSValue(std::move(array));
}

// The flag must agree with the key set that validateShape demands for the same schema version. If
// the two drifted apart, a well-formed profile could no longer match its own canonical text.
JCSValue policyValue(const SignedProfilePolicy& policy, bool withServiceRules) {
    JCSValue value = JCSValue::object();
    value.set("mode", std::string(rawValue(policy.mode)));
    // Every role other than observation is written as "enforcement", so a further DNSRole
    // enumerator would need its own spelling here.
    value.set("dns_role", policy.dnsRole == DNSRole::observation ? "observation" : "enforcement");
    value.set("allows_all_ipv4", policy.allowsAllIPv4);
    value.set("selected_cidrs", texts(policy.selectedCIDRs));
    value.set("resolver_addresses", texts(policy.resolverAddresses));
    value.set("domain_suffixes", texts(policy.domainSuffixes));
    value.set("ipv6_blocked", policy.ipv6Blocked);
    // An empty rule list still writes "service_rules":[], because the key itself is mandatory in
    // schema 2; serviceRulesValid refuses the empty list later.
    if (withServiceRules) {
        JCSValue::Array rules;
        rules.reserve(policy.serviceRules.size());
        for (const ServiceAllowlistRule& rule : policy.serviceRules) {
            // The shape check does not look inside a rule. An extra key there is lost in decoding
            // and absent from this rebuilt object, so the byte comparison in verify is what
            // refuses it.
            JCSValue ruleValue = JCSValue::object();
            ruleValue.set("name", rule.name);
            ruleValue.set("tcp_ports", integers(rule.tcpPorts));
            ruleValue.set("udp_ports", integers(rule.udpPorts));
            rules.push_back(std::move(ruleValue));
        }
        value.set("service_rules", JCSValue(std::move(rules)));
    }
    return value;
}

Bytes utf8Bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// ---- shape

// Exactly the expected keys, with "service_rules" among them when asked (a schema 2 policy).
bool hasSchemaKeys(const json::Object& object, std::initializer_list<std::string_view> expected, bool withServiceRules) {
    std::vector<std::string_view> wanted(expected);
    // The name joins the wanted set only on request, so a schema 1 policy that has it and a schema
    // 2 policy that lacks it both fail.
    if (withServiceRules) wanted.push_back("service_rules");
    return vesk::hasExactKeys(object, wanted);
}

// Judges the value and not the spelling: 1, 1.0 and 1e30 pass, while 1.5, "1" and true do not. A
// whole number too large for the document, such as 1e30, is left for decoding to refuse.
bool isIntegralNumber(const json::Value& value) {
    if (value.asInteger() != nullptr || value.asUnsigned() != nullptr) return true;
    const double* number = value.asDouble();
    return number != nullptr && std::trunc(*number) == *number;
}

// Accepts 2.0 as well as 2, so that such a document is measured against the schema 2 key set and
// then refused for its spelling, not for an unexpected "service_rules" key.
bool isSchemaTwo(const json::Value& value) {
    if (const std::int64_t* integer = value.asInteger()) return *integer == 2;
    if (const double* number = value.asDouble()) return *number == 2.0;
    return false;
}

// The member `key` (its last occurrence, as typed decoding reads it); the
// key set has been checked, so it is there.
const json::Value& member(const json::Object& object, std::string_view key) {
    const auto found = std::find_if(object.rbegin(), object.rend(), [&](const auto& m) { return m.first == key; });
    return found->second;
}

// Checks key names at three levels and little about types: a "version" of "x" passes here and
// fails in decoding. The top level must come first because member dereferences its search result
// without a test, and schema_version must be read before the policy because it selects the
// policy's key set.
bool validateShape(const json::Object& top) {
    if (!hasSchemaKeys(top,
                      {"schema_version", "profile_id", "version", "display_name", "expires_at",
                       "required_capabilities", "policy", "signer", "signature"},
                      false))
        return false;
    const json::Value& schema = member(top, "schema_version");
    if (!isIntegralNumber(schema)) return false;
    const json::Object* policy = member(top, "policy").asObject();
    if (policy == nullptr ||
        !hasSchemaKeys(*policy,
                      {"mode", "dns_role", "allows_all_ipv4", "selected_cidrs", "resolver_addresses",
                       "domain_suffixes", "ipv6_blocked"},
                      isSchemaTwo(schema)))
        return false;
    const json::Object* signer = member(top, "signer").asObject();
    return signer != nullptr && hasSchemaKeys(*signer, {"key_id", "public_key"}, false);
}

// A whole number written with a fraction or an exponent (1.0, 1e2) is still
// an integer to the document's typed decoding; its canonical comparison then
// refuses the spelling.
void wholeNumbersAsIntegers(json::Value& value) {
    if (const double* number = value.asDouble()) {
        // The upper bound is strict because 9223372036854775807 has no exact double and would
        // round up to 9223372036854775808, which does not fit. Casting a double outside the range
        // is undefined behaviour, so such a value stays a double: 1e30 is left alone, 1e2 becomes
        // 100.
        if (std::trunc(*number) == *number && *number >= -9223372036854775808.0 && *number < 9223372036854775808.0)
            value = json::Value(static_cast<std::int64_t>(*number));
    } else if (json::Array* array = value.asArray()) {
        for (json::Value& element : *array) wholeNumbersAsIntegers(element);
    } else if (json::Object* object = value.asObject()) {
        for (auto& member : *object) wholeNumbersAsIntegers(member.second);
    }
}

// ---- semantics

bool hasRepeatedText(const std::vector<std::string>& texts) {
    // Strings are compared through their sort keys, so two texts that share a key count as a
    // repeat even if their bytes differ. The scan stops at the first repeat.
    std::set<std::string> seen;
    for (const std::string& text : texts)
        if (!seen.insert(profileText::sortKey(text)).second) return true;
    return false;
}

template <class Check>
bool nonEmptyAndAll(const std::vector<std::string>& list, Check check) {
    // std::all_of is true for an empty list, so the emptiness test is what makes the list
    // mandatory.
    return !list.empty() && std::all_of(list.begin(), list.end(), [&](const std::string& text) { return check(text); });
}

// Needs at least one rule, and each rule needs a safe name not used by an earlier rule plus at
// least one port in either list. Two rules for one name are refused even when their ports differ.
bool serviceRulesValid(const std::vector<ServiceAllowlistRule>& rules) {
    if (rules.empty()) return false;
    std::set<std::string> names;
    // Ports are tested as 64-bit integers, so 65536 is refused as it stands and cannot wrap to 0
    // in a narrower type.
    const auto portValid = [](std::int64_t port) { return port >= 1 && port <= 65535; };
    for (const ServiceAllowlistRule& rule : rules) {
        if (!isSafeDomainSuffix(rule.name)) return false;
        if (rule.tcpPorts.empty() && rule.udpPorts.empty()) return false;
        // An empty list passes this test, so a rule with no TCP ports and UDP port 53 is accepted.
        if (!std::all_of(rule.tcpPorts.begin(), rule.tcpPorts.end(), portValid)) return false;
        if (!std::all_of(rule.udpPorts.begin(), rule.udpPorts.end(), portValid)) return false;
        if (!names.insert(profileText::sortKey(rule.name)).second) return false;
    }
    return true;
}

// Each mode fixes the whole policy: the fields it needs and also those that must be empty. A
// profile therefore cannot carry a signed setting that its mode gives no place to, such as CIDRs
// under fullInternetIPv4. A new policy field needs a decision in every case.
bool modeRuleHolds(const SignedProfileDocument& document) {
    const SignedProfilePolicy& p = document.policy;
    const bool noLists = p.selectedCIDRs.empty() && p.resolverAddresses.empty() && p.domainSuffixes.empty() &&
                         p.serviceRules.empty();
    // These two are lambdas so that the lists are examined only in the modes that need them, and
    // only once the cheaper conditions before them hold.
    const auto resolversUsable = [&] { return nonEmptyAndAll(p.resolverAddresses, IPv4NetworkChecks::isUsableResolverIPv4); };
    const auto suffixesSafe = [&] { return nonEmptyAndAll(p.domainSuffixes, isSafeDomainSuffix); };
    switch (p.mode) {
        case ProfileEffectMode::appleActivation:
            return document.schemaVersion == 1 && p.dnsRole == DNSRole::enforcement && !p.allowsAllIPv4 && noLists;
        case ProfileEffectMode::fullInternetIPv4:
            return document.schemaVersion == 1 && p.dnsRole == DNSRole::observation && p.allowsAllIPv4 && noLists;
        case ProfileEffectMode::localSelectedNetworks:
            return document.schemaVersion == 1 && p.dnsRole == DNSRole::enforcement && !p.allowsAllIPv4 &&
                   nonEmptyAndAll(p.selectedCIDRs, IPv4NetworkChecks::isSafeCIDR) && resolversUsable() &&
                   suffixesSafe() && p.serviceRules.empty();
        // Schema 1 names the services as domain suffixes and schema 2 as service rules with ports.
        // Each version requires the other's list to be empty.
        case ProfileEffectMode::serviceAllowlist: {
            const bool common = p.dnsRole == DNSRole::enforcement && !p.allowsAllIPv4 && p.selectedCIDRs.empty() &&
                                resolversUsable();
            if (document.schemaVersion == 1) return common && suffixesSafe() && p.serviceRules.empty();
            if (document.schemaVersion == 2) return common && p.domainSuffixes.empty() && serviceRulesValid(p.serviceRules);
            return false;
        }
    }
    // Reached only when the mode holds a value outside the enumerators above, which is refused.
    return false;
}

// The order of the checks decides the reported code: identity fields, expiry, capabilities, then
// policy. A profile that is both expired and short of a capability reports expired; one that lacks
// a capability and leaves IPv6 open reports capabilityMissing.
Result<void, Error> validateSemantics(const SignedProfileDocument& document, const CapabilitySet& appCapabilities,
                                      const CapabilitySet& helperCapabilities, Date now) {
    // One leading character plus 2 to 79 more gives a length of 3 to 80, and a hyphen cannot come
    // first.
    static const FullMatchPattern profileIDPattern("[a-z0-9][a-z0-9-]{2,79}");
    if (document.schemaVersion != 1 && document.schemaVersion != 2) return fail(Error::invalidPolicy);
    if (document.version < 1) return fail(Error::invalidPolicy);
    if (!profileIDPattern.matches(document.profileID)) return fail(Error::invalidPolicy);
    if (document.displayName.empty()) return fail(Error::invalidPolicy);
    if (document.signer.keyID.empty()) return fail(Error::invalidPolicy);
    if (hasRepeatedText(document.requiredCapabilities)) return fail(Error::invalidPolicy);

    std::optional<Date> expiry = parseInternetDateTime(document.expiresAt, {.allowFraction = false});
    // The second attempt admits times with fractional seconds, such as 2026-06-01T00:00:00.5Z.
    if (!expiry) expiry = parseInternetDateTime(document.expiresAt, {.allowFraction = true});
    // A time that cannot be parsed counts as expired, and so does one equal to now; the profile
    // must end strictly later.
    if (!expiry || *expiry <= now) return fail(Error::expired);

    // Both the app and the helper must offer each required capability, and a gap on either side
    // gives the same code. An empty requirement list passes both loops.
    for (const std::string& capability : document.requiredCapabilities)
        if (!appCapabilities.contains(capability)) return fail(Error::capabilityMissing);
    for (const std::string& capability : document.requiredCapabilities)
        if (!helperCapabilities.contains(capability)) return fail(Error::capabilityMissing);

    if (!document.policy.ipv6Blocked) return fail(Error::invalidPolicy);
    if (!modeRuleHolds(document)) return fail(Error::invalidPolicy);
    return {};
}

OperatorProfileEffect effectOf(const SignedProfileDocument& document, OperatorTrustTier tier,
                               const std::string& fingerprint) {
    const SignedProfilePolicy& p = document.policy;
    // The suffixes go before the resolvers here, the reverse of policyValue. Both are string
    // lists, so a swap could compile unnoticed.
    return OperatorProfileEffect::make(document.profileID, document.version, document.displayName, p.mode, p.dnsRole,
                                       p.allowsAllIPv4, p.selectedCIDRs, p.domainSuffixes, p.resolverAddresses,
                                       p.ipv6Blocked, p.mode != ProfileEffectMode::appleActivation, tier, fingerprint);
}

}  // namespace

// The order of these calls does not set the order of the text: "version" is set third but ends the
// serialized object.
JCSValue canonicalValue(const SignedProfileDocument& document, bool includingSignature) {
    JCSValue value = JCSValue::object();
    value.set("schema_version", document.schemaVersion);
    value.set("profile_id", document.profileID);
    value.set("version", document.version);
    value.set("display_name", document.displayName);
    value.set("expires_at", document.expiresAt);
    value.set("required_capabilities", texts(document.requiredCapabilities));
    // Only version 2 writes "service_rules". For other versions the rules would be missing from
    // the signed bytes, and modeRuleHolds refuses any that are present.
    value.set("policy", policyValue(document.policy, document.schemaVersion == 2));
    JCSValue signer = JCSValue::object();
    signer.set("key_id", document.signer.keyID);
    signer.set("public_key", document.signer.publicKey);
    value.set("signer", std::move(signer));
    if (includingSignature) value.set("signature", document.signature);
    return value;
}

Bytes canonicalData(const SignedProfileDocument& document) {
    return utf8Bytes(canonicalValue(document, true).serialized());
}

Bytes unsignedCanonicalData(const SignedProfileDocument& document) {
    return utf8Bytes(canonicalValue(document, false).serialized());
}

bool isSafeDomainSuffix(std::string_view text) {
    return IPv4NetworkChecks::isSafeDomainSuffix(text) && !IPv4NetworkChecks::dottedQuadAddress(text).has_value();
}

Result<VerifiedSignedProfile, SignedProfilePackError> verify(std::span<const std::uint8_t> bytes,
                                                             const ProfileTrustStore& trustStore,
                                                             const CapabilitySet& appCapabilities,
                                                             const CapabilitySet& helperCapabilities, Date now) {
    // The bound is inclusive and comes before parsing, so 262144 bytes are parsed and 262145 are
    // not.
    if (bytes.size() > maximumInputBytes) return fail(Error::inputTooLarge);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    auto parsed = json::parse(text);
    if (!parsed || parsed->asObject() == nullptr) return fail(Error::malformedJSON);
    if (!validateShape(*parsed->asObject())) return fail(Error::unknownOrMissingField);

    // The tree is moved out of parsed, so the shape check has to run before this line and parsed
    // must not be used after it.
    json::Value tree = std::move(parsed).value();
    wholeNumbersAsIntegers(tree);
    auto decoded = json::fromValue<SignedProfileDocument>(tree);
    if (!decoded) return fail(Error::malformedJSON);
    const SignedProfileDocument& document = *decoded;

    // Rebuilding the text from the decoded document exposes whatever decoding smoothed over:
    // spaces, escapes, repeated or extra keys, 1.0 for 1. Later steps can then work from the
    // document as if from the bytes.
    const Bytes canonical = canonicalData(document);
    // The sizes are compared first because std::equal would otherwise read past the end of a
    // shorter input.
    if (canonical.size() != bytes.size() || !std::equal(canonical.begin(), canonical.end(), bytes.begin()))
        return fail(Error::nonCanonicalJSON);

    VESK_TRY_VOID(validateSemantics(document, appCapabilities, helperCapabilities, now));
    VESK_TRY(const OperatorTrustTier tier, trustStore.trustTier(document.signer.keyID, document.signer.publicKey));

    // Both texts are decoded before the key length is judged, so a short key beside an undecodable
    // signature reports the encoding error.
    const std::optional<Bytes> publicKey = base64::decode(document.signer.publicKey);
    if (!publicKey) return fail(Error::invalidSignatureEncoding);
    const std::optional<Bytes> signature = base64::decode(document.signature);
    if (!signature) return fail(Error::invalidSignatureEncoding);
    if (publicKey->size() != ed25519::publicKeyBytes) return fail(Error::invalidPublicKey);

    // The message is rebuilt without the "signature" member, since a signature cannot cover
    // itself. A signature of the wrong length is not singled out before this call and ends as
    // signatureInvalid.
    const Bytes message = unsignedCanonicalData(document);
    switch (ed25519::verify(publicKey->span(), message.span(), signature->span())) {
        case ed25519::Verification::valid: break;
        case ed25519::Verification::invalidPublicKey: return fail(Error::invalidPublicKey);
        case ed25519::Verification::invalidSignature: return fail(Error::signatureInvalid);
    }

    // The fingerprint hashes the decoded key bytes, not their Base64 text, while the profile hash
    // below covers the whole input including the signature.
    const std::string fingerprint = StableHash::sha256Hex(publicKey->span());
    return VerifiedSignedProfile{document, StableHash::sha256Hex(bytes), tier, fingerprint,
                                 effectOf(document, tier, fingerprint)};
}

}  // namespace vesk::SignedProfilePack
