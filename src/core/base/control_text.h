#pragma once

#include <QString>

namespace kovalin {

// The text with every control character (C0, DEL, C1) and line or paragraph separator written as
// a visible escape ("\x1B", "\u2028"), so that text from outside cannot move the cursor, set a
// terminal's title or clipboard, or start a line of its own. keepNewlines leaves "\n" alone,
// for the program's own multi-line texts.
QString escapeControls(const QString &text, bool keepNewlines = false);

} // namespace kovalin
