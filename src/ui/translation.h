#pragma once

#include "core/config/language.h"

#include <QLocale>
#include <QTranslator>

namespace kovalin {

// The screens' language for as long as it lives: the program's texts, Qt's own (the menus of text
// fields and scroll bars), and the default locale, which widgets and the web engine take (the
// engine as it starts: its menus and the language its requests ask for). Made once the
// application object exists and before any widget.
class Translation {
public:
    explicit Translation(Language language);
    ~Translation();
    Q_DISABLE_COPY_MOVE(Translation)

    Language language() const { return m_language; }
    // False when the language's file could not be read: the texts then show in their source.
    bool isLoaded() const { return m_loaded; }

private:
    Language m_language;
    bool m_loaded = false;
    QTranslator m_translator;
    QLocale m_previousLocale;
};

} // namespace kovalin
