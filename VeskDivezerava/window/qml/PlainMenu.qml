// A menu as wide as its widest command, so that no title or shortcut is cut;
// a command chosen from it runs once the menu has closed.
import QtQuick
import QtQuick.Controls

Menu {
    id: menu
    property string pendingCommand: ""
    // The letter that, with Alt, opens the menu from its title in the menu bar.
    property string mnemonic: ""
    function runWhenClosed(command) {
        pendingCommand = command
        if (!visible) closed()
    }
    onClosed: {
        if (pendingCommand === "") return
        const command = pendingCommand
        pendingCommand = ""
        // After the frame that no longer draws the menu.
        Qt.callLater(function() { adapter.performMenu(command) })
    }
    // A submenu's own item (its title and arrow) is drawn as every command is.
    delegate: PlainMenuItem {}
    width: {
        var widest = 0
        for (var i = 0; i < count; ++i) {
            var entry = itemAt(i)
            if (entry) widest = Math.max(widest, entry.implicitWidth)
        }
        return Math.max(implicitWidth, widest + leftPadding + rightPadding)
    }
}
