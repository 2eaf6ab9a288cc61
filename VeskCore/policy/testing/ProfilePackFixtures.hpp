#pragma once
// Test-only: the example profile pack (YAML) with its known profile hash, and
// validated packs made from it.

#include <cstdint>
#include <string>

#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"
#include "VeskCore/policy/ProfilePackValidator.hpp"

namespace vesk::testing {

// The example pack; every line is unique, so a case can rewrite one line.
inline const std::string examplePack = R"(profile_id: example-pack
version: 1
display_name: Example pack
default_action: deny
author: Lab Owner
created_at: "2026-01-02T03:04:05+01:00"
risk_level: low
services:
  - service_id: web
    display_name: Web
    direction: outbound
    protocol: tcp
    ports: [443, 80]
    hostnames: [b.example.com, a.example.com]
    resolver_strategy: strict
    ttl_policy: {max_ttl_seconds: 300, refresh_before_expiry_seconds: 30, allow_overlap_seconds: 60}
    cname_policy: {allow_cname_chain: true, max_depth: 4}
    verification_requirements: [restricted-dns-observation]
    reason: Needed for the test
)";
inline const std::string exampleHash = "ab35cecd52a74fe387982148a63108bb020138aaf22a90b368403d0bc6d4156f";

// A second service, to append under "services:".
inline const std::string mailService = R"(  - service_id: mail
    display_name: Mail
    direction: outbound
    protocol: udp
    ports: [993]
    hostnames: [imap.example.com]
    resolver_strategy: cdn-prewarm
    ttl_policy: {max_ttl_seconds: 86400, refresh_before_expiry_seconds: 0, allow_overlap_seconds: 86400}
    cname_policy: {allow_cname_chain: false, max_depth: 0}
    verification_requirements: [b-check, a-check]
    reason: Mail for the test
)";

// The example pack under another identifier and version, validated; with
// `fromSource` its provenance is a source instead of an author.
inline ValidatedProfilePack validatedPack(const std::string& profileID, std::int64_t version,
                                          const std::string& reason = "Needed for the test", bool fromSource = false) {
    std::string text = examplePack;
    auto swap = [&](const std::string& from, const std::string& to) { text.replace(text.find(from), from.size(), to); };
    swap("profile_id: example-pack", "profile_id: " + profileID);
    swap("version: 1", "version: " + std::to_string(version));
    swap("reason: Needed for the test", "reason: " + reason);
    if (fromSource) swap("author: Lab Owner", "source: Lab Owner");
    auto tree = ProfilePackSourceDecoder::decode(text, ProfilePackSourceFormat::yaml);
    return ProfilePackValidator::validate(tree.value(), {}).value();
}

}  // namespace vesk::testing
