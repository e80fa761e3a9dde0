#pragma once

#include "core/config/language.h"
#include "core/config/paths.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <optional>

namespace kovalin {

// One of the library service's host settings, checked and resolved to an origin.
struct HostSetting {
    QString value;  // as given
    QString host;   // the host name (or address) alone
    QString origin; // "https://host[:port]", or "http://<loopback>[:port]" for the demo service
    QString source; // where the value came from, for `kovalin-cli settings`

    // The address of a path below the origin: url("/api25/public/") gives "https://host/api25/public/".
    QString url(const QString &path) const { return origin + path; }
};

// The program's colours: the system's (dark when its palette is, high contrast when it asks for
// it), or one palette whatever the system says.
enum class ThemeSetting { System, Light, Dark, HighContrast };

struct Settings {
    HostSetting webHost;
    HostSetting readerHost;
    HostSetting probeHost;
    // A transfer that moves no data for this long fails (KOVALIN_INACTIVITY_TIMEOUT or
    // inactivity_timeout in the settings file, in seconds).
    std::chrono::seconds inactivityLimit{60};
    // The largest book fetched (KOVALIN_MAX_BOOK_SIZE or max_book_size in the settings file, in
    // MiB); a larger one fails without touching the copy on disk.
    qint64 maxBookBytes = qint64(4096) << 20;
    // How long a book's download or opening waits for another holder of the book's lock before
    // it fails that book (KOVALIN_BOOK_LOCK_WAIT or book_lock_wait in the settings file, in
    // seconds). Reading or decrypting even the largest book holds the lock for less; a download
    // by another process may hold it for minutes, and a hung one for ever: this run then leaves
    // the book out, and the next one fetches it.
    std::chrono::milliseconds bookLockWait = std::chrono::seconds(30);
    // The screens' language when the user chose one (--language or language in the settings
    // file: id or en); without one the system's languages decide (chooseLanguage).
    std::optional<Language> language;
    // --theme, KOVALIN_THEME or theme in the settings file: system, light, dark or high-contrast.
    ThemeSetting theme = ThemeSetting::System;

    // The library API's base address; every endpoint is appended to it.
    QString apiBase() const { return webHost.url(QStringLiteral("/api25/public/")); }
};

// Where settings come from, highest first: command-line options, environment, settings file.
struct SettingsSources {
    QMap<QString, QString> options; // "web-host" -> value, "language" -> value, as given on the command line
    QProcessEnvironment environment;
    QString settingsFile;
};

// Reads and checks the three host settings and the others. Throws Error with one line naming the
// offending setting when a host is missing or not of the form host[:port], or another is not
// one of its values.
Settings loadSettings(const SettingsSources &sources);

// Checks one value; `name` is the setting's name as the user gave it, for the message.
HostSetting parseHostSetting(const QString &name, const QString &value);

} // namespace kovalin
