#pragma once
// The signed policy profile: what a controlled session lets the connected
// device reach, and which publisher key signed it. A profile file holds the
// canonical text of one document (SignedProfilePack.hpp); this is its model.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

// One named service and its ports (schema version 2 service-allowlist profiles).
struct ServiceAllowlistRule {
    std::string name;
    std::vector<std::int64_t> tcpPorts;
    std::vector<std::int64_t> udpPorts;

    // The initializer: removes repeated ports and sorts each list ascending.
    // Decoding keeps the lists exactly as the document gives them.
    static ServiceAllowlistRule make(std::string name, std::vector<std::int64_t> tcpPorts,
                                     std::vector<std::int64_t> udpPorts);
    // A web service: TCP ports 80 and 443, UDP port 443.
    static ServiceAllowlistRule webDefault(std::string name);

    bool operator==(const ServiceAllowlistRule&) const = default;
};
inline auto jsonFields(json::Tag<ServiceAllowlistRule>) {
    using R = ServiceAllowlistRule;
    return json::fields(json::field("name", &R::name), json::field("tcp_ports", &R::tcpPorts),
                        json::field("udp_ports", &R::udpPorts));
}
VESK_CHECK_ALL_FIELDS(ServiceAllowlistRule)
VESK_DECLARE_CODER(ServiceAllowlistRule)

struct SignedProfilePolicy {
    ProfileEffectMode mode = ProfileEffectMode::appleActivation;
    DNSRole dnsRole = DNSRole::enforcement;
    bool allowsAllIPv4 = false;
    std::vector<std::string> selectedCIDRs;      // held sorted
    std::vector<std::string> resolverAddresses;  // held sorted
    std::vector<std::string> domainSuffixes;     // held sorted
    std::vector<ServiceAllowlistRule> serviceRules;  // held sorted by name; schema version 2 only
    bool ipv6Blocked = true;

    // The initializer: sorts the three text lists and the rules by name.
    static SignedProfilePolicy make(ProfileEffectMode mode, DNSRole dnsRole, bool allowsAllIPv4,
                                    std::vector<std::string> selectedCIDRs, std::vector<std::string> resolverAddresses,
                                    std::vector<std::string> domainSuffixes,
                                    std::vector<ServiceAllowlistRule> serviceRules, bool ipv6Blocked);

    bool operator==(const SignedProfilePolicy&) const = default;
};
// Decoding sorts the lists as the initializer does; "service_rules" may be
// absent (or null) and then gives no rules. Encoding always writes it.
std::optional<std::string> jsonDidDecode(SignedProfilePolicy& policy);
inline auto jsonFields(json::Tag<SignedProfilePolicy>) {
    using R = SignedProfilePolicy;
    return json::fields(json::field("mode", &R::mode), json::field("dns_role", &R::dnsRole),
                        json::field("allows_all_ipv4", &R::allowsAllIPv4),
                        json::field("selected_cidrs", &R::selectedCIDRs),
                        json::field("resolver_addresses", &R::resolverAddresses),
                        json::field("domain_suffixes", &R::domainSuffixes),
                        json::field("service_rules", &R::serviceRules).orDefault({}),
                        json::field("ipv6_blocked", &R::ipv6Blocked));
}
VESK_CHECK_ALL_FIELDS(SignedProfilePolicy)
VESK_DECLARE_CODER(SignedProfilePolicy)

struct SignedProfileSigner {
    std::string keyID;      // names the publisher key in the trust manifest
    std::string publicKey;  // standard base64 of the 32-byte Ed25519 public key

    bool operator==(const SignedProfileSigner&) const = default;
};
inline auto jsonFields(json::Tag<SignedProfileSigner>) {
    using R = SignedProfileSigner;
    return json::fields(json::field("key_id", &R::keyID), json::field("public_key", &R::publicKey));
}
VESK_CHECK_ALL_FIELDS(SignedProfileSigner)
VESK_DECLARE_CODER(SignedProfileSigner)

struct SignedProfileDocument {
    std::int64_t schemaVersion = 1;
    std::string profileID;
    std::int64_t version = 0;
    std::string displayName;
    std::string expiresAt;  // RFC 3339 text, as written
    std::vector<std::string> requiredCapabilities;  // held sorted
    SignedProfilePolicy policy;
    SignedProfileSigner signer;
    std::string signature;  // standard base64 of the 64-byte Ed25519 signature

    // The initializer: sorts the required capabilities.
    static SignedProfileDocument make(std::int64_t schemaVersion, std::string profileID, std::int64_t version,
                                      std::string displayName, std::string expiresAt,
                                      std::vector<std::string> requiredCapabilities, SignedProfilePolicy policy,
                                      SignedProfileSigner signer, std::string signature);

    bool operator==(const SignedProfileDocument&) const = default;
};
// Decoding sorts the required capabilities as the initializer does.
std::optional<std::string> jsonDidDecode(SignedProfileDocument& document);
inline auto jsonFields(json::Tag<SignedProfileDocument>) {
    using R = SignedProfileDocument;
    return json::fields(json::field("schema_version", &R::schemaVersion), json::field("profile_id", &R::profileID),
                        json::field("version", &R::version), json::field("display_name", &R::displayName),
                        json::field("expires_at", &R::expiresAt),
                        json::field("required_capabilities", &R::requiredCapabilities),
                        json::field("policy", &R::policy), json::field("signer", &R::signer),
                        json::field("signature", &R::signature));
}
VESK_CHECK_ALL_FIELDS(SignedProfileDocument)
VESK_DECLARE_CODER(SignedProfileDocument)

}  // namespace vesk
