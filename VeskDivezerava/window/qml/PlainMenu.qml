// A menu as wide as its widest command, so that no title or shortcut is cut.
import QtQuick
import QtQuick.Controls

Menu {
    id: menu
    width: {
        var widest = 0
        for (var i = 0; i < count; ++i) {
            var entry = itemAt(i)
            if (entry) widest = Math.max(widest, entry.implicitWidth)
        }
        return Math.max(implicitWidth, widest + leftPadding + rightPadding)
    }
}
