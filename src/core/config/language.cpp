/*
 * Converts between language codes and Language, and picks the language of the screens by passing
 * the primary part of each system language name to parseLanguage in turn.
 */
#include "core/config/language.h"

namespace kovalin {

std::optional<Language> parseLanguage(const QString &code)
{
    if (code.compare(QLatin1String("id"), Qt::CaseInsensitive) == 0)
        return Language::Indonesian;
    if (code.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0)
        return Language::English;
    return std::nullopt;
}

QString languageCode(Language language)
{
    switch (language) {
    case Language::Indonesian: return QStringLiteral("id");
    case Language::English: return QStringLiteral("en");
    }
    return QStringLiteral("id");
}

Language chooseLanguage(const QStringList &systemLanguages, std::optional<Language> chosen)
{
    if (chosen)
        return *chosen;
    // The list's order decides among supported names: "fr-FR", "en_GB", "id" gives English,
    // because French is passed over and "en" comes before "id".
    for (const QString &name : systemLanguages) {
        // "in" is the code that Java and older systems still give Indonesian.
        const QString primary = name.section(u'-', 0, 0).section(u'_', 0, 0);
        if (primary.compare(QLatin1String("in"), Qt::CaseInsensitive) == 0)
            return Language::Indonesian;
        if (const std::optional<Language> language = parseLanguage(primary))
            return *language;
    }
    return Language::Indonesian;
}

} // namespace kovalin
