// The operator console window: sidebar and detail tabs, with the
// confirmation alert, the three sheets and the start-up guide above them.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

ApplicationWindow {
    id: window
    readonly property var view: adapter.view
    readonly property var sidebarView: view.sidebar || ({})
    title: sidebarView.windowTitle || "VESK Davurero"
    minimumWidth: 760
    minimumHeight: 560
    width: 1100
    height: 720
    color: adapter.color("windowBackground")

    // The menu commands: titles, shortcuts and enabling from the application model.
    readonly property var menu: view.menu || ({})
    function menuEntry(command) { return menu[command] || ({ title: "", shortcut: "", enabled: false, checked: false }) }
    menuBar: MenuBar {
        PlainMenu {
            title: "VESK Davurero"
            MenuCommandItem { command: "about"; objectName: "menu.about" }
            MenuCommandItem { command: "thirdPartyNotices"; objectName: "menu.thirdPartyNotices" }
            MenuSeparator {}
            MenuCommandItem { command: "removePrivilegedHelper"; objectName: "menu.removePrivilegedHelper" }
            PlainMenu {
                title: "Diagnostic"
                MenuCommandItem { command: "enablePersistentSessionLog"; objectName: "menu.enablePersistentSessionLog" }
                MenuCommandItem { command: "savePersistentSessionLog"; objectName: "menu.savePersistentSessionLog" }
            }
            MenuSeparator {}
            MenuCommandItem { command: "quit"; objectName: "menu.quit" }
        }
        PlainMenu {
            title: "File"
            MenuCommandItem { command: "importProfile"; objectName: "menu.importProfile" }
            MenuCommandItem { command: "saveSessionEvidenceLog"; objectName: "menu.saveSessionEvidenceLog" }
            MenuCommandItem { command: "clearSessionData"; objectName: "menu.clearSessionData" }
        }
        PlainMenu {
            title: "Help"
            MenuCommandItem { command: "gettingStarted"; objectName: "menu.gettingStarted" }
        }
    }
    // The menu's shortcuts, enabled by the same rules as their items.
    Repeater {
        model: ["quit", "importProfile", "saveSessionEvidenceLog"]
        Item {
            required property string modelData
            Shortcut {
                sequence: window.menuEntry(modelData).shortcut
                enabled: window.menuEntry(modelData).enabled
                onActivated: adapter.performMenu(modelData)
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        // The sidebar list is 280 wide, its insets inside it.
        Sidebar {
            objectName: "sidebar"
            view: window.sidebarView
            Layout.preferredWidth: 280
            Layout.minimumWidth: 280
            Layout.fillHeight: true
            leftPadding: 12
            rightPadding: 8
        }
        Rectangle { width: 1; Layout.fillHeight: true; color: adapter.color("secondary", 0.3) }
        ColumnLayout {
            id: detail
            objectName: "detailArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            onWidthChanged: adapter.detailWidth = width
            TabBar {
                id: tabs
                objectName: "consoleTabs"
                Layout.fillWidth: true
                currentIndex: window.view.selectedTab === "sessionDetails" ? 1 : 0
                Repeater {
                    model: window.view.tabs || []
                    delegate: TabButton {
                        id: tab
                        required property var modelData
                        objectName: "tab-" + modelData.tab
                        onClicked: adapter.perform("selectTab", modelData.tab)
                        contentItem: SymbolLabel { label: ({ text: tab.modelData.label, symbol: tab.modelData.symbol, color: "primary" }); wrapMode: Text.NoWrap }
                    }
                }
            }
            // The pages' top edge: a page scrolled past it reads as scrolled,
            // not as gone under the tabs.
            Rectangle { objectName: "tabsDivider"; Layout.fillWidth: true; implicitHeight: 1; color: adapter.color("secondary", 0.3) }
            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: tabs.currentIndex
                // Each tab's content is padded 24 on every side: the scroll
                // area reaches its bottom padding too.
                // Each clips its content: scrolled, it ends at the tab bar
                // instead of running under it.
                ScrollView {
                    id: overviewScroll
                    objectName: "overviewScroll"
                    clip: true
                    contentWidth: availableWidth
                    contentHeight: overviewContent.implicitHeight + 48
                    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                    Overview {
                        id: overviewContent
                        objectName: "overview"
                        view: window.view.overview || ({})
                        width: overviewScroll.availableWidth - 48
                        x: 24
                        y: 24
                    }
                }
                ScrollView {
                    id: detailsScroll
                    objectName: "detailsScroll"
                    clip: true
                    contentWidth: availableWidth
                    contentHeight: detailsContent.implicitHeight + 48
                    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                    SessionDetails {
                        id: detailsContent
                        objectName: "sessionDetails"
                        view: window.view.sessionDetails || ({})
                        statusColumn: window.view.sessionStatusColumn || ({})
                        x: 24
                        y: 24
                        width: detailsScroll.availableWidth - 48
                    }
                }
            }
        }
    }

    ConfirmationAlert { objectName: "confirmationAlert"; alert: window.view.alert || null }
    SessionLogSheet { objectName: "sessionLogSheet"; sheet: window.view.sessionLogSheet || null; transientParent: window }
    EvidenceReviewSheet { objectName: "evidenceReviewSheet"; sheet: window.view.evidenceReviewSheet || null; transientParent: window }
    ClearSessionDataSheet { objectName: "clearSessionDataSheet"; sheet: window.view.clearSessionDataSheet || null; transientParent: window }
    AboutPanel { objectName: "aboutPanel"; about: window.view.aboutPanel || null; transientParent: window }
    ErrorDialog { objectName: "errorDialog"; error: window.view.errorDialog || null; transientParent: window }
    StartupGuideOverlay {
        objectName: "startupGuide"
        guide: window.view.startupGuide || null
        alertOpen: !!window.view.alert
        anchors.fill: parent
    }
}
