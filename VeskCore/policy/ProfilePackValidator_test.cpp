/*
 * Edits a known good pack text, decodes it, validates the tree and compares the outcome with an
 * expected code string. Most checks run through one chain: replaced() changes one spot of the
 * example pack, validate() runs the reader and then the validator, and code() turns the result
 * into "valid" or the name of the error. Rows of Case feed that chain through expectCodes(). The
 * first two tests look at the built profile and its hash; the later ones pin which code is
 * reported, including which one wins when two rules are broken together.
 */
#include "VeskCore/policy/ProfilePackValidator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"
#include "VeskCore/policy/testing/ProfilePackFixtures.hpp"

namespace vesk {
namespace {

using testing::examplePack;
using testing::exampleHash;
using testing::mailService;

// Changes only the first occurrence of `from`, so a text that occurs in several places must be
// given with enough context to hit the right one.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // A text that is not found marks the test as failed but does not stop it; the pack is returned
    // unchanged. Without this, a row expecting "valid" would pass without having changed anything.
    if (at == std::string::npos) ADD_FAILURE() << "no \"" << from << "\" in the pack";
    else text.replace(at, from.size(), to);
    return text;
}

// The default context names no built-in identifiers, and the default format is YAML because the
// fixtures are YAML text. Pass JSON explicitly for a JSON document.
Result<ValidatedProfilePack, ProfilePackValidationError> validate(const std::string& text,
                                                                  ProfilePackValidationContext context = {},
                                                                  ProfilePackSourceFormat format = ProfilePackSourceFormat::yaml) {
    auto tree = ProfilePackSourceDecoder::decode(text, format);
    if (!tree) {
        ADD_FAILURE() << "the reader refused: " << rawValue(tree.error()) << "\n" << text;
        // Some error has to be returned here, and this one is also a real validator code. The
        // failure recorded just above keeps a row that expects "expected_root_mapping" from
        // passing on a text the reader refused.
        return fail(ProfilePackValidationError::expectedRootMapping);
    }
    return ProfilePackValidator::validate(*tree, context);
}

// Success and failure become one kind of string, so a table row can expect either in the same
// column.
std::string code(const Result<ValidatedProfilePack, ProfilePackValidationError>& result) {
    return result.ok() ? "valid" : std::string(rawValue(result.error()));
}

// Pins the normalised form of the example pack: what the text leaves out is filled in, lists are
// sorted and the time is converted to UTC.
TEST(ProfilePackValidator, BuildsTheProfileAndHashOfTheExamplePack) {
    auto pack = validate(examplePack);
    ASSERT_TRUE(pack.ok()) << code(pack);
    // Compared with a constant from the fixtures, so a change to what is hashed or how it is
    // written shows up here, even if it is consistent with itself.
    EXPECT_EQ(pack->profileHash, exampleHash);
    EXPECT_EQ(pack->schemaVersion, 1);
    // The pack says 03:04:05+01:00; taking off the one hour offset gives 02:04:05Z.
    EXPECT_EQ(pack->createdAt, "2026-01-02T02:04:05Z");
    EXPECT_EQ(pack->provenance, (ProfilePackProvenance{ProfilePackProvenanceKind::author, "Lab Owner"}));
    // The pack lists ports as [443, 80] and the hostnames as b before a; the rule holds both in
    // ascending order.
    const ServiceRule web{"web", "Web", PolicyPlane::downstreamDevice, Direction::outbound, NetworkProtocol::tcp,
                          {80, 443}, {"a.example.com", "b.example.com"}, ResolverStrategy::strict,
                          TTLPolicy{300, 30, 60}, CNAMEPolicy{true, 4}, {"restricted-dns-observation"},
                          "Needed for the test"};
    EXPECT_EQ(pack->profile, (ForensicProfile{"example-pack", "Example pack", DefaultAction::deny, {web}}));

    // Stating the hash is accepted only with the exact lower-case digits.
    EXPECT_EQ(code(validate(examplePack + "profile_hash: " + exampleHash + "\n")), "valid");
    // Flips one digit and keeps it a digit, so the stated hash still has the right length and
    // alphabet and can fail only by its value.
    std::string changed = exampleHash;
    changed[10] = changed[10] == '0' ? '1' : '0';
    EXPECT_EQ(code(validate(examplePack + "profile_hash: " + changed + "\n")), "profile_hash_mismatch");
    // This differs from the right hash only if that has at least one letter among its digits, so
    // the fixture's hash must contain one.
    std::string upper = exampleHash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(code(validate(examplePack + "profile_hash: " + upper + "\n")), "profile_hash_mismatch");
}

// Two texts that say the same must give equal packs, and a small change of content must give
// another hash.
TEST(ProfilePackValidator, TheHashFollowsMeaningNotSpelling) {
    // The mail service is inserted ahead of web, while the JSON text below lists web first; both
    // orders must end up the same.
    const auto base = validate(replaced(examplePack, "services:\n", "services:\n" + mailService));
    ASSERT_TRUE(base.ok()) << code(base);
    EXPECT_EQ(base->profile.services.at(0).id, "mail");  // sorted by identifier

    // The same pack as JSON with the keys in another order, the services swapped and
    // schema_version written out. The time is given directly in UTC with a fraction: 02:04:05.900Z
    // must equal 02:04:05Z, so the fraction is dropped, not rounded up to 02:04:06.
    const std::string respelled = R"({"services": [
      {"reason": "Needed for the test", "service_id": "web", "display_name": "Web", "direction": "outbound",
       "protocol": "tcp", "ports": [80, 443], "hostnames": ["a.example.com", "b.example.com"],
       "resolver_strategy": "strict",
       "ttl_policy": {"allow_overlap_seconds": 60, "max_ttl_seconds": 300, "refresh_before_expiry_seconds": 30},
       "cname_policy": {"max_depth": 4, "allow_cname_chain": true},
       "verification_requirements": ["restricted-dns-observation"]},
      {"service_id": "mail", "display_name": "Mail", "direction": "outbound", "protocol": "udp", "ports": [993],
       "hostnames": ["imap.example.com"], "resolver_strategy": "cdn-prewarm",
       "ttl_policy": {"max_ttl_seconds": 86400, "refresh_before_expiry_seconds": 0, "allow_overlap_seconds": 86400},
       "cname_policy": {"allow_cname_chain": false, "max_depth": 0},
       "verification_requirements": ["a-check", "b-check"], "reason": "Mail for the test"}],
     "risk_level": "low", "schema_version": 1, "created_at": "2026-01-02T02:04:05.900Z", "author": "Lab Owner",
     "default_action": "deny", "display_name": "Example pack", "version": 1, "profile_id": "example-pack"})";
    const auto same = validate(respelled, {}, ProfilePackSourceFormat::json);
    ASSERT_TRUE(same.ok()) << code(same);
    // Compares the whole packs, so a difference in a single field fails even where the hash would
    // not show it.
    EXPECT_EQ(*same, *base);

    // One added character in a free text field is enough to change the hash.
    const auto otherReason = validate(replaced(examplePack, "Needed for the test", "Needed for the test!"));
    ASSERT_TRUE(otherReason.ok());
    EXPECT_NE(otherReason->profileHash, exampleHash);
    // The name stays "Lab Owner" and only the kind of provenance changes, so the kind must take
    // part in the hash as well.
    const auto asSource = validate(replaced(examplePack, "author: Lab Owner", "source: Lab Owner"));
    ASSERT_TRUE(asSource.ok());
    EXPECT_NE(asSource->profileHash, exampleHash);
}

// One edit of the example pack and its outcome. `from` must occur in the pack, and its first
// occurrence is the one replaced.
struct Case {
    std::string from;  // a text of the example pack
    std::string to;    // what it becomes
    // Either "valid" or the raw name of a validation error, as code() gives it.
    std::string expected;
};

// Every row starts again from the untouched example pack, so rows do not build on each other and
// can be reordered. The edit is printed on failure, since the line number is the same for all
// rows.
void expectCodes(const std::vector<Case>& cases, const ProfilePackValidationContext& context = {}) {
    for (const Case& c : cases)
        EXPECT_EQ(code(validate(replaced(examplePack, c.from, c.to), context)), c.expected) << c.from << " -> " << c.to;
}

// Limits come in pairs, the last accepted value beside a refused one: an identifier of 1 + 63 = 64
// characters is valid and one of 65 is not; a display name may have 160 bytes but not 161. A wrong
// type has its own code, separate from a wrong value: version "1" in quotes is invalid_field_type,
// while 0 is invalid_version.
TEST(ProfilePackValidator, RefusesEachTopLevelRuleWithItsCode) {
    // Doubled backslashes reach the YAML reader as escapes inside quotes. The identifier ending in
    // \n therefore really ends in a line feed, which must be refused and not overlooked at the end
    // of the text.
    expectCodes({
        {"version: 1\n", "version: 1\nextra: 1\n", "unknown_field"},
        {"version: 1\n", "", "missing_required_field"},
        {"version: 1\n", "extra: 1\n", "unknown_field"},  // unknown before missing
        {"version: 1\n", "version: 1\nschema_version: 1\n", "valid"},
        {"version: 1\n", "version: 1\nschema_version: 2\n", "unsupported_schema_version"},
        {"version: 1\n", "version: 1\nschema_version: \"1\"\n", "invalid_field_type"},
        {"profile_id: example-pack", "profile_id: 7", "invalid_field_type"},
        {"profile_id: example-pack", "profile_id: Example-pack", "invalid_identifier"},
        {"profile_id: example-pack", "profile_id: example_pack", "invalid_identifier"},
        {"profile_id: example-pack", "profile_id: example--pack", "invalid_identifier"},
        {"profile_id: example-pack", "profile_id: \"example-pack\\n\"", "invalid_identifier"},
        {"profile_id: example-pack", "profile_id: a" + std::string(63, 'b'), "valid"},
        {"profile_id: example-pack", "profile_id: a" + std::string(64, 'b'), "invalid_identifier"},
        {"profile_id: example-pack", "profile_id: first-forensic-profile", "reserved_profile_identifier"},
        {"version: 1", "version: 0", "invalid_version"},
        {"version: 1", "version: \"1\"", "invalid_field_type"},
        {"display_name: Example pack", "display_name: \"Example pack \"", "invalid_text"},
        {"display_name: Example pack", "display_name: \"Example\\tpack\"", "invalid_text"},
        {"display_name: Example pack", "display_name: \"Example\\u0085pack\"", "invalid_text"},
        {"display_name: Example pack", "display_name: \"\"", "invalid_text"},
        {"display_name: Example pack", "display_name: " + std::string(161, 'x'), "invalid_text"},
        {"display_name: Example pack", "display_name: " + std::string(160, 'x'), "valid"},
        // 53 and 60 three-byte characters: 159 and 180 bytes.
        {"display_name: Example pack", "display_name: " + [] { std::string s; for (int i = 0; i < 53; ++i) s += "\u20ac"; return s; }(), "valid"},
        {"display_name: Example pack", "display_name: " + [] { std::string s; for (int i = 0; i < 60; ++i) s += "\u20ac"; return s; }(), "invalid_text"},
        {"default_action: deny", "default_action: allow", "invalid_default_action"},
        {"default_action: deny", "default_action: [deny]", "invalid_field_type"},
        {"author: Lab Owner", "author: Lab Owner\nsource: Lab", "invalid_provenance"},
        {"author: Lab Owner\n", "", "invalid_provenance"},
        {"author: Lab Owner", "author: 5\nsource: Lab", "invalid_field_type"},
        {"author: Lab Owner", "author: \"Lab Owner \"", "invalid_text"},
        {"created_at: \"2026-01-02T03:04:05+01:00\"", "created_at: \"2026-01-02\"", "invalid_created_at"},
        {"created_at: \"2026-01-02T03:04:05+01:00\"", "created_at: \"2026-02-30T03:04:05Z\"", "invalid_created_at"},
        // Its UTC form would fall before year 0000.
        {"created_at: \"2026-01-02T03:04:05+01:00\"", "created_at: \"0000-01-01T00:00:00+01:00\"", "invalid_created_at"},
        {"created_at: \"2026-01-02T03:04:05+01:00\"", "created_at: 2026", "invalid_field_type"},
        {"risk_level: low", "risk_level: severe", "invalid_risk_level"},
        {"risk_level: low", "risk_level: Low", "invalid_risk_level"},
    });
    // Everything before the services list, so that another value for services can be put after it.
    const std::string head = examplePack.substr(0, examplePack.find("services:\n"));
    EXPECT_EQ(code(validate(head + "services: {a: 1}\n")), "invalid_field_type");
    // The first line in brackets is a YAML flow sequence, so the document is readable but its root
    // is a list.
    EXPECT_EQ(code(validate("[" + head.substr(0, head.find('\n')) + "]")), "expected_root_mapping");
}

// The order of the checks is part of the contract: moving one step of the validator ahead of
// another changes the reported code for a pack with two faults.
TEST(ProfilePackValidator, EarlierStepsWinOverLaterOnes) {
    // Two broken rules at once: the earlier step's code is reported.
    expectCodes({
        {"version: 1", "version: 0\nschema_version: 2", "unsupported_schema_version"},
        {"profile_id: example-pack", "profile_id: Bad", "invalid_identifier"},
        {"version: 1\ndisplay_name: Example pack", "version: 0\ndisplay_name: \" x\"", "invalid_version"},
        {"default_action: deny\nauthor: Lab Owner", "default_action: allow", "invalid_default_action"},
        {"risk_level: low", "risk_level: bad\nprofile_hash: 0", "invalid_risk_level"},
        {"ports: [443, 80]", "ports: [0]", "invalid_ports"},
    });
    // The hash is checked after everything else.
    EXPECT_EQ(code(validate(replaced(examplePack, "ports: [443, 80]", "ports: [0]") + "profile_hash: x\n")),
              "invalid_ports");
    // Only the type is wrong here and the rest of the pack is valid, so a number is refused as a
    // type and not as a mismatch.
    EXPECT_EQ(code(validate(examplePack + "profile_hash: 5\n")), "invalid_field_type");
}

// The same pack is refused or accepted depending only on the identifiers the caller passes in. The
// identifier first-forensic-profile, in the table above, is refused even with an empty context.
TEST(ProfilePackValidator, BuiltInIdentifiersOfTheContextAreReserved) {
    EXPECT_EQ(code(validate(examplePack, {{"example-pack"}})), "reserved_profile_identifier");
    EXPECT_EQ(code(validate(examplePack, {{"other"}})), "valid");
}

// For the TTL values, refresh must be below the maximum (30 with 30 fails), overlap may equal it
// (300 with 300 passes, 301 fails), and the maximum runs from 1 to 86400. A CNAME chain needs a
// depth from 1 to 8 when allowed, and a depth of 0 when not. A field that should be a list gives
// invalid_field_type when it is something else, but a wrong element inside the list gives the code
// of that list: ports: 443 against ports: ["443"].
TEST(ProfilePackValidator, RefusesEachServiceRuleWithItsCode) {
    // In the row with `unused`, the old TTL mapping moves under an unknown key while ttl_policy
    // becomes a list. Two rules are broken, and the unknown key is reported before the wrong type.
    expectCodes({
        {"  - service_id: web\n", "  - 5\n  - service_id: web\n", "invalid_field_type"},
        {"    reason: Needed for the test\n", "    reason: Needed for the test\n    extra: 1\n", "unknown_field"},
        {"    reason: Needed for the test\n", "    extra: 1\n", "unknown_field"},
        {"    reason: Needed for the test\n", "", "missing_required_field"},
        {"service_id: web", "service_id: Web", "invalid_identifier"},
        {"display_name: Web", "display_name: \"\"", "invalid_text"},
        {"direction: outbound", "direction: Outbound", "invalid_direction"},
        {"direction: outbound", "direction: 1", "invalid_field_type"},
        {"protocol: tcp", "protocol: TCP", "invalid_protocol"},
        {"protocol: tcp", "protocol: [tcp]", "invalid_field_type"},
        {"ports: [443, 80]", "ports: 443", "invalid_field_type"},
        {"ports: [443, 80]", "ports: []", "invalid_ports"},
        {"ports: [443, 80]", "ports: [80, 80]", "invalid_ports"},
        {"ports: [443, 80]", "ports: [0]", "invalid_ports"},
        {"ports: [443, 80]", "ports: [65536]", "invalid_ports"},
        {"ports: [443, 80]", "ports: [\"443\"]", "invalid_ports"},
        {"ports: [443, 80]", "ports: [65535, 1]", "valid"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: []", "invalid_hostname"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [B.example.com]", "invalid_hostname"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [example.com.]", "invalid_hostname"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [localhost]", "invalid_hostname"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [a..example.com]", "invalid_hostname"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [" + std::string(64, 'a') + ".com]", "invalid_hostname"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [" + std::string(63, 'a') + ".com]", "valid"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [-a.example.com]", "invalid_hostname"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [a_b.example.com]", "invalid_hostname"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [10.0.0.1]", "invalid_hostname"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [\"10.1\"]", "invalid_hostname"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [0x7f.1]", "invalid_hostname"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [1.2.3.4.5]", "valid"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [example.123]", "valid"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [b.example.com, b.example.com]", "duplicate_hostname"},
        // Each name is checked, then compared with the earlier ones, in list order.
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [a.example.com, a.example.com, Bad]", "duplicate_hostname"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [a.example.com, Bad, a.example.com]", "invalid_hostname"},
        {"hostnames: [b.example.com, a.example.com]", "hostnames: [" + [] { std::string s; for (int i = 0; i < 65; ++i) s += (i ? ", h" : "h") + std::to_string(i) + ".example.com"; return s; }() + "]", "invalid_hostname"},
        {"resolver_strategy: strict", "resolver_strategy: cdn_prewarm", "invalid_resolver_strategy"},
        {"resolver_strategy: strict", "resolver_strategy: true", "invalid_field_type"},
        {"ttl_policy: {", "ttl_policy: [1]\n    unused: {", "unknown_field"},
        {"allow_overlap_seconds: 60}", "allow_overlap_seconds: 60, extra: 1}", "unknown_field"},
        {"max_ttl_seconds: 300", "max_ttl_seconds: \"300\"", "invalid_field_type"},
        {"max_ttl_seconds: 300, refresh_before_expiry_seconds: 30", "max_ttl_seconds: 30, refresh_before_expiry_seconds: 30", "invalid_ttl_policy"},
        {"max_ttl_seconds: 300, refresh_before_expiry_seconds: 30, allow_overlap_seconds: 60", "max_ttl_seconds: 0, refresh_before_expiry_seconds: 0, allow_overlap_seconds: 0", "invalid_ttl_policy"},
        {"max_ttl_seconds: 300", "max_ttl_seconds: 86401", "invalid_ttl_policy"},
        {"allow_overlap_seconds: 60", "allow_overlap_seconds: 301", "invalid_ttl_policy"},
        {"allow_overlap_seconds: 60", "allow_overlap_seconds: 300", "valid"},
        {"allow_cname_chain: true", "allow_cname_chain: \"true\"", "invalid_field_type"},
        {"max_depth: 4", "max_depth: 0", "invalid_cname_policy"},
        {"max_depth: 4", "max_depth: 9", "invalid_cname_policy"},
        {"max_depth: 4", "max_depth: 8", "valid"},
        {"allow_cname_chain: true, max_depth: 4", "allow_cname_chain: false, max_depth: 1", "invalid_cname_policy"},
        {"[restricted-dns-observation]", "[]", "invalid_verification_requirements"},
        {"[restricted-dns-observation]", "[restricted_dns_observation]", "invalid_verification_requirements"},
        {"[restricted-dns-observation]", "[a, a]", "invalid_verification_requirements"},
        {"[restricted-dns-observation]", "[7]", "invalid_verification_requirements"},
        {"[restricted-dns-observation]", "restricted-dns-observation", "invalid_field_type"},
        {"reason: Needed for the test", "reason: " + std::string(513, 'r'), "invalid_text"},
        {"reason: Needed for the test", "reason: " + std::string(512, 'r'), "valid"},
    });
}

// Identifiers must be unique within a pack, and the clash is reported only when the check reaches
// the second entry.
TEST(ProfilePackValidator, RefusesARepeatedServiceIdentifierAtTheSecondEntry) {
    const std::string twoServices = replaced(examplePack, "services:\n", "services:\n" + mailService);
    // The mail entry comes first in the text, so renaming it to web makes the original web entry
    // the repeated one. In the second check the bad port sits in that first entry and is therefore
    // found before the clash.
    EXPECT_EQ(code(validate(replaced(twoServices, "service_id: mail", "service_id: web"))),
              "duplicate_service_identifier");
    // The first entry is still checked whole before the second is looked at.
    EXPECT_EQ(code(validate(replaced(replaced(twoServices, "service_id: mail", "service_id: web"), "ports: [993]",
                                     "ports: [0]"))),
              "invalid_ports");
}

// Both an empty list and one of 33 entries are refused by their count.
TEST(ProfilePackValidator, ChecksTheServiceCountBeforeAnyEntry) {
    std::string many = "services:\n";
    // The entries are plain numbers, which would give invalid_field_type if looked at. Getting the
    // count error shows that no entry was examined first.
    for (int i = 0; i < 33; ++i) many += "  - " + std::to_string(i) + "\n";
    const std::string head = examplePack.substr(0, examplePack.find("services:\n"));
    EXPECT_EQ(code(validate(head + many)), "invalid_service_count");
    EXPECT_EQ(code(validate(head + "services: []\n")), "invalid_service_count");
}

// The two spellings differ as bytes but are equal after Unicode composition, and the validator
// must treat them as one key. The document also lacks required fields and has an unknown one, so
// duplicates are reported before either.
TEST(ProfilePackValidator, CanonicallyEquivalentKeysAreDuplicates) {
    // "e" + combining acute and the precomposed letter are one key.
    const std::string doc = "{\"profile_id\": \"a\", \"caf\\u00e9\": 1, \"cafe\\u0301\": 2}";
    // The reader must accept this document; the clash is left for the validator to find.
    auto tree = ProfilePackSourceDecoder::decode(doc, ProfilePackSourceFormat::json);
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(code(ProfilePackValidator::validate(*tree, {})), "duplicate_field");
}

}  // namespace
}  // namespace vesk
