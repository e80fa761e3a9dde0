#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kovalin {

// The languages the screens speak. Indonesian is the library's own and the texts' source.
enum class Language { Indonesian, English };

// "id" or "en" (any letter case) as a language; nothing for anything else.
std::optional<Language> parseLanguage(const QString &code);
QString languageCode(Language language);

// The language of the screens: the one chosen in the settings, else the first of Indonesian and
// English among the system's UI languages (QLocale::system().uiLanguages(), most wanted first,
// as "en-US", "id", "en_GB"), else Indonesian.
Language chooseLanguage(const QStringList &systemLanguages, std::optional<Language> chosen);

} // namespace kovalin
