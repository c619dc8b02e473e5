// The font of every window of the program. The wizard's controls keep pixel boxes made for an
// 11-pixel "MS Sans Serif"; of the free fonts, Liberation Sans (and Arimo, its twin) at 11 pixels
// sets their texts in about the same widths, so each text fits its box. DejaVu Sans, the usual
// fallback of a Linux desktop, is about a tenth wider and clips several of them; it stays last in
// the list as the fallback for characters the first fonts lack.
#pragma once

#include <QFont>

namespace widgets {

// 11 pixels high, the families in order of preference.
QFont wizardFont();

}  // namespace widgets
