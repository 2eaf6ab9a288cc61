#pragma once
// Turns the tree of an unsigned profile pack (from ProfilePackSourceDecoder)
// into a validated pack: its identity and metadata, the forensic profile it
// describes and its profile hash. The check is strict (exact key sets at
// every level, fixed bounds) and a refusal is exactly one code, that of the
// first rule broken in a fixed order.
//
// The profile hash is the stable hash of a canonical form of the pack, so it
// depends only on what the pack means: key order, the order of services,
// ports, host names and verification requirements, and the zone spelling of
// the creation time do not change it.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/policy/ForensicProfile.hpp"
#include "VeskCore/policy/PolicyValueTypes.hpp"
#include "VeskCore/policy/ProfilePackRawValue.hpp"

namespace vesk {

VESK_ENUM_RAW(ProfilePackValidationError,
              (expectedRootMapping, "expected_root_mapping"),
              (duplicateField, "duplicate_field"),
              (unknownField, "unknown_field"),
              (missingRequiredField, "missing_required_field"),
              (invalidFieldType, "invalid_field_type"),
              (invalidIdentifier, "invalid_identifier"),
              (reservedProfileIdentifier, "reserved_profile_identifier"),
              (invalidVersion, "invalid_version"),
              (invalidText, "invalid_text"),
              (invalidDefaultAction, "invalid_default_action"),
              (invalidServiceCount, "invalid_service_count"),
              (duplicateServiceIdentifier, "duplicate_service_identifier"),
              (invalidDirection, "invalid_direction"),
              (invalidProtocol, "invalid_protocol"),
              (invalidPorts, "invalid_ports"),
              (invalidHostname, "invalid_hostname"),
              (duplicateHostname, "duplicate_hostname"),
              (invalidResolverStrategy, "invalid_resolver_strategy"),
              (invalidTTLPolicy, "invalid_ttl_policy"),
              (invalidCNAMEPolicy, "invalid_cname_policy"),
              (invalidVerificationRequirements, "invalid_verification_requirements"),
              (invalidCreatedAt, "invalid_created_at"),
              (invalidRiskLevel, "invalid_risk_level"),
              (invalidProvenance, "invalid_provenance"),
              (unsupportedSchemaVersion, "unsupported_schema_version"),
              (profileHashMismatch, "profile_hash_mismatch"))

VESK_ENUM_RAW(ProfilePackRiskLevel, (low, "low"), (medium, "medium"), (high, "high"))
VESK_ENUM_RAW(ProfilePackProvenanceKind, (author, "author"), (source, "source"))

// Who wrote the pack, or where it comes from.
struct ProfilePackProvenance {
    ProfilePackProvenanceKind kind = ProfilePackProvenanceKind::author;
    std::string value;

    bool operator==(const ProfilePackProvenance&) const = default;
};
VESK_FIELDS(ProfilePackProvenance, kind, value)
VESK_DECLARE_CODER(ProfilePackProvenance)

struct ProfilePackValidationContext {
    std::set<std::string> builtInProfileIDs;  // identifiers a custom pack may not take
};

struct ValidatedProfilePack {
    std::int64_t schemaVersion = 1;
    std::string profileID;
    std::int64_t version = 1;
    std::string displayName;
    ProfilePackProvenance provenance;
    std::string createdAt;  // UTC, to the second: "2026-01-02T02:04:05Z"
    ProfilePackRiskLevel riskLevel = ProfilePackRiskLevel::low;
    ForensicProfile profile;  // services sorted by identifier
    std::string profileHash;

    bool operator==(const ValidatedProfilePack&) const = default;
};

// The canonical form of one service: every list sorted, enumerations as text.
// Its TTL and CNAME policies are coded exactly as the policy records are.
struct CanonicalService {
    std::string serviceID;
    std::string displayName;
    std::string direction;
    std::string networkProtocol;
    std::vector<std::int64_t> ports;
    std::vector<std::string> hostnames;
    std::string resolverStrategy;
    TTLPolicy ttlPolicy;
    CNAMEPolicy cnamePolicy;
    std::vector<std::string> verificationRequirements;
    std::string reason;

    bool operator==(const CanonicalService&) const = default;
};
VESK_FIELDS(CanonicalService, serviceID, displayName, direction, networkProtocol, ports, hostnames, resolverStrategy,
            ttlPolicy, cnamePolicy, verificationRequirements, reason)
VESK_DECLARE_CODER(CanonicalService)

// What the profile hash is taken over.
struct CanonicalProfilePack {
    static constexpr std::string_view separator = "vesk.profile-pack.canonical.v1";

    std::string domainSeparator{separator};
    std::int64_t schemaVersion = 1;
    std::string profileID;
    std::int64_t version = 1;
    std::string displayName;
    std::string defaultAction;
    ProfilePackProvenance provenance;
    std::string createdAt;
    ProfilePackRiskLevel riskLevel = ProfilePackRiskLevel::low;
    std::vector<CanonicalService> services;  // ascending by identifier

    bool operator==(const CanonicalProfilePack&) const = default;
};
VESK_FIELDS(CanonicalProfilePack, domainSeparator, schemaVersion, profileID, version, displayName, defaultAction,
            provenance, createdAt, riskLevel, services)
VESK_DECLARE_CODER(CanonicalProfilePack)

struct ProfilePackValidator {
    // An identifier that no custom pack may take, whatever the built-ins are.
    static constexpr std::string_view reservedProfileID = "first-forensic-profile";

    // The validated pack, or the code of the first rule the tree breaks.
    static Result<ValidatedProfilePack, ProfilePackValidationError> validate(const ProfilePackRawValue& tree,
                                                                             const ProfilePackValidationContext& context);
};

}  // namespace vesk
