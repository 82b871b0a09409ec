// Symbol names of the views mapped to glyphs of the Material Icons font.
.pragma library

var glyphs = {
    "square.grid.2x2": 0xe9b0,
    "waveform.badge.magnifyingglass": 0xe1b8,
    "dial.medium": 0xe429,
    "puzzlepiece.extension": 0xe87b,
    "externaldrive.badge.timemachine": 0xe8ba,
    "folder.badge.gearshape": 0xe617,
    "rectangle.stack.badge.plus": 0xe02e,
    "arrow.clockwise": 0xe5d5,
    "folder.badge.plus": 0xe2cc,
    "checkmark.circle": 0xe92d,
    "terminal": 0xeb8e,
    "magnifyingglass": 0xe8b6,
    "xmark.circle.fill": 0xe5c9,
    "exclamationmark.octagon.fill": 0xe160,
    "checkmark.circle.fill": 0xe86c,
    "xmark": 0xe5cd,
    "checkmark.square.fill": 0xe834,
    "square": 0xe835,
    "minus.square": 0xe909,
    "externaldrive": 0xe1db,
    "waveform.path.ecg": 0xe6e1,
    "arrow.uturn.backward.circle.fill": 0xe8b3,
    "bolt.shield.fill": 0xe932,
    "cpu": 0xe322,
    "checkmark.shield.fill": 0xe8e8,
    "exclamationmark.triangle.fill": 0xe002,
    "exclamationmark.triangle": 0xf083,
    "rectangle.stack.fill": 0xe53b,
    "line.3.horizontal.decrease.circle.fill": 0xe152,
    "folder": 0xe2c7,
    "trash": 0xe872,
    "arrow.down.circle.fill": 0xf000,
    "circle.dashed": 0xe836,
    "arrow.up": 0xe5d8,
    "chevron.right": 0xe5cc,
    "house": 0xe88a
}

function glyph(name) {
    var code = glyphs[name]
    return code === undefined ? "" : String.fromCharCode(code)
}

function has(name) {
    return glyphs[name] !== undefined
}
