/*
 * Builds Settings by looking each value up in its sources in order of precedence and checking it
 * before it is stored. loadSettings walks kHostKeys and hands each host it finds to
 * parseHostSetting, which turns the text into an origin; numbers, language and theme come from
 * helpers of their own. The first source that has a key decides: a bad value there throws an Error
 * naming the setting and does not fall back to the next source. Hosts must be set somewhere, while
 * the other settings keep their defaults when absent.
 */
#include "core/config/settings.h"

#include "core/base/error.h"

#include <QHostAddress>
#include <QSettings>
#include <QUrl>

#include <array>
#include <optional>
#include <utility>

namespace kovalin {

namespace {

// The names of one host setting in each source, with the member of Settings it fills, so that
// loadSettings can treat the hosts alike in one loop.
struct HostKey {
    const char *option;
    const char *environment;
    const char *fileKey;
    HostSetting Settings::*field;
};

constexpr std::array<HostKey, 3> kHostKeys{{
    {"web-host", "KOVALIN_WEB_HOST", "web_host", &Settings::webHost},
    {"reader-host", "KOVALIN_READER_HOST", "reader_host", &Settings::readerHost},
    {"probe-host", "KOVALIN_PROBE_HOST", "probe_host", &Settings::probeHost},
}};

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Text that is not an IP address gives a null QHostAddress.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

[[noreturn]] void refuse(const QString &name, const QString &why)
{
    // Both texts go in with a single arg call, so a "%2" inside the name is not taken for a
    // placeholder.
    throw Error(QStringLiteral("%1: %2").arg(name, why));
}

// Far beyond any real use, and small enough that no product with them overflows.
constexpr qint64 kMaxBookSizeSetting = qint64(1) << 30; // MiB
constexpr qint64 kMaxSecondsSetting = 24 * 3600;
// Beyond this a sync that meets a hung holder seems to hang itself.
constexpr qint64 kMaxLockWaitSetting = 600;

// A number setting from the environment or else the settings file, when either gives it.
std::optional<qint64> positiveNumber(const SettingsSources &sources, const QSettings &file, const char *variable,
                                     const char *fileKey, const QString &what, qint64 maximum)
{
    const QString name = QString::fromLatin1(variable);
    const QString key = QString::fromLatin1(fileKey);
    // Presence decides, not content: a variable set to an empty string is still used, and then
    // fails as not being a number instead of giving way to the settings file.
    const bool fromEnvironment = sources.environment.contains(name);
    if (!fromEnvironment && !file.contains(key))
        return std::nullopt;
    const QString value = fromEnvironment ? sources.environment.value(name) : file.value(key).toString();
    bool ok = false;
    const qint64 number = value.trimmed().toLongLong(&ok);
    const QString shownName = fromEnvironment ? name : key + QStringLiteral(" in ") + sources.settingsFile;
    // ok is false for text that is no whole number, such as "1.5" or "", and also for one too
    // large for qint64.
    if (!ok || number <= 0)
        throw Error(QStringLiteral("%1: give %2 above 0").arg(shownName, what));
    if (number > maximum)
        throw Error(QStringLiteral("%1: give %2 up to %3").arg(shownName, what).arg(maximum));
    return number;
}

// The language the command line or else the settings file names, when either does.
std::optional<Language> chosenLanguage(const SettingsSources &sources, const QSettings &file)
{
    const QString option = QStringLiteral("language");
    const bool fromCommandLine = sources.options.contains(option);
    if (!fromCommandLine && !file.contains(option))
        return std::nullopt;
    const QString value = fromCommandLine ? sources.options.value(option) : file.value(option).toString();
    if (const std::optional<Language> language = parseLanguage(value.trimmed()))
        return language;
    throw Error(QStringLiteral("%1: give id or en")
                    .arg(fromCommandLine ? QStringLiteral("--language")
                                         : option + QStringLiteral(" in ") + sources.settingsFile));
}

// themeSetting searches this table; its error message lists the same names by hand, so the two
// have to change together.
const std::array<std::pair<ThemeSetting, QLatin1StringView>, 4> kThemeNames{{
    {ThemeSetting::System, QLatin1StringView("system")},
    {ThemeSetting::Light, QLatin1StringView("light")},
    {ThemeSetting::Dark, QLatin1StringView("dark")},
    {ThemeSetting::HighContrast, QLatin1StringView("high-contrast")},
}};

// The theme from the command line, else the environment, else the settings file.
ThemeSetting themeSetting(const SettingsSources &sources, const QSettings &file)
{
    const QString option = QStringLiteral("theme");
    const QString variable = QStringLiteral("KOVALIN_THEME");
    QString name;
    QString value;
    if (sources.options.contains(option)) {
        name = QStringLiteral("--theme");
        value = sources.options.value(option);
    } else if (sources.environment.contains(variable)) {
        name = variable;
        value = sources.environment.value(variable);
    } else if (file.contains(option)) {
        name = option + QStringLiteral(" in ") + sources.settingsFile;
        value = file.value(option).toString();
    } else {
        return ThemeSetting::System;
    }
    for (const auto &[theme, themeName] : kThemeNames) {
        if (value.trimmed().compare(themeName, Qt::CaseInsensitive) == 0)
            return theme;
    }
    throw Error(QStringLiteral("%1: give system, light, dark or high-contrast").arg(name));
}

} // namespace

// Narrows the text step by step, so that QUrl is left with nothing but a host and port to parse.
// "localhost:8080" gives the host "localhost" and an https origin with port 8080. The source
// member stays empty here; loadSettings fills it in.
HostSetting parseHostSetting(const QString &name, const QString &value)
{
    if (value.trimmed().isEmpty())
        refuse(name, QStringLiteral("is empty; give host[:port]"));
    // The value is checked as given, not trimmed, so a leading or trailing space is refused too,
    // unlike in the number, language and theme settings.
    for (const QChar c : value) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            refuse(name, QStringLiteral("must not contain spaces or control characters; give host[:port]"));
    }

    QString rest = value;
    QString scheme = QStringLiteral("https");
    if (rest.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        scheme = QStringLiteral("http");
        rest = rest.mid(7);
    } else if (rest.contains(QLatin1String("://"))) {
        refuse(name, QStringLiteral("give host[:port] without a scheme (https is implied); "
                                    "http://host[:port] is accepted only for a loopback host"));
    }
    // HostSetting::url appends paths straight to the origin, so the origin must end after the host
    // or port. An "@" would also make the text before it user information and the text after it
    // the host.
    if (rest.contains(u'/') || rest.contains(u'?') || rest.contains(u'#') || rest.contains(u'@')
        || rest.contains(u'\\'))
        refuse(name, QStringLiteral("must be host[:port] alone, without a path, query, fragment or user information"));

    const QUrl url(scheme + QStringLiteral("://") + rest, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        refuse(name, QStringLiteral("is not a valid host[:port]"));
    // A URL may carry a bare colon after its host and still be valid, so the check above does not
    // catch "localhost:".
    if (rest.endsWith(u':'))
        refuse(name, QStringLiteral("has an empty port; give host[:port]"));
    // The parsed host has neither the port nor the brackets of an IPv6 address, which is the form
    // isLoopback can read.
    if (scheme == QLatin1String("http") && !isLoopback(url.host()))
        refuse(name, QStringLiteral("http:// is accepted only for a loopback host (127.0.0.0/8, ::1, localhost); "
                                    "give host[:port] for an https host"));

    HostSetting setting;
    setting.value = value;
    setting.host = url.host();
    // FullyEncoded writes an international host name in its ASCII form.
    setting.origin = url.toString(QUrl::FullyEncoded);
    return setting;
}

Settings loadSettings(const SettingsSources &sources)
{
    const QSettings file(sources.settingsFile, QSettings::IniFormat);
    Settings settings;
    for (const HostKey &key : kHostKeys) {
        const QString option = QString::fromLatin1(key.option);
        const QString environment = QString::fromLatin1(key.environment);
        const QString fileKey = QString::fromLatin1(key.fileKey);
        QString name;
        QString value;
        QString source;
        if (sources.options.contains(option)) {
            name = QStringLiteral("--") + option;
            value = sources.options.value(option);
            source = QStringLiteral("command line");
        } else if (sources.environment.contains(environment)) {
            name = environment;
            value = sources.environment.value(environment);
            source = QStringLiteral("environment");
        } else if (file.contains(fileKey)) {
            name = fileKey + QStringLiteral(" in ") + sources.settingsFile;
            value = file.value(fileKey).toString();
            source = sources.settingsFile;
        } else {
            // The readable name is the option up to its hyphen: "web-host" gives "no web host is
            // set".
            throw Error(QStringLiteral("no %1 is set: give --%2, %3 or %4 in %5")
                            .arg(option.left(option.indexOf(u'-')) + QStringLiteral(" host"), option, environment,
                                 fileKey, sources.settingsFile));
        }
        HostSetting setting = parseHostSetting(name, value);
        setting.source = source;
        // The pointer to member selects the target: for "web-host" this assigns settings.webHost.
        settings.*key.field = setting;
    }

    if (const auto seconds = positiveNumber(sources, file, "KOVALIN_INACTIVITY_TIMEOUT", "inactivity_timeout",
                                            QStringLiteral("a whole number of seconds"), kMaxSecondsSetting))
        settings.inactivityLimit = std::chrono::seconds(*seconds);
    // The shift turns MiB into bytes: 1 becomes 1048576. The largest value allowed, 2^30 MiB,
    // becomes 2^50 bytes, well within qint64.
    if (const auto megabytes = positiveNumber(sources, file, "KOVALIN_MAX_BOOK_SIZE", "max_book_size",
                                              QStringLiteral("a whole number of MiB"), kMaxBookSizeSetting))
        settings.maxBookBytes = *megabytes << 20;
    if (const auto seconds = positiveNumber(sources, file, "KOVALIN_BOOK_LOCK_WAIT", "book_lock_wait",
                                            QStringLiteral("a whole number of seconds"), kMaxLockWaitSetting))
        settings.bookLockWait = std::chrono::seconds(*seconds);
    settings.language = chosenLanguage(sources, file);
    settings.theme = themeSetting(sources, file);
    return settings;
}

} // namespace kovalin
