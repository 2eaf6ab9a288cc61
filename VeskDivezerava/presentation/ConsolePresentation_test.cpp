// The console's texts, rules and roles, byte for byte, over hand-built states.

#include "VeskDivezerava/presentation/ConsolePresentation.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using L = OperatorSessionLifecycle;
using S = OperatorLifecycleState;
using Sharing = OperatorInternetSharingState;

// The defaults describe a Mac that meets the readiness rules for Start, so a test names just what
// departs from that. The arguments are positional: preflight(false) changes macReady alone, while
// a different route needs the sharing state and the candidates written out before it.
OperatorPreflightSnapshot preflight(bool macReady = true, Sharing sharing = Sharing::inactive,
                                    std::vector<std::string> candidates = {"en7"},
                                    std::optional<std::string> route = "en0", std::vector<std::string> reasons = {}) {
    // An empty route stays an empty optional here, which the Upstream card is expected to show as
    // "No default route reported".
    return OperatorPreflightSnapshot({.macReady = macReady, .defaultRouteInterface = route,
                                      .phoneInterfaceCandidates = std::move(candidates),
                                      .internetSharingState = sharing, .blockingReasons = std::move(reasons)});
}

// The lifecycle argument overrides one set in the fields, while the session ID and phone interface
// are filled in just when empty. A case can therefore pass its own ID or interface and keep it.
// The fields come by value, so the caller's copy is not changed.
OperatorSessionSnapshot snapshot(L lifecycle, OperatorSessionSnapshot::Fields fields = {}) {
    // The fill-in ID is the one activeState puts in the state, so the snapshot and the state name
    // the same session unless a case sets another.
    fields.sessionID = fields.sessionID.empty() ? "vesk-a" : fields.sessionID;
    fields.lifecycle = lifecycle;
    // The fill-in interface differs from the en7 that readyState selects. That lets a test tell
    // the session's interface from the picker's choice, as the connection strip test does.
    if (fields.phoneInterface.empty()) fields.phoneInterface = "en5";
    return OperatorSessionSnapshot(std::move(fields));
}

// Helper connected, Mac ready, en7 chosen: Start may be offered.
ConsoleState readyState() {
    // Tests change one or two fields of this state, so a new readiness rule for Start has to be
    // met here too, or the rows that expect Start to be enabled will fail.
    ConsoleState state;
    state.preflight = preflight();
    // A default-built state counts as still connecting. Without this line the lifecycle label
    // would read "Checking helper", whatever lifecycle is set below.
    state.isConnectingToHelper = false;
    // This is the one candidate that preflight() offers. An empty selection would block Start even
    // with everything else ready.
    state.selectedInterface = "en7";
    state.operatorLifecycle = S::ready;
    // The session header shows this message as its detail when no session is starting or active,
    // which is why several header cases expect "Ready.".
    state.operatorMessage = "Ready.";
    return state;
}

// Sets the three places that describe a running session: the snapshot, the session ID and the
// operator lifecycle. They are separate inputs to the presentation. For example, the sidebar's
// session text follows the snapshot, while its symbol follows the session ID.
ConsoleState activeState(std::size_t dnsEvents = 0) {
    ConsoleState state = readyState();
    OperatorSessionSnapshot::Fields fields;
    // The events are default-built, because the header's detail text needs just their number:
    // none, one and two give three different wordings.
    for (std::size_t i = 0; i < dnsEvents; ++i) fields.dnsActivityEvents.push_back(DNSActivityEvent{});
    state.sessionSnapshot = snapshot(L::active, fields);
    // Enables Stop and Emergency isolation and turns the sidebar's session symbol into a
    // checkmark; the snapshot alone does neither.
    state.sessionID = "vesk-a";
    state.operatorLifecycle = S::active;
    return state;
}

// Makes an imported profile that the rest of the console finds under "signed:" followed by the
// hash. Hash, mode, name and profile ID can vary; the version, DNS role and trust tier are fixed.
VerifiedSignedProfile imported(std::string hash, ProfileEffectMode mode, std::string name,
                               std::string profileID = "lab-profile") {
    VerifiedSignedProfile profile;
    profile.profileHash = std::move(hash);
    // The name is copied here because the next statement moves it away. Swapping the two would
    // leave the document with a moved-from string and the picker label without a dependable name.
    profile.document.displayName = name;
    // The effect carries its own copy of the display name. The picker label, the badge and the
    // alert title all need a name, so both places are given the same one.
    profile.effect = OperatorProfileEffect::make(std::move(profileID), 2, std::move(name), mode, DNSRole::enforcement,
                                                 false, {}, {}, {}, true, false, OperatorTrustTier::organization,
                                                 std::nullopt);
    return profile;
}

// The emergency isolation notice: absent with no isolation asked for; then
// that it was asked for, the helper's answer as the status line gives an
// outcome, and the session's record.
TEST(ConsoleOverview, TheEmergencyIsolationNoticeSaysWhatWasAskedAndHowItEnded) {
    using Record = OperatorSessionViewModel::EmergencyIsolationRecord;
    struct Case {
        const char* name;
        // The values run in this order: session ID, outcome code, the helper's message, the
        // recorded lifecycle if there is one, whether teardown was verified, and the session
        // record's own message.
        Record record;
        std::string text;
    };
    // An empty outcome reads as waiting, and UNREACHABLE is replaced by "No answer from the
    // helper" instead of being printed as a code. With no recorded lifecycle the whole session
    // record line is dropped. With an empty record message just the dash and its text are dropped,
    // as in the completed case.
    const std::vector<Case> cases{
        {"waiting", {"vesk-1", "", "", L::active, false, "Running"},
         "Emergency isolation was requested for session vesk-1.\nWaiting for the helper's answer.\n"
         "Session record: active, teardown not verified \u2014 Running"},
        {"completed", {"vesk-1", "COMPLETED", "Isolated.", L::stopped, true, ""},
         "Emergency isolation was requested for session vesk-1.\nCOMPLETED: Isolated.\nSession record: stopped, teardown verified"},
        {"failed", {"vesk-1", "FAILED", "Teardown unverified.", L::manualRecoveryRequired, false, "Recover"},
         "Emergency isolation was requested for session vesk-1.\nFAILED: Teardown unverified.\n"
         "Session record: manual recovery required, teardown not verified \u2014 Recover"},
        {"unanswered, no record", {"vesk-1", "UNREACHABLE", "The privileged helper could not be reached.", std::nullopt, false, ""},
         "Emergency isolation was requested for session vesk-1.\nNo answer from the helper: The privileged helper could not be reached."},
    };
    // One state serves all the cases, since each case overwrites the whole record and nothing is
    // carried over.
    ConsoleState state;
    // A default state holds no isolation record, so the notice is absent and not an empty box.
    EXPECT_FALSE(emergencyIsolationNotice(state));
    for (const Case& c : cases) {
        state.emergencyIsolation = c.record;
        const auto notice = emergencyIsolationNotice(state);
        // Must stop the test on failure, because the next lines read through the optional.
        ASSERT_TRUE(notice) << c.name;
        EXPECT_EQ(notice->text, c.text) << c.name;
        // The heading keeps its red warning look for each outcome, even a completed isolation with
        // verified teardown; just the text below it changes.
        EXPECT_EQ(notice->heading, (LabelView{"Emergency isolation", "exclamationmark.octagon.fill", ColorRole::redText}));
    }
}

// The session text, its symbol and the helper text are decided separately. A recovery marker wins
// over the snapshot for the text, yet the symbol still follows the session ID. So a marker over an
// active session reads "Previous session needs recovery" beside a checkmark.
TEST(ConsoleSidebar, SessionAndHelperRowsTakeTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        // The function receives a ready state and may change a field or replace the state
        // entirely, as the rows that start from ConsoleState{} do.
        std::function<void(ConsoleState&)> set;
        std::string session, sessionSymbol, helper;
    };
    // Two rows differ just in the connecting flag. The one that leaves it on still expects the
    // failure text, which proves that a failure message is tested before the flag. The starting,
    // awaiting lease and stopping rows share "Session active", while stopped, failed and manual
    // recovery have a wording for ended sessions.
    const Case cases[] = {
        {"before the first reply", [](ConsoleState& s) { s = ConsoleState{}; }, "No active session", "circle",
         "Connecting to privileged helper\u2026"},
        {"failure without preflight", [](ConsoleState& s) { s = ConsoleState{}; s.isConnectingToHelper = false;
                                          s.helperConnectionFailureMessage = "gone"; },
         "No active session", "circle", "Helper not installed/reachable"},
        {"failure wins over connecting", [](ConsoleState& s) { s = ConsoleState{}; s.helperConnectionFailureMessage = "x"; },
         "No active session", "circle", "Helper not installed/reachable"},
        {"ready", [](ConsoleState&) {}, "No active session", "circle", "Helper connected"},
        {"marker over an active snapshot", [](ConsoleState& s) { s = activeState(); s.unresolvedSessionMarker = UnresolvedSessionMarker{"vesk-0", "d"}; },
         "Previous session needs recovery", "checkmark.circle.fill", "Helper connected"},
        {"starting", [](ConsoleState& s) { s.sessionSnapshot = snapshot(L::starting); }, "Session active", "circle", "Helper connected"},
        {"awaiting lease", [](ConsoleState& s) { s.sessionSnapshot = snapshot(L::awaitingLease); }, "Session active", "circle", "Helper connected"},
        {"stopping", [](ConsoleState& s) { s.sessionSnapshot = snapshot(L::stopping); s.sessionID = "vesk-a"; },
         "Session active", "checkmark.circle.fill", "Helper connected"},
        {"stopped", [](ConsoleState& s) { s.sessionSnapshot = snapshot(L::stopped); }, "Last session stopped", "circle", "Helper connected"},
        {"failed", [](ConsoleState& s) { s.sessionSnapshot = snapshot(L::failed); }, "Session needs attention", "circle", "Helper connected"},
        {"manual recovery", [](ConsoleState& s) { s.sessionSnapshot = snapshot(L::manualRecoveryRequired); },
         "Session needs attention", "circle", "Helper connected"},
    };
    for (const auto& c : cases) {
        // A fresh state for each row keeps one row's changes from reaching the next.
        ConsoleState state = readyState();
        c.set(state);
        const auto view = sidebar(state);
        EXPECT_EQ(view.sessionRow.text, c.session) << c.name;
        EXPECT_EQ(view.sessionRow.symbol, c.sessionSymbol) << c.name;
        EXPECT_EQ(view.helperRow.text, c.helper) << c.name;
        // The helper's symbol does not vary with its condition, so the text is what tells a
        // connected helper from an unreachable one.
        EXPECT_EQ(view.helperRow.symbol, "lock.shield") << c.name;
        EXPECT_EQ(view.windowTitle, "VESK Davurero");
    }
}

// Apart from the ready row, each row without a session breaks one rule and leaves the rest of the
// ready state alone, so a failure points at that rule. Stop follows other rules: it needs a
// session ID and no work in progress, and a failed session can still be stopped.
TEST(ConsoleSidebar, StartNeedsEveryReadinessRuleAndTheButtonsFollowIsWorking) {
    struct Case {
        const char* name;
        std::function<void(ConsoleState&)> set;
        bool start, stop;
    };
    // An unknown sharing state blocks Start just as an active one does; of the three states tried,
    // inactive alone lets it through. An empty string stands for no interface selected. The last
    // two rows show that isWorking disables the buttons with or without a session.
    const Case cases[] = {
        {"ready", [](ConsoleState&) {}, true, false},
        {"no preflight", [](ConsoleState& s) { s.preflight.reset(); }, false, false},
        {"Mac not ready", [](ConsoleState& s) { s.preflight = preflight(false); }, false, false},
        {"sharing active", [](ConsoleState& s) { s.preflight = preflight(true, Sharing::active); }, false, false},
        {"sharing unknown", [](ConsoleState& s) { s.preflight = preflight(true, Sharing::unknown); }, false, false},
        {"no interface", [](ConsoleState& s) { s.selectedInterface = ""; }, false, false},
        {"session present, even failed", [](ConsoleState& s) { s.sessionID = "vesk-a"; s.sessionSnapshot = snapshot(L::failed); }, false, true},
        {"manual recovery", [](ConsoleState& s) { s.needsManualRecovery = true; }, false, false},
        {"profile not launchable", [](ConsoleState& s) { s.profileLaunchSupported = false; }, false, false},
        {"working", [](ConsoleState& s) { s.isWorking = true; }, false, false},
        {"working with a session", [](ConsoleState& s) { s.isWorking = true; s.sessionID = "vesk-a"; }, false, false},
    };
    for (const auto& c : cases) {
        ConsoleState state = readyState();
        c.set(state);
        const auto controls = sidebar(state).sessionControls;
        // The checks below index three buttons, so a wrong count has to end the test here.
        ASSERT_EQ(controls.size(), 3u);
        // An unavailable button stays in the list with its enabled flag off, so the positions of
        // the three controls do not shift between states.
        EXPECT_EQ(controls[0], (ButtonView{"Start session", c.start, ColorRole::primary, ConsoleIntent::raiseStart, "", ""})) << c.name;
        EXPECT_EQ(controls[1], (ButtonView{"Stop session", c.stop, ColorRole::primary, ConsoleIntent::raiseStop, "", ""})) << c.name;
        // Emergency isolation is expected to share Stop's condition, so this reads c.stop and the
        // table has no third flag. Giving it a rule of its own would need a new column.
        EXPECT_EQ(controls[2], (ButtonView{"Emergency isolation", c.stop, ColorRole::red, ConsoleIntent::emergencyIsolation, "", ""})) << c.name;
    }
    // startAvailable itself ignores isWorking.
    ConsoleState working = readyState();
    // The "working" row above expects a disabled Start button for this same state. The button
    // therefore adds the isWorking condition itself, and other code that relies on startAvailable
    // alone has to do likewise.
    working.isWorking = true;
    EXPECT_TRUE(startAvailable(working));
}

TEST(ConsoleSidebar, ProfileAndInterfacePickersAndTheDiagnosticsSection) {
    ConsoleState state = readyState();
    // The name contains markup to prove that an imported label reaches the picker as written,
    // neither escaped nor interpreted.
    state.importedProfiles = {imported("abc", ProfileEffectMode::serviceAllowlist, "<b>x</b>")};
    // With no candidates the interface picker is expected to hold one placeholder choice and not
    // be empty. Its value is the empty string, the same value that counts as no selection for
    // Start.
    state.preflight = preflight(true, Sharing::inactive, {});
    auto view = sidebar(state);
    // The three built-in profiles come first in a fixed order and the imports follow. The first
    // value of each pair is the ID stored as the selected profile, and profileEffect looks imports
    // up by the same "signed:" form.
    EXPECT_EQ(view.profilePicker.choices,
              (std::vector<PickerChoice>{{"first-forensic-profile", "Apple Activation \u2014 strict"},
                                         {"full-internet-ipv4", "No Restriction Internet Access"},
                                         {"local-network-rfc1918", "Local Network (RFC 1918) \u2014 private IPv4"},
                                         {"signed:abc", "<b>x</b> \u2014 imported"}}));
    EXPECT_EQ(view.interfacePicker.choices, (std::vector<PickerChoice>{{"", "No device interface"}}));
    EXPECT_TRUE(view.profilePicker.enabled);
    // The whole diagnostics section is absent until the persistent session log is enabled, so this
    // checks the optional and not a disabled button.
    EXPECT_FALSE(view.diagnostics);

    state.persistentSessionLogEnabled = true;
    state.isWorking = true;  // locks the pickers; the diagnostics stay as they are
    view = sidebar(state);
    EXPECT_FALSE(view.profilePicker.enabled);
    EXPECT_FALSE(view.interfacePicker.enabled);
    // The section is read through the optional just below, so its absence must stop the test.
    ASSERT_TRUE(view.diagnostics);
    EXPECT_EQ((*view.diagnostics)[0], (ButtonView{"Persistent session log\u2026", true, ColorRole::primary, ConsoleIntent::showSessionLog, "", ""}));
    // Clear is disabled because the log text is still empty. The button above it stays enabled, so
    // the log can be opened even when there is nothing in it.
    EXPECT_EQ((*view.diagnostics)[1], (ButtonView{"Clear session log\u2026", false, ColorRole::red, ConsoleIntent::raiseClearSessionLog, "", ""}));
    // isWorking is still set at this point. The log text alone therefore enables Clear, and the
    // lock that holds the pickers does not reach this section.
    state.sessionLogText = "line\n";
    EXPECT_TRUE((*sidebar(state).diagnostics)[1].enabled);

    // The flag brings up a warning that names no profile, since the state of the retained copy is
    // unknown.
    state.quarantinedLocalProfileRecoveryRequired = true;
    EXPECT_EQ(sidebar(state).reconciliationWarning->text,
              "Deletion was interrupted. The retained-copy state is unknown; it cannot be reviewed or launched. "
              "Re-import only after resolving the quarantine folder.");
}

// A label is the interface name followed by what is known of the device that owns it. A product
// type is split before its number, so iPhone15,2 becomes "iPhone 15,2". A serial longer than four
// characters is cut to its last four behind an ellipsis, so F2LX7Q2X becomes "…7Q2X".
TEST(ConsoleSidebar, InterfaceLabelsNameTheOwningDevice) {
    const OperatorUSBDeviceIdentity phone({.productName = "iPhone", .networkInterfaces = {"en7"},
                                           .productType = "iPhone15,2", .hardwareSerialNumber = "F2LX7Q2X"});
    // This device has no product type, so its product name stands in, with the outer spaces
    // trimmed. Its serial has three characters and is shown whole, without an ellipsis.
    const OperatorUSBDeviceIdentity named({.productName = " Lab iPad ", .networkInterfaces = {"en9"},
                                           .hardwareSerialNumber = "Q2X"});
    // With no interfaces and no descriptive fields, this device adds nothing to a label, not even
    // a separator.
    const OperatorUSBDeviceIdentity bare;
    struct Case {
        std::vector<OperatorUSBDeviceIdentity> devices;
        std::optional<OperatorUSBDeviceIdentity> fallback;
        std::string name, label;
    };
    // The owner is found by interface and not by position: in the first row the phone is second in
    // the list and is still chosen for en7. The fallback helps just when it lists no interfaces of
    // its own. So the iPadPro row gets a device name for en3, while the phone, which lists en7, is
    // not used for en3.
    const Case cases[] = {
        {{named, phone}, std::nullopt, "en7", "en7 \u00B7 iPhone 15,2 \u00B7 \u20267Q2X"},
        {{named}, std::nullopt, "en9", "en9 \u00B7 Lab iPad \u00B7 Q2X"},
        {{}, std::nullopt, "en3", "en3"},
        {{named}, phone, "en3", "en3"},  // the fallback owns other interfaces
        {{}, bare, "en3", "en3"},        // a fallback with no interfaces and nothing to show
        {{}, OperatorUSBDeviceIdentity({.productType = "iPadPro"}), "en3", "en3 \u00B7 iPadPro"},
    };
    for (const auto& c : cases) {
        // The list goes into connectedDevices and the fallback into connectedDevice; the two names
        // differ by one letter, and swapping them would change which rule is tested.
        const OperatorPreflightSnapshot snapshot({.macReady = true, .phoneInterfaceCandidates = {c.name},
                                                  .connectedDevice = c.fallback, .connectedDevices = c.devices});
        EXPECT_EQ(interfaceLabel(snapshot, c.name), c.label);
    }
}

// Goes through the three revalidation outcomes for a retained profile: review only, blocked and
// incomplete. The first two have a review to show and offer deletion. The last has none, so it
// offers neither a preview nor a delete button.
TEST(ConsoleSidebar, ReviewRowsShowEachCaseLineByLine) {
    QuarantinedLocalProfileReview review;
    review.profileID = "lab";
    // A five-digit version shows that numbers are written without a grouping mark: the expected
    // text is "v12345", not "v12,345".
    review.version = 12345;
    review.contentHash = "c0ffee";
    review.signerKeyID = "key-1";
    review.signerFingerprint = "f1f1";
    review.declaredEffect.displayName = "Lab <i>net</i>";
    review.trustManifestSHA256 = "m3m3";
    // The stored manifest version is 3 and the calls below pass 4 as the current one. Using
    // different numbers proves that the line does not show one of them twice.
    review.trustManifestVersion = 3;
    const std::string manifest = "Stored manifest v3 m3m3 \u00B7 current manifest v4";
    const std::string identity = "Profile lab v12345 \u00B7 signer key-1";

    // The content hash is given twice, once as the row's own and once inside the review. The
    // incomplete outcome further down has just the first to work with.
    auto row = quarantineReviewRow({"c0ffee", QuarantinedLocalProfileRevalidation::reviewOnly(review)}, 4);
    EXPECT_EQ(row.heading, (LabelView{"Quarantined \u2014 review only \u2014 cannot start", "lock.shield", ColorRole::orangeText}));
    // The lists are still empty here. The declared line keeps its labels and separators around the
    // empty values, which explains the doubled spaces in the expected text. IPv6 reads as blocked
    // because that is the default of the declared effect.
    EXPECT_EQ(row.lines, (std::vector<std::string>{"Declared preview only; it is not authorized policy.", identity,
                                                   "Fingerprint f1f1", "Content c0ffee", manifest,
                                                   "Declared effect: Lab <i>net</i>",
                                                   "Declared:  | DNS  | suffixes  | IPv6 blocked yes"}));
    // The button is optional, as the incomplete case shows, so it has to be present before its
    // fields are read.
    ASSERT_TRUE(row.deleteButton);
    EXPECT_EQ(row.deleteButton->title, "Delete retained copy");
    EXPECT_TRUE(row.deleteButton->enabled);
    // The argument carries the content hash, which tells the receiver of the intent which retained
    // copy is meant.
    EXPECT_EQ(row.deleteButton->argument, "c0ffee");

    // Two CIDRs and two suffixes show that lists are joined with a comma and a space, and the
    // single resolver shows that nothing trails after one item.
    review.declaredEffect.selectedCIDRs = {"10.0.0.0/8", "192.168.4.0/24"};
    review.declaredEffect.resolverAddresses = {"10.0.0.53"};
    review.declaredEffect.domainSuffixes = {"lab.example", "corp.example"};
    // Turned off so that the "no" wording is tested as well; the earlier row covered "yes" through
    // the default.
    review.declaredEffect.ipv6Blocked = false;
    row = quarantineReviewRow({"c0ffee", QuarantinedLocalProfileRevalidation::reviewOnly(review)}, 4);
    // Just the last line is compared, because the other lines do not depend on the fields changed
    // above.
    EXPECT_EQ(row.lines.back(),
              "Declared: 10.0.0.0/8, 192.168.4.0/24 | DNS 10.0.0.53 | suffixes lab.example, corp.example | IPv6 blocked no");

    // The blocked row opens with the reason for the rejection and puts the whole declared effect
    // on one line. That line leaves out the IPv6 setting, although the review still carries it
    // from the step above.
    row = quarantineReviewRow(
        {"c0ffee", QuarantinedLocalProfileRevalidation::blocked(review, OperatorProfileImportRejection::expiredProfile)}, 4);
    EXPECT_EQ(row.lines, (std::vector<std::string>{
                             "Blocked by current manifest: Import rejected: the profile has expired.", identity,
                             "Fingerprint f1f1", "Content c0ffee", manifest,
                             "Declared effect: Lab <i>net</i> \u00B7 CIDRs 10.0.0.0/8, 192.168.4.0/24 \u00B7 DNS "
                             "10.0.0.53 \u00B7 suffixes lab.example, corp.example"}));
    // A blocked profile cannot start, but its retained copy can still be deleted.
    EXPECT_TRUE(row.deleteButton);

    // There is no review here, so the row's ID and content line can come just from the hash passed
    // beside the outcome.
    row = quarantineReviewRow({"dead", QuarantinedLocalProfileRevalidation::incomplete()}, 4);
    EXPECT_EQ(row.id, "dead");
    EXPECT_EQ(row.lines, (std::vector<std::string>{"Reconciliation only \u2014 cannot start, review, or delete normally.",
                                                   "Content dead"}));
    // The absent button matches the row's own wording that the copy cannot be deleted normally.
    EXPECT_FALSE(row.deleteButton);
}

// Checks how a profile ID turns into an effect, then how the effect's mode sets label, colour and
// chip text, and finally the badge that combines them.
TEST(ConsoleOverview, ProfileEffectAndTheModeTable) {
    const std::vector<VerifiedSignedProfile> profiles{imported("h1", ProfileEffectMode::serviceAllowlist, "Services")};
    // The key is "signed:" plus the profile hash given to imported(), not the profile ID, which is
    // lab-profile for this entry.
    EXPECT_EQ(profileEffect("signed:h1", profiles).displayName, "Services");
    EXPECT_EQ(profileEffect("full-internet-ipv4", profiles), OperatorProfileEffect::fullInternetIPv4());
    EXPECT_EQ(profileEffect("local-network-rfc1918", profiles), OperatorProfileEffect::localNetworkRFC1918());
    EXPECT_EQ(profileEffect("first-forensic-profile", profiles), OperatorProfileEffect::appleActivation());
    // An ID whose import is gone falls back to Apple Activation, the strict mode, so a stale
    // selection does not end up with a wider policy.
    EXPECT_EQ(profileEffect("signed:gone", profiles), OperatorProfileEffect::appleActivation());

    struct Mode {
        ProfileEffectMode mode;
        std::string label;
        ColorRole color, chipText;
    };
    // Amber is paired with black chip text while the other three colours take white. A new mode
    // needs a label, a colour and a readable text colour together.
    for (const auto& m : {Mode{ProfileEffectMode::appleActivation, "STRICT", ColorRole::green, ColorRole::white},
                          Mode{ProfileEffectMode::fullInternetIPv4, "UNRESTRICTED", ColorRole::orange, ColorRole::white},
                          Mode{ProfileEffectMode::localSelectedNetworks, "LOCAL ONLY", ColorRole::amber, ColorRole::black},
                          Mode{ProfileEffectMode::serviceAllowlist, "SERVICE ONLY", ColorRole::blue, ColorRole::white}}) {
        EXPECT_EQ(modeLabel(m.mode), m.label);
        EXPECT_EQ(modeColor(m.mode), m.color);
        EXPECT_EQ(modeChipTextColor(m.mode), m.chipText);
    }
    // The comparison is exact, so colorOf has to return these very constants and not values
    // computed with rounding.
    EXPECT_EQ(colorOf(ColorRole::amber), (Rgb{0.72, 0.5, 0.02}));

    ConsoleState state = readyState();
    // Selects a profile that is not in the import list, so the badge must show the fallback's
    // name, mode and colour together, not the missing ID.
    state.profileID = "signed:gone";
    const auto badge = overviewWorkspace(state, false).selectedProfileBadge;
    EXPECT_EQ(badge.displayName, "Apple Activation");
    EXPECT_EQ(badge.modeLabel, "STRICT");
    // The green comes from the strict mode of the fallback effect, so the colour and the mode
    // label cannot disagree.
    EXPECT_EQ(badge.nextSession, (LabelView{"NEXT SESSION", "slider.horizontal.3", ColorRole::green}));
    EXPECT_EQ(badge.accessibilityLabel, "Next session policy: Apple Activation, STRICT");
}

// The title, badge and detail follow one order of rules and the background tint another. A start
// in progress wins the first three, while an active snapshot wins the tint. The row that sets both
// expects "IN PROGRESS" in blue on a green background.
TEST(ConsoleOverview, SessionHeaderBadgeAndTintFollowTheirOwnOrders) {
    using P = ConsoleState::SessionProfilePresentation;
    struct Case {
        const char* name;
        std::function<void(ConsoleState&)> set;
        std::string title;
        std::optional<BadgeView> badge;
        std::string detail;
        double padding;
        Tint tint;
    };
    // Also serves as the marker for the spinner check in the loop, besides being the expected
    // badge of three rows.
    const BadgeView progress{"IN PROGRESS", "hourglass.circle.fill", ColorRole::blue};
    const BadgeView activeGreen{"ACTIVE", "arrow.left.arrow.right.circle.fill", ColorRole::green};
    // The starting flag and an awaitingLease snapshot lead to the same header, so either is
    // enough. An active session takes its colour from the retained session profile when there is
    // one and otherwise from the current selection. Stopping and manual recovery show the plain
    // header, with no badge, padding or tint. The detail uses the singular for one DNS event and
    // the plural for two.
    const Case cases[] = {
        {"plain", [](ConsoleState&) {}, "Controlled USB session", std::nullopt, "Ready.", 0, {}},
        {"starting flag", [](ConsoleState& s) { s.isStartingControlledSession = true; }, "Starting controlled session",
         progress, "Starting controlled session\u2026", 16, {ColorRole::blue, 0.1}},
        {"awaiting lease", [](ConsoleState& s) { s.sessionSnapshot = snapshot(L::awaitingLease); },
         "Starting controlled session", progress, "Starting controlled session\u2026", 16, {ColorRole::blue, 0.1}},
        {"flag over an active snapshot: active wins the tint only",
         [](ConsoleState& s) { s = activeState(); s.isStartingControlledSession = true; }, "Starting controlled session",
         progress, "Starting controlled session\u2026", 16, {ColorRole::green, 0.1}},
        {"active, no DNS", [](ConsoleState& s) { s = activeState(0); }, "Controlled USB session", activeGreen,
         "Controlled path active \u00B7 waiting for observed DNS activity", 16, {ColorRole::green, 0.1}},
        {"active, one event", [](ConsoleState& s) { s = activeState(1); }, "Controlled USB session", activeGreen,
         "Controlled path active \u00B7 1 DNS event observed", 16, {ColorRole::green, 0.1}},
        {"active, two events", [](ConsoleState& s) { s = activeState(2); }, "Controlled USB session", activeGreen,
         "Controlled path active \u00B7 2 DNS events observed", 16, {ColorRole::green, 0.1}},
        {"active under a retained local profile",
         [](ConsoleState& s) { s = activeState(); s.retainedSessionProfilePresentation = P{"vesk-a", OperatorProfileEffect::localNetworkRFC1918(), "B", std::nullopt}; },
         "Controlled USB session", BadgeView{"ACTIVE", "arrow.left.arrow.right.circle.fill", ColorRole::amber},
         "Controlled path active \u00B7 waiting for observed DNS activity", 16, {ColorRole::amber, 0.1}},
        {"active with the selection's colour", [](ConsoleState& s) { s = activeState(); s.profileID = "full-internet-ipv4"; },
         "Controlled USB session", BadgeView{"ACTIVE", "arrow.left.arrow.right.circle.fill", ColorRole::orange},
         "Controlled path active \u00B7 waiting for observed DNS activity", 16, {ColorRole::orange, 0.1}},
        {"stopping", [](ConsoleState& s) { s.sessionSnapshot = snapshot(L::stopping); }, "Controlled USB session", std::nullopt, "Ready.", 0, {}},
        {"manual recovery", [](ConsoleState& s) { s.sessionSnapshot = snapshot(L::manualRecoveryRequired); },
         "Controlled USB session", std::nullopt, "Ready.", 0, {}},
    };
    for (const auto& c : cases) {
        ConsoleState state = readyState();
        c.set(state);
        const auto header = overviewWorkspace(state, false).header;
        EXPECT_EQ(header.title, c.title) << c.name;
        // Both sides are optional, so this also proves that the plain rows have no badge at all.
        EXPECT_EQ(header.badge, c.badge) << c.name;
        // An empty optional does not equal the progress badge, so rows without a badge expect no
        // spinner, and neither do the active ones.
        EXPECT_EQ(header.spinner, c.badge == progress) << c.name;
        EXPECT_EQ(header.detail, c.detail) << c.name;
        EXPECT_EQ(header.padding, c.padding) << c.name;
        EXPECT_EQ(header.tint, c.tint) << c.name;
    }
}

// Follows the unavailable card through three situations: a helper that cannot be installed from
// here, an incompatible one that can be updated, and work in progress. It ends with a reachable
// helper, where the same reason moves to another place in the window.
TEST(ConsoleOverview, HelperUnavailableCardAndInstallationNote) {
    ConsoleState state = ConsoleState{};
    state.isConnectingToHelper = false;
    // The state has no preflight, yet no card appears. The card waits for a failure message;
    // missing data alone is not treated as a failure.
    EXPECT_FALSE(overviewWorkspace(state, false).helperUnavailableCard);

    state.helperConnectionFailureMessage = "no socket";
    // The pair holds whether installation is possible and the reason when it is not. The reason is
    // expected on the card's button, which is disabled by the first value.
    state.helperInstallationReadiness = {false, "Run VESK Davurero from its application bundle."};
    auto view = overviewWorkspace(state, false);
    ASSERT_TRUE(view.helperUnavailableCard);
    EXPECT_EQ(view.helperUnavailableCard->title.text, "Helper is not installed or not reachable");
    EXPECT_EQ(view.helperUnavailableCard->title.symbol, "lock.trianglebadge.exclamationmark.fill");
    EXPECT_EQ(view.helperUnavailableCard->body,
              "VESK cannot verify iPhone, DNS, PF, routing, or session state until the privileged helper responds. No "
              "operational facts are shown from stale data.");
    EXPECT_EQ(view.helperUnavailableCard->button,
              (ButtonView{"Install helper", false, ColorRole::primary, ConsoleIntent::installHelper, "",
                          "Run VESK Davurero from its application bundle."}));
    // The message is orange while installation is blocked and turns to the secondary colour once
    // it is possible, as checked further down.
    EXPECT_EQ(view.helperUnavailableCard->messageColor, ColorRole::orange);
    EXPECT_FALSE(view.readinessRows.installationNote);  // not while the failure message is set

    // A compatibility message replaces the general body text and changes the button from Install
    // to Update. The failure message stays set, which is what keeps the card on screen.
    state.helperCompatibilityMessage = "Installed helper is incompatible.";
    // The default value allows installation, so the button becomes enabled and the blocking reason
    // is gone.
    state.helperInstallationReadiness = {};
    view = overviewWorkspace(state, false);
    EXPECT_EQ(view.helperUnavailableCard->body, "Installed helper is incompatible.");
    EXPECT_EQ(view.helperUnavailableCard->button.title, "Update helper");
    EXPECT_TRUE(view.helperUnavailableCard->button.enabled);
    EXPECT_EQ(view.helperUnavailableCard->messageColor, ColorRole::secondary);
    state.isWorking = true;
    // Being installable is not enough: work in progress disables the button too, so a second
    // installation cannot be asked for meanwhile.
    EXPECT_FALSE(overviewWorkspace(state, false).helperUnavailableCard->button.enabled);

    // With the helper connected there is no card to carry the reason, so the readiness rows show
    // it as a note. The two places do not show it at the same time.
    ConsoleState reachable = readyState();
    reachable.helperInstallationReadiness = {false, "Blocked."};
    EXPECT_EQ(readinessRows(reachable).installationNote,
              (LabelView{"Blocked.", "lock.trianglebadge.exclamationmark", ColorRole::orange}));
}

// Checks the strip first for a state with no data, then for an active session, and then tries
// several forms of the device text on that same state.
TEST(ConsoleConnectionStrip, NodesValuesSymbolsAndTints) {
    ConsoleState state = ConsoleState{};
    auto strip = connectionStrip(state, false);
    // Before the first reply the device and interface are empty strings, but their nodes remain,
    // so the strip keeps its five places. The profile is known already, because it comes from the
    // selection and not from the helper.
    EXPECT_EQ(strip.nodes, (std::vector<ConnectionNodeView>{{"Device", "ipad.and.iphone", ""},
                                                            {"Interface", "cable.connector", ""},
                                                            {"Profile", "slider.horizontal.3", "Apple Activation"},
                                                            {"State", "clock", "Checking helper"},
                                                            {"Upstream", "network", "Checking privileged helper\u2026"}}));
    EXPECT_EQ(strip.arrowSymbol, "arrow.left.arrow.right");
    EXPECT_FALSE(strip.activeBadge);
    EXPECT_EQ(strip.fill, (Tint{ColorRole::controlBackground, 1}));
    // The second argument selects the compact form, which is expected to carry an empty arrow
    // symbol.
    EXPECT_TRUE(connectionStrip(state, true).arrowSymbol.empty());

    state = activeState();
    // The retained profile names the session's own ID and differs from the selected one, which is
    // still Apple Activation. The strip must therefore show the policy the session runs under, not
    // the one chosen for the next session.
    state.retainedSessionProfilePresentation =
        ConsoleState::SessionProfilePresentation{"vesk-a", OperatorProfileEffect::fullInternetIPv4(), "B", std::nullopt};
    strip = connectionStrip(state, false);
    EXPECT_EQ(strip.activeBadge, (LabelView{"Session active \u00B7 controlled data path open",
                                            "arrow.left.arrow.right.circle.fill", ColorRole::orange}));
    // This is the interface from the session snapshot; readyState's selection is en7, so the
    // session's value has won.
    EXPECT_EQ(strip.nodes[1].value, "en5");
    EXPECT_EQ(strip.nodes[2].value, "No Restriction Internet Access");
    // The wording is longer than the bare "Active" that operatorLifecycleLabel gives for a ready
    // state where just the lifecycle is set to active.
    EXPECT_EQ(strip.nodes[3], (ConnectionNodeView{"State", "checkmark.circle.fill", "Active \u00B7 controlled path open"}));
    // The fill and the outline use the profile's colour at different strengths, so both change
    // along with the badge when the session's policy changes.
    EXPECT_EQ(strip.fill, (Tint{ColorRole::orange, 0.1}));
    EXPECT_EQ(strip.outline, (Tint{ColorRole::orange, 0.38}));

    struct Device {
        OperatorUSBDeviceIdentity::Fields fields;
        std::string value;
    };
    // The parts are product type, model number and serial, joined by a dot. Blank parts, even ones
    // made of spaces or a line break, are left out. A blank type falls back to the product name,
    // and when nothing is left the text is "Connected device". The serial is shown whole here,
    // unlike in the interface picker. iPadPro stays in one piece because no number follows the
    // name.
    const Device devices[] = {
        {{.productType = "iPhone15,2", .regulatoryModelNumber = "A2650", .hardwareSerialNumber = "F2LX7Q2X"},
         "iPhone 15,2 \u00B7 A2650 \u00B7 F2LX7Q2X"},
        {{.productName = "iPad", .productType = " "}, "iPad"},
        {{.productType = "iPod9,1"}, "iPod 9,1"},
        {{.productType = "iPadPro"}, "iPadPro"},
        {{.productType = " ", .regulatoryModelNumber = "", .hardwareSerialNumber = "\n"}, "Connected device"},
    };
    for (const auto& d : devices) {
        OperatorSessionSnapshot::Fields fields;
        fields.connectedDevice = OperatorUSBDeviceIdentity(d.fields);
        // Replaces the whole snapshot, so no field of the previous device remains.
        state.sessionSnapshot = snapshot(L::active, fields);
        EXPECT_EQ(connectionDeviceValue(state), d.value);
    }
    // A snapshot with no device gives an empty value. That is different from a device with blank
    // fields, which still reads as connected.
    state.sessionSnapshot = snapshot(L::active);
    EXPECT_EQ(connectionDeviceValue(state), "");
}

TEST(ConsoleConnectionStrip, LifecycleLabelAndSymbol) {
    struct Case {
        S lifecycle;
        std::string label, symbol;
    };
    // The label and the symbol are separate mappings. Off and preflight share both, whereas
    // starting and stopping share the clock but have their own labels. A new lifecycle value needs
    // an entry in each mapping and a row here.
    const Case cases[] = {
        {S::off, "Preflight", "clock"},           {S::preflight, "Preflight", "clock"},
        {S::ready, "Ready", "checkmark.circle.fill"}, {S::blocked, "Blocked", "exclamationmark.triangle.fill"},
        {S::starting, "Starting", "clock"},       {S::active, "Active", "checkmark.circle.fill"},
        {S::stopping, "Stopping", "clock"},       {S::stopped, "Stopped", "circle"},
        {S::indeterminate, "Indeterminate", "exclamationmark.triangle.fill"},
    };
    for (const auto& c : cases) {
        ConsoleState state = readyState();
        state.operatorLifecycle = c.lifecycle;
        EXPECT_EQ(operatorLifecycleLabel(state), c.label);
        EXPECT_EQ(lifecycleSymbol(c.lifecycle), c.symbol);
        // The connecting flag overrides the label for all nine values, even active. The symbol
        // function takes just the lifecycle, so it cannot react to the flag.
        state.isConnectingToHelper = true;
        EXPECT_EQ(operatorLifecycleLabel(state), "Checking helper");
    }
}

// Covers five cards and the status sentence together, because one change of state can affect
// several of them. The columns of the table follow the order in which the cards are shown, with
// the sentence last.
TEST(ConsoleReadiness, CardsAndStatusTextsInTableOrder) {
    const std::string checking = "Checking privileged helper\u2026";
    const std::string unknown = "Unknown \u2014 helper unavailable";
    struct Case {
        const char* name;
        std::function<void(ConsoleState&)> set;
        std::string mac, upstream, sharing, dns, pf, status;
    };
    // Once there is a session snapshot, its sharing state is used instead of the preflight's. The
    // ready state has sharing inactive, yet the rows with a plain snapshot expect "Not checked".
    // The PF card tries the helper's addresses first, then those recorded by the DNS gate, then
    // reports none. For the sentence, a manual recovery comes before the blocking reasons, and the
    // reasons come before "being checked".
    const Case cases[] = {
        {"connecting", [](ConsoleState& s) { s = ConsoleState{}; }, checking, checking, checking, checking, checking,
         "Checking privileged helper readiness."},
        {"transport failure", [](ConsoleState& s) { s = ConsoleState{}; s.isConnectingToHelper = false; s.helperConnectionFailureMessage = "x"; },
         unknown, unknown, unknown, "Unavailable until helper connects", "Unavailable until helper connects",
         "Current readiness is unavailable until the privileged helper responds."},
        {"ready", [](ConsoleState&) {}, "Ready", "en0", "Off: verified", "No active helper session",
         "No helper-reported session", "Ready to start a controlled session with the selected device interface and profile."},
        {"Mac not ready, no route, reasons",
         [](ConsoleState& s) { s.preflight = preflight(false, Sharing::active, {"en7"}, std::nullopt, {"Upstream route missing."}); },
         "Review required", "No default route reported", "Active: blocks start", "No active helper session",
         "No helper-reported session", "Start is currently blocked. Review the readiness items below."},
        {"sharing unknown, no reasons", [](ConsoleState& s) { s.preflight = preflight(true, Sharing::unknown); }, "Ready", "en0",
         "Not checked: start blocked", "No active helper session", "No helper-reported session",
         "Current readiness is being checked."},
        {"session follows the snapshot's sharing state",
         [](ConsoleState& s) {
             // Sets just what this row is about; snapshot() fills in the ID and the interface.
             OperatorSessionSnapshot::Fields f;
             // The same sharing value has two wordings. Before a session it "blocks start", as in
             // the row above, and during one it reports that emergency isolation was requested.
             f.internetSharingState = Sharing::active;
             f.dnsGateRunning = true;
             // A single address tests the singular form; the row with two addresses tests the
             // plural.
             f.allowedServiceAddresses = {"17.1.1.1"};
             s.sessionSnapshot = snapshot(L::active, f);
             s.sessionID = "vesk-a";
             // The session's own status text replaces the readiness sentence here, where a session
             // ID is set. The later rows have a snapshot but no ID and keep the sentence about
             // being ready to start.
             s.sessionStatus = "Controlled session is active.";
         },
         "Ready", "en0", "Active: emergency isolation requested", "Running", "1 published address",
         "Controlled session is active."},
        {"no PF addresses, three from the DNS gate",
         [](ConsoleState& s) { s.sessionSnapshot = snapshot(L::active); s.dnsGatePublishedAddresses = {"a", "b", "c"}; },
         "Ready", "en0", "Not checked: start blocked", "Helper reports not running",
         "PF table reports empty; DNS Gate recorded 3 addresses", "Ready to start a controlled session with the selected device interface and profile."},
        {"one from the DNS gate",
         [](ConsoleState& s) { s.sessionSnapshot = snapshot(L::stopped); s.dnsGatePublishedAddresses = {"a"}; },
         "Ready", "en0", "Not checked: start blocked", "Helper reports not running",
         "PF table reports empty; DNS Gate recorded 1 address", "Ready to start a controlled session with the selected device interface and profile."},
        {"two PF addresses", [](ConsoleState& s) { OperatorSessionSnapshot::Fields f; f.allowedServiceAddresses = {"a", "b"}; s.sessionSnapshot = snapshot(L::active, f); },
         "Ready", "en0", "Not checked: start blocked", "Helper reports not running", "2 published addresses",
         "Ready to start a controlled session with the selected device interface and profile."},
        {"none anywhere", [](ConsoleState& s) { s.sessionSnapshot = snapshot(L::active); }, "Ready", "en0",
         "Not checked: start blocked", "Helper reports not running", "Helper reports no published addresses",
         "Ready to start a controlled session with the selected device interface and profile."},
        {"manual recovery, no session", [](ConsoleState& s) { s.needsManualRecovery = true; s.preflight = preflight(true, Sharing::inactive, {"en7"}, "en0", {"Recovery needed."}); },
         "Ready", "en0", "Off: verified", "No active helper session", "No helper-reported session",
         "Start is blocked by a previous session. Open Session details to review and verify recovery."},
    };
    for (const auto& c : cases) {
        ConsoleState state = readyState();
        c.set(state);
        const auto rows = readinessRows(state);
        // The two counts protect the indexing below and fix the layout of two cards above three.
        ASSERT_EQ(rows.firstRow.size(), 2u);
        ASSERT_EQ(rows.secondRow.size(), 3u);
        EXPECT_EQ(rows.firstRow[0], (ReadinessCardView{"Mac", "desktopcomputer", c.mac})) << c.name;
        EXPECT_EQ(rows.firstRow[1], (ReadinessCardView{"Upstream", "network", c.upstream})) << c.name;
        EXPECT_EQ(rows.secondRow[0], (ReadinessCardView{"Internet Sharing", "shield", c.sharing})) << c.name;
        EXPECT_EQ(rows.secondRow[1], (ReadinessCardView{"DNS gate", "point.3.connected.trianglepath.dotted", c.dns})) << c.name;
        EXPECT_EQ(rows.secondRow[2], (ReadinessCardView{"PF table", "tablecells", c.pf})) << c.name;
        // The status text belongs to the status column, so it is read from the whole workspace and
        // not from the rows built above.
        const auto column = overviewWorkspace(state, false).statusColumn;
        EXPECT_EQ(column.text, c.status) << c.name;
        // The expected reasons are taken from the state itself. A state without a preflight
        // expects an empty list, so the connecting and failure rows must not show reasons.
        const auto reasons = state.preflight ? state.preflight->blockingReasons() : std::vector<std::string>{};
        // The loop below indexes both lists with one counter, so unequal lengths must stop the
        // test first.
        ASSERT_EQ(column.blockingReasons.size(), reasons.size()) << c.name;
        for (std::size_t i = 0; i < reasons.size(); ++i)
            EXPECT_EQ(column.blockingReasons[i], (LabelView{reasons[i], "exclamationmark.triangle", ColorRole::orange}));
    }
}

// The capture line and the failure line are two optional fields, and at most one of them is
// expected at a time.
TEST(ConsoleReadiness, SessionStatusColumnCaptureLine) {
    struct Case {
        bool inProgress;
        std::optional<std::int64_t> packets;
        std::optional<std::string> failure;
        std::optional<StatusLineView> capture;
        std::optional<std::string> failureText;
    };
    // The first two rows set several inputs at once to prove the order. A capture in progress wins
    // over a packet count and a failure, and a packet count wins over a failure. The failure text
    // appears just when neither applies, and with no input at all both lines are absent.
    const Case cases[] = {
        {true, 5, "disk", StatusLineView{"Network capture", "Collecting DNS/DHCP traffic", false}, std::nullopt},
        {false, 1, "disk", StatusLineView{"Network capture", "1 packets collected \u00B7 integrity verified", false}, std::nullopt},
        {false, 250, std::nullopt, StatusLineView{"Network capture", "250 packets collected \u00B7 integrity verified", false}, std::nullopt},
        {false, std::nullopt, "tcpdump exited", std::nullopt, "Network capture unavailable: tcpdump exited"},
        {false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        OperatorSessionSnapshot::Fields fields;
        fields.phoneAddress = "192.0.2.10";
        fields.captureInProgress = c.inProgress;
        // Metadata exists just for rows with a packet count, since its presence is what marks a
        // finished capture. Setting it with a zero count would test something else.
        if (c.packets) {
            SessionCaptureMetadata metadata;
            metadata.packetCount = *c.packets;
            fields.captureMetadata = metadata;
        }
        fields.captureFailure = c.failure;
        ConsoleState state = readyState();
        state.sessionSnapshot = snapshot(L::active, fields);
        const auto column = sessionStatusColumn(state);
        EXPECT_EQ(column.phoneAddress, (StatusLineView{"iPhone address", "192.0.2.10", true}));
        EXPECT_EQ(column.capture, c.capture);
        // The view holds a label, but the table holds just its text. The conversion keeps an
        // absent label as an empty optional, so absence is compared as well.
        EXPECT_EQ(column.captureFailure ? std::optional(column.captureFailure->text) : std::nullopt, c.failureText);
    }
}

// Compares the complete alert for each of the six actions, including ID, button roles and wording,
// so a change to any text must be repeated here on purpose.
TEST(ConsoleAlerts, EachPendingActionHasItsExactAlert) {
    ConsoleState state = readyState();
    QuarantinedLocalProfileReview review;
    review.profileID = "lab";
    // A four-digit version checks that the alert writes "v1000" without a grouping mark.
    review.version = 1000;
    review.contentHash = "c0ffee";
    struct Case {
        PendingOperatorAction action;
        ConfirmationAlertView alert;
    };
    // Five of the six alerts share this shape: a destructive main button, a Cancel button and a
    // final false. Start is written out in full because its button has the default role and its
    // last value is true. The message is optional, as the stop alert has none.
    const auto destructive = [](std::string id, std::string title, std::optional<std::string> message, std::string button) {
        return ConfirmationAlertView{id, title, message, {button, AlertButtonRole::destructive}, {"Cancel", AlertButtonRole::cancel}, false};
    };
    // The delete alert's ID includes the content hash, so alerts for two different retained copies
    // do not share an ID. The other five IDs are fixed words.
    const Case cases[] = {
        {PendingOperatorAction::start(),
         {"start", "Start Apple Activation session",
          "Strict default-deny: only approved activation services may pass after restricted DNS enforcement. IPv6 remains blocked.",
          {"Start Apple Activation session", AlertButtonRole::defaultAction}, {"Cancel", AlertButtonRole::cancel}, true}},
        {PendingOperatorAction::stop(), destructive("stop", "Stop this controlled session?", std::nullopt, "Stop session")},
        {PendingOperatorAction::recoverControlledPath(),
         destructive("recover-controlled-path", "Recover the controlled path?",
                     "VESK will remove only its own PF anchor, DNS Gate, private DHCP configuration, recorded gateway "
                     "address and recorded forwarding values, then verify the result. If verification fails, Start "
                     "remains blocked.",
                     "Recover and verify")},
        {PendingOperatorAction::removeHelper(),
         destructive("remove-helper", "Remove the VESK privileged helper?",
                     "This stops and removes only the VESK helper. No saved evidence archives are deleted. Install Helper "
                     "will be required before another controlled session can start.",
                     "Remove Helper")},
        {PendingOperatorAction::clearSessionLog(),
         destructive("clear-session-log", "Clear the persistent session log?",
                     "This permanently removes the Divezerava's retained operator log. Session evidence archives and "
                     "current session data are not changed.",
                     "Clear log")},
        {PendingOperatorAction::deleteQuarantinedProfile({review}),
         destructive("delete-c0ffee", "Delete quarantined profile?", "Delete lab v1000, content c0ffee?",
                     "Delete retained copy")},
    };
    for (const auto& c : cases) EXPECT_EQ(confirmationAlert(c.action, state), c.alert) << c.alert.id;
}

// The title comes from the profile's display name and the message from its kind of policy, so each
// row checks both for one profile.
TEST(ConsoleAlerts, StartMessageFollowsTheNextSessionsMode) {
    struct Case {
        std::string profileID;
        std::vector<VerifiedSignedProfile> imported;
        std::string title, message;
    };
    // The built-in local profile and an imported one with selected networks get different
    // messages: the first names the private ranges, the second speaks of explicitly selected
    // CIDRs. The markup in the imported name must reach the title unchanged.
    const Case cases[] = {
        {"full-internet-ipv4", {}, "Start No Restriction Internet Access session",
         "Broad mode: the device would be able to reach all IPv4 destinations and ports. DNS is recorded for "
         "observation only; IPv6 remains blocked."},
        {"local-network-rfc1918", {}, "Start Local Network (RFC 1918) session",
         "Private-network mode: only RFC 1918 IPv4 destinations (10/8, 172.16/12 and 192.168/16) may be reachable. "
         "Public IPv4, IPv6 and mDNS remain blocked. DNS uses only helper-detected private resolvers."},
        {"signed:s1", {imported("s1", ProfileEffectMode::localSelectedNetworks, "Lab <b>x</b>")}, "Start Lab <b>x</b> session",
         "Scoped mode: only explicitly selected CIDRs, resolvers and suffixes may be reachable. It does not imply "
         "Internet or mDNS access."},
        {"signed:s2", {imported("s2", ProfileEffectMode::serviceAllowlist, "Services")}, "Start Services session",
         "Service-only mode: only signed service names may resolve through the restricted DNS gate. Direct IP access, "
         "all other names, IPv6 and mDNS remain blocked."},
        {"first-forensic-profile", {}, "Start Apple Activation session",
         "Strict default-deny: only approved activation services may pass after restricted DNS enforcement. IPv6 "
         "remains blocked."},
    };
    for (const auto& c : cases) {
        ConsoleState state = readyState();
        state.profileID = c.profileID;
        // The import list has to be set along with the ID. Without a matching hash, "signed:s1"
        // would resolve to Apple Activation and the alert would describe the wrong policy.
        state.importedProfiles = c.imported;
        const auto alert = confirmationAlert(PendingOperatorAction::start(), state);
        EXPECT_EQ(alert.title, c.title);
        // The main button repeats the title, so the operator sees the profile's name on the
        // control that starts the session.
        EXPECT_EQ(alert.primary.title, c.title);
        EXPECT_EQ(alert.message, c.message);
    }
}

TEST(ConsoleSheetsAndGuide, SheetTextsAndTheGuideSteps) {
    ConsoleState state = readyState();
    // The sheets have independent flags, so all of them can be requested in one state and checked
    // from a single view. The views below are read without a presence check, which relies on these
    // flags being set.
    state.showingSessionLog = true;
    state.showingEvidenceReview = true;
    state.showingClearSessionDataConfirmation = true;
    state.guide.showingStartupGuide = true;
    auto view = consolePresentation(state, 900);
    // An empty log is replaced by a sentence, so the sheet is not blank. The sheet's text is built
    // by its own function and is checked apart from the view.
    EXPECT_EQ(sessionLogSheetText(state.sessionLogText), "No Divezerava activity has been recorded yet.");
    EXPECT_EQ(view.sessionLogSheet->close.intent, ConsoleIntent::closeSessionLog);
    EXPECT_EQ(view.sessionLogSheet->footer,
              "This is an operational diagnostic log. Save Session Evidence Log\u2026 exports the selected session's "
              "forensic materials separately.");
    EXPECT_EQ(view.evidenceReviewSheet->save.title, "Save archive");
    // Checks just the last item, so it also fails if something is added after the runtime log.
    EXPECT_EQ(view.evidenceReviewSheet->alwaysIncluded.back().text, "Runtime log");
    EXPECT_EQ(view.clearSessionDataSheet->clear, (ButtonView{"Clear", true, ColorRole::red, ConsoleIntent::confirmClearSessionData, "", ""}));
    // A log with content passes through unchanged, including its markup and its final line break.
    EXPECT_EQ(sessionLogSheetText("[x] <b>y</b>\n"), "[x] <b>y</b>\n");

    const auto& guide = *view.startupGuide;
    // Guards the access to index 7 below, which is the eighth and last step.
    ASSERT_EQ(guide.steps.size(), 8u);
    EXPECT_EQ(guide.steps[7].detail, "Use File \u2192 Save Session Evidence Log\u2026 to choose the archive location and contents.");
    for (const auto& step : guide.steps) {
        // Steps are recognised by their number and not by their position. Steps 2 and 6 are the
        // ones with an emphasis line; the rest must have none and share one plain colour and fill.
        if (step.number == 2) {
            EXPECT_EQ(step.emphasis, (LabelView{"REQUIRED SAFETY CHECK \u2014 MUST BE OFF BEFORE CONNECTING",
                                                "exclamationmark.triangle.fill", ColorRole::orange}));
            EXPECT_EQ(step.border, (Tint{ColorRole::orange, 0.45}));
        } else if (step.number == 6) {
            EXPECT_EQ(step.emphasis, (LabelView{"SCOPED WORK ONLY \u2014 ACTIVE POLICY APPLIES", "checklist.checked", ColorRole::blue}));
        } else {
            EXPECT_FALSE(step.emphasis) << step.number;
            EXPECT_EQ(step.color, ColorRole::accent);
            EXPECT_EQ(step.fill, (Tint{ColorRole::primary, 0.045}));
        }
    }
    EXPECT_EQ(guide.dontShowLabel, "Don\u2019t show this guide at launch");
    EXPECT_EQ(guide.ready.title, "I\u2019m ready");
    EXPECT_FALSE(guide.dontShowChecked);
    // The checkbox is the opposite of the stored setting: showing at launch is on by default, so
    // the box starts unchecked, and turning the setting off checks it.
    state.guide.showStartupGuideOnLaunch = false;
    EXPECT_TRUE(startupGuide(state).dontShowChecked);
}

// Fixes the limits on both sides, because an error of one step would show just at the edge.
TEST(ConsoleLayout, CompactWidthGuideCardAndChecklistLimits) {
    // The compact layout begins below 680, and 680 itself is already the wide one.
    EXPECT_TRUE(isCompactDetailWidth(679));
    EXPECT_FALSE(isCompactDetailWidth(680));
    // A fractional width shows that the value is compared as it is. Rounding 679.5 up to 680 first
    // would give the wide layout.
    EXPECT_TRUE(consolePresentation(readyState(), 679.5).overview.connectionStrip.compact);
    // The three results fit the available width less 40, capped at 760: 600 gives 560, 800 gives
    // exactly 760, and 1200 would give 1160 but stays at the cap.
    EXPECT_EQ(startupGuideCardWidth(600), 560);
    EXPECT_EQ(startupGuideCardWidth(800), 760);
    EXPECT_EQ(startupGuideCardWidth(1200), 760);
    // The three results fit the height less 270, with a floor of 180: 400 would give 130 and is
    // raised, 450 gives exactly 180, and 700 gives 430.
    EXPECT_EQ(startupGuideChecklistMaxHeight(400), 180);
    EXPECT_EQ(startupGuideChecklistMaxHeight(450), 180);
    EXPECT_EQ(startupGuideChecklistMaxHeight(700), 430);
}

// Equality after decoding shows that a value survives both directions. A field left out of the
// VESK_FIELDS list would come back as its default, so the test notices it when this state gives
// the field another value.
TEST(ConsoleLayout, TheWholePresentationRoundTripsThroughItsJson) {
    ConsoleState state = activeState(3);
    // An alert, the guide and the notices are switched on, while the other sheets stay off, so the
    // round trip covers optional parts that are present and parts that are absent.
    state.pendingConfirmation = PendingOperatorAction::stop();
    state.guide.showingStartupGuide = true;
    state.thirdPartyNotices = "# Third-party notices\n\n- Qt 6\n";
    const auto view = consolePresentation(state, 700);
    auto text = json::encode(view);
    // Encoding can fail, and the text is read through the result below, so failure has to end the
    // test.
    ASSERT_TRUE(text);
    auto decoded = json::decode<ConsolePresentation>(*text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, view);
    // The round trip alone would also pass if intents were written as numbers. This line fixes the
    // name in the text, which the window reads.
    EXPECT_NE(text->find("\"intent\":\"raiseStart\""), std::string::npos);
}

// The notices document as blocks: headings by their level, a paragraph's or
// list item's lines joined, blank lines between blocks; the text as written,
// but for a code span's backticks.
TEST(ConsoleSheetsAndGuide, TheNoticesDocumentAsHeadingsParagraphsAndListItems) {
    using K = NoticesBlockKind;
    struct Case {
        const char* name;
        std::string document;
        std::vector<NoticesBlockView> blocks;
    };
    // The list item shows that a following line joins it even without indentation, as long as no
    // blank line comes between. A heading, by contrast, ends a paragraph without a blank line. A
    // code span closes with as many backticks as opened it, so single ones inside a double span
    // stay, and an unclosed span keeps its own. One hash without a space, or four hashes, make
    // ordinary text, and the two lines join into one paragraph.
    const std::vector<Case> cases{
        {"empty", "", {}},
        {"every kind",
         "# Third-party notices\n\nVESK Davurero is built\nfrom its own sources.\n\n## Libraries\n\n### Qt 6\n\n"
         "- License: LGPL-3.0-only; also\n  available under the GPL.\n- Source: `apt-get source qt6-base`\nAfter the list.\n",
         {{K::title, "Third-party notices"},
          {K::paragraph, "VESK Davurero is built from its own sources."},
          {K::section, "Libraries"},
          {K::subsection, "Qt 6"},
          {K::listItem, "License: LGPL-3.0-only; also available under the GPL."},
          {K::listItem, "Source: apt-get source qt6-base After the list."}}},
        {"code spans", "Run ``a `b` c`` or ` d ` and `e`.\nThen ``f` stays.",
         {{K::paragraph, "Run a `b` c or d and e. Then ``f` stays."}}},
        {"a heading ends the paragraph before it", "Text\n## Next\nMore", {{K::paragraph, "Text"}, {K::section, "Next"}, {K::paragraph, "More"}}},
        {"carriage returns", "# T\r\n\r\nOne\r\ntwo\r\n", {{K::title, "T"}, {K::paragraph, "One two"}}},
        {"not headings", "#hashtag\n#### Fourth level", {{K::paragraph, "#hashtag #### Fourth level"}}},
    };
    // The whole list of blocks is compared, so a stray empty block from blank lines or a carriage
    // return left in the text would fail the case.
    for (const Case& c : cases) EXPECT_EQ(noticesBlocks(c.document), c.blocks) << c.name;
}

}  // namespace
}  // namespace vesk
