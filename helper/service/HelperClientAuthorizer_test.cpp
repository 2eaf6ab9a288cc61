/*
 * Exercises the authorizer with information lists built in memory and a fake code checker that
 * answers by process id. One table varies the list and the checker's answer for the same user, the
 * other keeps both good and varies the user, its groups and the operator group. A separate test
 * reads the lists embedded in the helper and compares them with the text expected here.
 */
#include "helper/service/HelperClientAuthorizer.hpp"

#include <gtest/gtest.h>

#include "helper/service/EmbeddedPropertyLists.hpp"
#include "platform/codesign/testing/FakePeerCodeChecker.hpp"

namespace vesk {
namespace {

// Must match the embedded requirement character for character, since the first test compares the
// two as strings; a change to the requirement has to be made in both places.
const std::string shipped =
    "anchor apple generic and identifier \"com.tessaline.nodus.divezerava\" and certificate 1[field.1.2.840.113635.100.6.2.6] "
    "exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"K3V9RQ2WLM\"";

// With nullopt the SMAuthorizedClients key is left out altogether, which is a different case from
// a key holding an empty array.
PropertyList infoWith(std::optional<PropertyList> clients) {
    PropertyList::Dictionary dictionary;
    dictionary.entries.push_back({"CFBundleIdentifier", PropertyList(std::string("com.tessaline.nodus.helper"))});
    if (clients) dictionary.entries.push_back({"SMAuthorizedClients", *clients});
    return PropertyList(std::move(dictionary));
}

// Each value becomes one text element in the given order, and the order matters because the
// authorizer reads only the first as its requirement.
PropertyList strings(std::vector<std::string> values) {
    PropertyList::Array array;
    for (std::string& value : values) array.push_back(PropertyList(std::move(value)));
    return PropertyList(std::move(array));
}

// Ties the build's generated lists to the code: the requirement must be the first client entry,
// and the bundle identifier must equal the service manager's label.
TEST(HelperClientAuthorizer, EmbeddedListCarriesTheShippedRequirement) {
    const PropertyList& info = EmbeddedPropertyLists::informationList();
    // Stops the test here if the key is missing, because the next line dereferences the result of
    // the same lookup.
    ASSERT_NE(info.find("SMAuthorizedClients"), nullptr);
    EXPECT_EQ(*info.find("SMAuthorizedClients")->asArray()->front().asString(), shipped);
    EXPECT_EQ(*info.find("CFBundleIdentifier")->asString(), "com.tessaline.nodus.helper");
    auto launchd = PropertyList::readXML(EmbeddedPropertyLists::launchdListXML());
    ASSERT_TRUE(launchd.ok());
    EXPECT_EQ(*launchd->find("Label")->asString(), "com.tessaline.nodus.helper");
}

// A peer as the listener records it: connected from `pid` with the given
// ids and groups, its end of the connection known.
IpcPeer peerOf(pid_t pid, uid_t uid = 501, gid_t gid = 20, std::vector<gid_t> groups = {}) {
    IpcPeer peer;
    static_cast<IpcPeerCredentials&>(peer) = {pid, uid, gid};
    peer.groups = std::move(groups);
    // Any value will do here: the authorizer itself only tests that an inode is present, then
    // passes it to the checker, which is a fake in these tests.
    peer.peerSocketInode = 90210;
    return peer;
}

// Each refused row departs from the accepted first row in either the list or the process id, so
// its name says which check is meant to refuse it.
TEST(HelperClientAuthorizer, AcceptsOnlyAVerifiedBundleUnderAUsableRequirement) {
    const IpcPeerCredentials peer{4242, 501, 20};
    FakePeerCodeChecker checker;
    // Process 4242 passes with a bundle path ending in .app, 77 passes the code check but has a
    // path without that ending, and 99 fails the check. Process 1234 in the table is given no
    // answer at all.
    checker.answer(4242, VerifiedPeerCode{"/Applications/VESK Davurero.app", "/Applications/VESK Davurero.app/Contents/MacOS/x"});
    checker.answer(77, VerifiedPeerCode{"/opt/vesk/bin", "/opt/vesk/bin/x"});
    checker.answer(99, fail(PeerCodeError::identifierMismatch));

    struct Case {
        const char* name;
        PropertyList info;
        pid_t pid;
        bool accepted;
    };
    // The first row shows that a second text element is tolerated, while the row with a boolean in
    // second place shows that an element of another type refuses the whole list.
    const Case cases[] = {
        {"shipped requirement, verified bundle", infoWith(strings({shipped, "ignored second"})), 4242, true},
        {"no SMAuthorizedClients", infoWith(std::nullopt), 4242, false},
        {"empty SMAuthorizedClients", infoWith(strings({})), 4242, false},
        {"not an array", infoWith(PropertyList(shipped)), 4242, false},
        {"an element that is not text", infoWith(PropertyList(PropertyList::Array{PropertyList(shipped), PropertyList(true)})), 4242, false},
        {"build placeholder", infoWith(strings({"identifier \"__P18F_DIVEZERAVA_REQUIREMENT__\""})), 4242, false},
        {"requirement that does not parse", infoWith(strings({"identifier \"x\" or anchor apple"})), 4242, false},
        {"peer whose code does not satisfy it", infoWith(strings({shipped})), 99, false},
        {"peer not in an application bundle", infoWith(strings({shipped})), 77, false},
        {"unknown process", infoWith(strings({shipped})), 1234, false},
    };
    for (const Case& c : cases) {
        const auto result = HelperClientAuthorizer::authorizedDivezerava(c.info, peerOf(c.pid, peer.uid, peer.gid), checker);
        EXPECT_EQ(result.has_value(), c.accepted) << c.name;
        if (result) {
            // The last field is false because user 501 is not root and no operator group is
            // passed, even though the peer is accepted.
            EXPECT_EQ(result->divezerava, (AuthorizedDivezerava{"/Applications/VESK Davurero.app", 501, 20, false})) << c.name;
        }
    }
    // A connection whose end the kernel did not name cannot be tied to its process.
    IpcPeer untied = peerOf(4242);
    // Process 4242 was accepted above with the same requirement, so only the missing inode can
    // account for this refusal.
    untied.peerSocketInode.reset();
    EXPECT_FALSE(HelperClientAuthorizer::authorizedDivezerava(infoWith(strings({shipped})), untied, checker));
}

// With an operator group set, only root and its members are served, and
// they act on every session; without one, everyone is served and only root
// acts on sessions other users started.
TEST(HelperClientAuthorizer, AnOperatorGroupRestrictsWhoIsServed) {
    FakePeerCodeChecker checker;
    const PropertyList info = infoWith(strings({shipped}));
    struct Case {
        const char* name;
        IpcPeer peer;
        std::optional<gid_t> operatorGroup;
        bool accepted;
        bool mayActOnEverySession;
    };
    // User 501 with group 20 is served when no group is set and refused when it is 4000, as
    // neither 20 nor 24 matches. Root passes with 4000 set although it does not belong to that
    // group.
    const Case cases[] = {
        {"a user, no group set", peerOf(10, 501, 20), std::nullopt, true, false},
        {"root, no group set", peerOf(11, 0, 0), std::nullopt, true, true},
        {"a user outside the group", peerOf(12, 501, 20, {20, 24}), 4000, false, false},
        {"a user whose primary group it is", peerOf(13, 502, 4000), 4000, true, true},
        {"a user with it among the others", peerOf(14, 503, 20, {24, 4000}), 4000, true, true},
        {"root outside the group", peerOf(15, 0, 0, {0}), 4000, true, true},
    };
    for (const Case& c : cases) {
        // Every peer gets a passing code answer, so a refusal in this table can come only from the
        // group check.
        checker.answer(c.peer.pid, VerifiedPeerCode{"/Applications/VESK Davurero.app", "/x"});
        const auto result = HelperClientAuthorizer::authorizedDivezerava(info, c.peer, checker, c.operatorGroup);
        ASSERT_EQ(result.has_value(), c.accepted) << c.name;
        if (result) {
            EXPECT_EQ(result->divezerava.mayActOnEverySession, c.mayActOnEverySession) << c.name;
        }
    }
}

}  // namespace
}  // namespace vesk
