/*
 * Fixes how a NetworkSnapshot is written, read, compared and hashed. The tests start from one
 * filled sample, encode it, and either decode it straight back or edit the JSON first to see what
 * the decoder accepts or reports. Exact bytes matter because stable hashes are taken over the
 * encoded form. The comparisons cover the points where equality and hash could drift apart: map
 * order, list order, and an absent value against an empty one.
 */
#include "VeskCore/network-state/NetworkSnapshot.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/network-state/testing/JsonEdit.hpp"

namespace vesk {
namespace {

using Kind = json::DecodeError::Kind;
using testing::editedJSON;

// Fills the snapshot so that the encoding cases are all present: absent optionals, empty lists,
// maps with two entries, and nested lists of records. The expected JSON in the first test must
// change together with any value here.
NetworkSnapshot sampleSnapshot() {
    NetworkSnapshot s;
    s.davurero = {true, "sha256:pfconf", {"com.apple/*", "com.apple/vesk"}, {"vesk_allowed_v4"},
                  {{"com.apple/vesk", "VESK"}, {"amn", "AmneziaVPN"}}, "rules-1"};
    s.internetSharing = {false, "en0", std::nullopt, "nat", true, true, InternetSharingState::ControlSurface::veskUICLI,
                         "action-7"};
    s.interfaces.interfaces = {{"en0", "physical", true, {}}, {"bridge100", "bridge", false, {"en5", "en6"}}};
    // The default route has a gateway and the tunnel route has none, while the bridge list stays
    // empty, so one sample shows a present key, a missing key and [].
    s.routes = {"en0", {{"default", "192.0.2.1", "en0"}}, {{"10.8.0.0/24", std::nullopt, "utun3"}}, {}};
    s.dns = {{"system"}, {"192.0.2.53"}, {{"en0", {"192.0.2.53"}}, {"utun3", {}}}, {"example.test"}};
    s.ipv6 = {false, "automatic"};
    // Only the fourth flag, pacActive, is true, so a mix-up between it and another flag would show
    // in the written text.
    s.networkServices = {false, false, false, true, false, false};
    s.macLocalBaseline = {true, true, {"mDNSResponder"}};
    return s;
}

// The stable form sorts keys by name instead of keeping declaration order: pfEnabled is declared
// first in DavureroState but written last. The nullopt values, downstreamInterface and the tunnel
// route's gateway, leave no key behind.
TEST(NetworkSnapshot, WritesEveryFieldUnderItsNameAndRoundTripsInBothForms) {
    const NetworkSnapshot snapshot = sampleSnapshot();
    // Stored hashes of snapshots depend on these exact bytes.
    EXPECT_EQ(*json::encode(snapshot, json::stableForm),
              R"({"davurero":{"activeRulesHash":"rules-1","anchorOwnership":{"amn":"AmneziaVPN","com.apple/vesk":"VESK"},)"
              R"("loadedAnchors":["com.apple/*","com.apple/vesk"],"loadedTables":["vesk_allowed_v4"],)"
              R"("pfConfChecksum":"sha256:pfconf","pfEnabled":true},)"
              R"("dns":{"dnsServers":["192.0.2.53"],"resolverOrder":["system"],)"
              R"("scopedResolvers":{"en0":["192.0.2.53"],"utun3":[]},"searchDomains":["example.test"]},)"
              R"("interfaces":{"interfaces":[{"isUp":true,"kind":"physical","members":[],"name":"en0"},)"
              R"({"isUp":false,"kind":"bridge","members":["en5","en6"],"name":"bridge100"}]},)"
              R"("internetSharing":{"controlSurface":"vesk_ui_cli","enabled":false,"explicitOperatorActionID":"action-7",)"
              R"("operatorControlled":true,"sharingMode":"nat","upstreamInterface":"en0","veskGated":true},)"
              R"("ipv6":{"configurationMode":"automatic","enabled":false},)"
              R"("macLocalBaseline":{"externalSystemExceptions":["mDNSResponder"],"localIPCAllowed":true,"loopbackAllowed":true},)"
              R"("networkServices":{"captivePortalDetected":false,"httpProxyActive":false,"pacActive":true,)"
              R"("proxyActive":false,"socksActive":false,"vpnActive":false},)"
              R"("routes":{"bridgeRoutes":[],"defaultRouteInterface":"en0",)"
              R"("staticRoutes":[{"destination":"default","gateway":"192.0.2.1","interface":"en0"}],)"
              R"("utunRoutes":[{"destination":"10.8.0.0/24","interface":"utun3"}]}})");
    // The same form is passed to encode and decode, and both must give back an equal snapshot.
    for (const json::Form& form : {json::standardForm, json::stableForm}) {
        auto decoded = json::decode<NetworkSnapshot>(*json::encode(snapshot, form), form);
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        EXPECT_EQ(*decoded, snapshot);
    }
}

TEST(NetworkSnapshot, AFailedReadNamesItsKindAndKeyPath) {
    const std::string text = *json::encode(sampleSnapshot());
    // One edit to a valid document, with the error kind and the dotted key path that decoding must
    // then report.
    struct Case {
        std::vector<std::string> path;
        std::optional<json::Value> replacement;  // none: the key is removed
        Kind kind;
        std::string reportedPath;
    };
    // The kinds separate four faults: a required key that is gone is keyNotFound, null for a
    // required value is valueNotFound, a wrong JSON type is typeMismatch, and a string that is no
    // raw value of the enum is dataCorrupted. The control surface shows the last two rules side by
    // side, since an empty string is corrupted data but null is a missing value.
    const Case cases[] = {
        {{"macLocalBaseline"}, std::nullopt, Kind::keyNotFound, "macLocalBaseline"},
        {{"davurero"}, std::nullopt, Kind::keyNotFound, "davurero"},
        {{"routes", "staticRoutes"}, std::nullopt, Kind::keyNotFound, "routes.staticRoutes"},
        {{"davurero", "pfEnabled"}, json::Value(), Kind::valueNotFound, "davurero.pfEnabled"},
        {{"dns", "scopedResolvers"}, json::Value(), Kind::valueNotFound, "dns.scopedResolvers"},
        {{"davurero", "pfEnabled"}, json::Value("true"), Kind::typeMismatch, "davurero.pfEnabled"},
        {{"dns", "scopedResolvers"}, json::Value(json::Array{}), Kind::typeMismatch, "dns.scopedResolvers"},
        {{"internetSharing", "controlSurface"}, json::Value("VESK_UI_CLI"), Kind::dataCorrupted,
         "internetSharing.controlSurface"},
        {{"internetSharing", "controlSurface"}, json::Value(""), Kind::dataCorrupted, "internetSharing.controlSurface"},
        {{"internetSharing", "controlSurface"}, json::Value(), Kind::valueNotFound, "internetSharing.controlSurface"},
    };
    for (const Case& c : cases) {
        // Each case edits the untouched text, so a decode meets exactly one fault and the reported
        // path cannot come from an earlier case.
        auto decoded = json::decode<NetworkSnapshot>(editedJSON(text, c.path, c.replacement));
        ASSERT_FALSE(decoded.ok()) << c.reportedPath;
        EXPECT_EQ(decoded.error().kind, c.kind) << c.reportedPath;
        EXPECT_EQ(decoded.error().path, c.reportedPath);
    }
    // The number 1 is not taken as true. The path also carries the list index, so the first
    // interface's flag is reported as interfaces.interfaces[0].isUp.
    auto nestedList = json::decode<NetworkSnapshot>(
        editedJSON(text, {"interfaces"}, json::parse(R"({"interfaces":[{"name":"en0","kind":"x","isUp":1,"members":[]}]})").value()));
    ASSERT_FALSE(nestedList.ok());
    EXPECT_EQ(nestedList.error().kind, Kind::typeMismatch);
    EXPECT_EQ(nestedList.error().path, "interfaces.interfaces[0].isUp");
}

TEST(NetworkSnapshot, NullOptionalsReadAsAbsentAndUnknownKeysAreDropped) {
    std::string text = *json::encode(sampleSnapshot());
    // These three edits build on each other, so a single decode meets a null optional, an unknown
    // nested key and an unknown top-level key. The sample had "en0" here, which makes the nullopt
    // below the effect of the null.
    text = editedJSON(text, {"internetSharing", "upstreamInterface"}, json::Value());
    text = editedJSON(text, {"internetSharing", "notAField"}, json::Value(std::int64_t{7}));
    text = editedJSON(text, {"extra"}, json::Value("ignored"));
    auto decoded = json::decode<NetworkSnapshot>(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(decoded->internetSharing.upstreamInterface, std::nullopt);
    // Writing the decoded value again shows that neither the null nor the unknown keys were kept
    // anywhere.
    const std::string rewritten = *json::encode(*decoded);
    EXPECT_EQ(rewritten.find("upstreamInterface"), std::string::npos);
    EXPECT_EQ(rewritten.find("notAField"), std::string::npos);
    EXPECT_EQ(rewritten.find("extra"), std::string::npos);

    // In a default-built snapshot the containers are still written, as {} or [], while the
    // optionals vanish. No string in it contains the word null, so the plain text search is
    // enough.
    NetworkSnapshot empty;
    const std::string emptyText = *json::encode(empty, json::stableForm);
    EXPECT_NE(emptyText.find(R"("anchorOwnership":{})"), std::string::npos);
    EXPECT_NE(emptyText.find(R"("loadedAnchors":[])"), std::string::npos);
    EXPECT_NE(emptyText.find(R"("interfaces":{"interfaces":[]})"), std::string::npos);
    EXPECT_EQ(emptyText.find("null"), std::string::npos);
}

TEST(NetworkSnapshot, MapsCompareRegardlessOfOrderListsInOrderAndAbsentDiffersFromEmpty) {
    const std::string text = *json::encode(sampleSnapshot());
    // The same maps written in the other order read as the same snapshot.
    auto reordered = json::decode<NetworkSnapshot>(editedJSON(
        editedJSON(text, {"davurero", "anchorOwnership"}, json::parse(R"({"com.apple/vesk":"VESK","amn":"AmneziaVPN"})").value()),
        {"dns", "scopedResolvers"}, json::parse(R"({"utun3":[],"en0":["192.0.2.53"]})").value()));
    ASSERT_TRUE(reordered.ok()) << reordered.error().describe();
    EXPECT_EQ(*reordered, sampleSnapshot());
    // Equal snapshots must also hash alike, whatever key order the document they were read from
    // used.
    EXPECT_EQ(*StableHash::hash(*reordered), *StableHash::hash(sampleSnapshot()));

    NetworkSnapshot anchors = sampleSnapshot();
    std::swap(anchors.davurero.loadedAnchors[0], anchors.davurero.loadedAnchors[1]);
    NetworkSnapshot members = sampleSnapshot();
    std::swap(members.interfaces.interfaces[1].members[0], members.interfaces.interfaces[1].members[1]);
    NetworkSnapshot routes = sampleSnapshot();
    routes.routes.staticRoutes.push_back({"198.51.100.0/24", "192.0.2.1", "en0"});
    // Both snapshots now hold the same two static routes, one in swapped order. They are compared
    // with each other below because either would differ from the sample by length alone.
    std::swap(routes.routes.staticRoutes[0], routes.routes.staticRoutes[1]);
    NetworkSnapshot routesInOrder = sampleSnapshot();
    routesInOrder.routes.staticRoutes.push_back({"198.51.100.0/24", "192.0.2.1", "en0"});
    for (const NetworkSnapshot* other : {&anchors, &members}) EXPECT_NE(*other, sampleSnapshot());
    EXPECT_NE(routes, routesInOrder);

    // A missing gateway and an empty one are different values: the first writes no key, the second
    // writes "gateway":"". Their bytes differ, and so must their hashes.
    const RouteEntry noGateway{"default", std::nullopt, "en0"};
    const RouteEntry emptyGateway{"default", "", "en0"};
    EXPECT_NE(noGateway, emptyGateway);
    EXPECT_EQ(*json::encode(noGateway), R"({"destination":"default","interface":"en0"})");
    EXPECT_EQ(*json::encode(emptyGateway), R"({"destination":"default","gateway":"","interface":"en0"})");
    EXPECT_NE(*StableHash::hash(noGateway), *StableHash::hash(emptyGateway));
}

TEST(NetworkSnapshot, ControlSurfaceReadsOnlyItsExactValues) {
    EXPECT_EQ(enumFromRaw<InternetSharingState::ControlSurface>("vesk_ui_cli"),
              InternetSharingState::ControlSurface::veskUICLI);
    EXPECT_EQ(enumFromRaw<InternetSharingState::ControlSurface>("system_settings_external"),
              InternetSharingState::ControlSurface::systemSettingsExternal);
    EXPECT_EQ(enumFromRaw<InternetSharingState::ControlSurface>("unknown"), InternetSharingState::ControlSurface::unknown);
    // "veskUICLI" is the C++ case name and still finds nothing, because only the raw value
    // "vesk_ui_cli" is matched. Unmatched text gives nullopt and does not fall back to the unknown
    // case.
    for (const char* other : {"VESK_UI_CLI", "veskUICLI", "", "unknown "})
        EXPECT_EQ(enumFromRaw<InternetSharingState::ControlSurface>(other), std::nullopt) << other;
}

}  // namespace
}  // namespace vesk
