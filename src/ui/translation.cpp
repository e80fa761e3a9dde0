/*
 * Loads one language's compiled texts for the application and sets the default locale; destruction
 * takes both back.
 */
#include "ui/translation.h"

#include "ui/texts.h"

#include <QCoreApplication>

namespace kovalin {

Translation::Translation(Language language) : m_language(language)
{
    // The files are built into the program (translations/).
    m_loaded = m_translator.load(QStringLiteral(":/i18n/kovalin_%1.qm").arg(languageCode(language)));
    if (m_loaded)
        QCoreApplication::installTranslator(&m_translator);
    QLocale::setDefault(texts::locale());
}

Translation::~Translation()
{
    QCoreApplication::removeTranslator(&m_translator);
    // Member initialisation copied the default locale before the constructor's body changed it.
    QLocale::setDefault(m_previousLocale);
}

} // namespace kovalin
