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

    // A control that the keyboard gives the focus to is scrolled into view
    // by every scroll area around it, innermost first: Tab never moves the
    // focus out of sight, and a list that makes only the rows in view makes
    // the next one as the focus reaches the last. A click focuses what is in
    // view already; it scrolls nothing, so the row pressed stays under the pointer.
    onActiveFocusItemChanged: Qt.callLater(keepFocusInView)
    function keepFocusInView() {
        const item = window.activeFocusItem
        if (!item || (item.focusReason !== undefined && item.focusReason !== Qt.TabFocusReason
                      && item.focusReason !== Qt.BacktabFocusReason))
            return
        showWhole(item)
    }
    // Scrolls every scroll area around `item` until it shows whole (as much of
    // it as fits): for a focus that moves within a control (the DNS table's rows).
    function showWhole(item) {
        // Where `start` to `start + length` lies in a view from `position` of
        // `size`, within `least` to `most`: the nearest position that shows it whole.
        const shown = function(position, size, start, length, least, most) {
            const margin = 8
            let wanted = position
            if (length + 2 * margin > size || start < position) wanted = start - margin
            else if (start + length > position + size) wanted = start + length - size + margin
            return Math.max(least, Math.min(wanted, Math.max(least, most)))
        }
        for (let inside = item, area = item.parent; area; inside = area, area = area.parent) {
            if (area.contentItem !== inside || area.contentY === undefined || area.flickableDirection === undefined) continue
            const box = item.mapToItem(area.contentItem, 0, 0, item.width, item.height)
            if (area.contentHeight > area.height)
                area.contentY = shown(area.contentY, area.height, box.y, box.height, area.originY,
                                      area.originY + area.contentHeight - area.height)
            // Sideways only for what fits: a table row wider than its view keeps the column the operator scrolled to.
            if (area.contentWidth > area.width && box.width <= area.width)
                area.contentX = shown(area.contentX, area.width, box.x, box.width, area.originX,
                                      area.originX + area.contentWidth - area.width)
        }
    }

    // The menu commands: titles, shortcuts and enabling from the application model.
    readonly property var menu: view.menu || ({})
    function menuEntry(command) { return menu[command] || ({ title: "", shortcut: "", enabled: false, checked: false }) }
    // Each menu opens from the keyboard as a click on its title opens it:
    // Alt and its title's underlined letter, or F10 for the first; the arrows
    // then move through the menus and their commands, Return runs one.
    function openMenu(index) {
        const bar = window.menuBar
        if (!bar || index < 0 || index >= bar.count) return
        const title = bar.itemAt(index)
        if (title && !bar.menuAt(index).visible) title.triggered()
    }
    menuBar: MenuBar {
        id: bar
        delegate: MenuBarItem {
            id: title
            objectName: "menuTitle-" + (menu ? menu.mnemonic : "")
            contentItem: PlainLabel {
                id: titleText
                text: title.menu ? title.menu.title : ""
                wrapMode: Text.NoWrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                // The mnemonic's letter, underlined where the title first has it.
                readonly property int at: title.menu ? text.toUpperCase().indexOf(title.menu.mnemonic) : -1
                FontMetrics { id: titleMetrics; font: titleText.font }
                Rectangle {
                    visible: titleText.at >= 0
                    x: (titleText.width - titleText.contentWidth) / 2 + titleMetrics.advanceWidth(titleText.text.substring(0, titleText.at))
                    y: (titleText.height + titleText.contentHeight) / 2 - 1
                    width: titleMetrics.advanceWidth(titleText.text.charAt(titleText.at))
                    height: 1
                    color: titleText.color
                }
            }
        }
        PlainMenu {
            title: "VESK Davurero"
            mnemonic: "V"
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
            mnemonic: "F"
            MenuCommandItem { command: "importProfile"; objectName: "menu.importProfile" }
            MenuCommandItem { command: "saveSessionEvidenceLog"; objectName: "menu.saveSessionEvidenceLog" }
            MenuCommandItem { command: "clearSessionData"; objectName: "menu.clearSessionData" }
        }
        PlainMenu {
            title: "Help"
            mnemonic: "H"
            MenuCommandItem { command: "gettingStarted"; objectName: "menu.gettingStarted" }
        }
    }
    Shortcut { sequence: "F10"; onActivated: window.openMenu(0) }
    Repeater {
        model: ["V", "F", "H"]
        Item {
            required property string modelData
            required property int index
            Shortcut { sequence: "Alt+" + modelData; onActivated: window.openMenu(index) }
        }
    }
    // The menu's shortcuts, enabled by the same rules as their items. (A
    // modal alert or the guide holds the keyboard: none of them runs under it.)
    Repeater {
        model: Object.keys(window.menu).filter(function(command) { return !!window.menu[command].shortcut })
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
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                        contentItem: SymbolLabel { label: ({ text: tab.modelData.label, symbol: tab.modelData.symbol, color: "primary" }); wrapMode: Text.NoWrap }
                        FocusFrame { control: tab; anchors.fill: parent; anchors.margins: 2; z: 1 }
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
                        isolationNotice: window.view.emergencyIsolationNotice || null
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
                        isolationNotice: window.view.emergencyIsolationNotice || null
                        x: 24
                        y: 24
                        width: detailsScroll.availableWidth - 48
                    }
                }
            }
        }
    }

    // While a file dialog runs over the window, the window is dimmed behind
    // it as behind an alert (the dialogs set this).
    property bool fileDialogOpen: false
    Rectangle {
        objectName: "fileDialogDimming"
        parent: Overlay.overlay
        anchors.fill: parent
        z: -1
        visible: window.fileDialogOpen
        color: adapter.color("black", 0.28)
    }
    ConfirmationAlert { objectName: "confirmationAlert"; alert: window.view.alert || null }
    SessionLogSheet { objectName: "sessionLogSheet"; sheet: window.view.sessionLogSheet || null; transientParent: window }
    EvidenceReviewSheet { objectName: "evidenceReviewSheet"; sheet: window.view.evidenceReviewSheet || null; transientParent: window }
    ClearSessionDataSheet { objectName: "clearSessionDataSheet"; sheet: window.view.clearSessionDataSheet || null; transientParent: window }
    AboutPanel { objectName: "aboutPanel"; about: window.view.aboutPanel || null; transientParent: window }
    NoticesSheet { objectName: "noticesSheet"; sheet: window.view.thirdPartyNoticesSheet || null; transientParent: window }
    ErrorDialog { objectName: "errorDialog"; error: window.view.errorDialog || null; transientParent: window }
    StartupGuideOverlay {
        objectName: "startupGuide"
        guide: window.view.startupGuide || null
        alertOpen: !!window.view.alert
    }
}
