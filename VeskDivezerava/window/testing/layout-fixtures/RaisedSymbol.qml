// A label whose symbol sits three pixels above its title's line: it reads
// as raised, though it still lies within the line's height.
import QtQuick

Window {
    width: 300
    height: 100
    visible: true
    SymbolLabel { x: 10; y: 10; text: "Live diagnostics"; rise: 3 }
}
