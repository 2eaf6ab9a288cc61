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

    menuBar: MenuBar {
        Menu {
            title: "VESK Davurero"
            PlainMenuItem { text: "Remove Privileged Helper\u2026"; onTriggered: adapter.perform("raiseRemoveHelper") }
        }
        Menu {
            title: "File"
            PlainMenuItem { text: "Import Profile\u2026"; onTriggered: adapter.perform("importProfile") }
            PlainMenuItem { text: "Save Session Evidence Log\u2026"; onTriggered: adapter.perform("beginEvidenceSave") }
            PlainMenuItem { text: "Clear Session Data\u2026"; onTriggered: adapter.perform("showClearSessionData") }
        }
        Menu {
            title: "Help"
            PlainMenuItem { text: "Getting started\u2026"; onTriggered: adapter.perform("showGuide") }
        }
    }
    Shortcut { sequence: "Ctrl+Shift+S"; onActivated: adapter.perform("beginEvidenceSave") }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        Sidebar {
            objectName: "sidebar"
            view: window.sidebarView
            Layout.preferredWidth: 300
            Layout.minimumWidth: 280
            Layout.fillHeight: true
            Layout.leftMargin: 12
            Layout.rightMargin: 8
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
                        contentItem: SymbolLabel { label: ({ text: tab.modelData.label, symbol: tab.modelData.symbol, color: "primary" }) }
                    }
                }
            }
            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: tabs.currentIndex
                ScrollView {
                    id: overviewScroll
                    contentWidth: availableWidth
                    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                    Overview {
                        objectName: "overview"
                        view: window.view.overview || ({})
                        width: overviewScroll.availableWidth - 48
                        x: 24
                        y: 24
                    }
                }
                ScrollView {
                    id: detailsScroll
                    contentWidth: availableWidth
                    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                    ColumnLayout {
                        readonly property var column: window.view.sessionStatusColumn || ({})
                        x: 24
                        y: 24
                        width: detailsScroll.availableWidth - 48
                        spacing: 10
                        PlainLabel { text: parent.column.title || ""; font.bold: true; font.pixelSize: 15 }
                        PlainLabel { text: parent.column.text || ""; color: adapter.color("secondary"); Layout.fillWidth: true }
                        PlainLabel {
                            visible: !!parent.column.phoneAddress
                            text: parent.column.phoneAddress ? parent.column.phoneAddress.title + "  " + parent.column.phoneAddress.value : ""
                            font.family: "monospace"
                        }
                        PlainLabel {
                            visible: !!parent.column.capture
                            text: parent.column.capture ? parent.column.capture.title + "  " + parent.column.capture.value : ""
                        }
                        SymbolLabel { visible: !!parent.column.captureFailure; label: parent.column.captureFailure || null }
                    }
                }
            }
        }
    }

    ConfirmationAlert { objectName: "confirmationAlert"; alert: window.view.alert || null }
    SessionLogSheet { objectName: "sessionLogSheet"; sheet: window.view.sessionLogSheet || null; transientParent: window }
    EvidenceReviewSheet { objectName: "evidenceReviewSheet"; sheet: window.view.evidenceReviewSheet || null; transientParent: window }
    ClearSessionDataSheet { objectName: "clearSessionDataSheet"; sheet: window.view.clearSessionDataSheet || null; transientParent: window }
    StartupGuideOverlay {
        objectName: "startupGuide"
        guide: window.view.startupGuide || null
        alertOpen: !!window.view.alert
        anchors.fill: parent
    }
}
