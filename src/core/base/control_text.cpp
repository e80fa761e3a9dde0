#include "core/base/control_text.h"

namespace kovalin {

QString escapeControls(const QString &text, bool keepNewlines)
{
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

} // namespace kovalin
