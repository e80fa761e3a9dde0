#pragma once

#include <QString>

namespace kovalin {

// The text with every control character (C0, DEL, C1) and line or paragraph separator written as
// a visible escape ("\x1B", "\u2028"), so that text from outside cannot move the cursor, set a
// terminal's title or clipboard, or start a line of its own. keepNewlines leaves "\n" alone,
// for the program's own multi-line texts.
QString escapeControls(const QString &text, bool keepNewlines = false);

// The most characters of a text from the library (a title, an author) that a screen lays out. No
// real one comes near it; one of megabytes would hold the window up for seconds at each layout.
inline constexpr qsizetype kMaxShownTextLength = 256;
// The text cut to kMaxShownTextLength characters, never inside a surrogate pair, with "…" after
// it when it was cut. What is stored keeps the whole text.
QString shownText(const QString &text);

} // namespace kovalin
