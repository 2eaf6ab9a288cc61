#pragma once

#include "dns-gate/logic/GateTime.hpp"

#include <compare>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::dnsgate {

// A name made reachable because an accepted answer's CNAME chain led to it from
// a permitted root name.
struct CNAMEFollowUpAuthorization {
    std::string policyIdentity;
    std::string rootName;
    std::string targetName;
    GateTime expiresAt;

    bool operator==(const CNAMEFollowUpAuthorization&) const = default;
};

// The live follow-up authorisations, and without time limit which roots have
// ever led to each target. An authorisation is live while its expiry is later
// than the time of the check.
class CNAMEFollowUpAuthorizationCache {
public:
    struct Key {
        std::string policyIdentity;
        std::string rootName;
        std::string targetName;

        auto operator<=>(const Key&) const = default;
        bool operator==(const Key&) const = default;
    };

    // Adds live authorisations; a key already stored with an expiry at least as late is left alone.
    void merge(const std::vector<CNAMEFollowUpAuthorization>& authorizations, GateTime now);
    // The one live authorisation of this target under this identity; absent when none or when
    // several roots authorise it. Removes the expired authorisations.
    std::optional<CNAMEFollowUpAuthorization> uniqueLiveAuthorization(std::string_view name, std::string_view policyIdentity,
                                                                      GateTime now);
    // The only root that has ever authorised this target; absent when none or several.
    std::optional<std::string> uniqueHistoricalRootName(std::string_view name) const;
    // Drops everything `rootName` has authorised (live and historical), then merges the new ones.
    void replaceAuthorizations(std::string_view rootName, const std::vector<CNAMEFollowUpAuthorization>& authorizations,
                               GateTime now);
    // Drops the authorisations whose expiry is not later than `now`; historical roots stay.
    void removeExpired(GateTime now);

    const std::map<Key, GateTime>& expiryByKey() const { return expiryByKey_; }
    const std::map<std::string, std::set<std::string>, std::less<>>& historicalRootsByTarget() const {
        return historicalRootsByTarget_;
    }

private:
    std::map<Key, GateTime> expiryByKey_;
    std::map<std::string, std::set<std::string>, std::less<>> historicalRootsByTarget_;
};

}  // namespace vesk::dnsgate
