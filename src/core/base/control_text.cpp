#include "core/base/control_text.h"

#include <algorithm>

namespace kovalin {

QString escapeControls(const QString &text, bool keepNewlines)
{
    // Most text is printable ASCII through and through (a whole answer body, say): it is
    // returned as it is, without a look at each character's category.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; }))
        return text;
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const bool control = c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
                             || c.category() == QChar::Separator_Paragraph;
        if (!control || (keepNewlines && c == u'\n'))
            escaped += c;
        else if (c.unicode() < 0x100)
            escaped += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
        else
            escaped += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
    }
    return escaped;
}

QString shownText(const QString &text)
{
    if (text.size() <= kMaxShownTextLength)
        return text;
    qsizetype end = kMaxShownTextLength;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end) + u'\u2026';
}

} // namespace kovalin
