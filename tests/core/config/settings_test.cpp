/*
 * Checks how the start settings are gathered, validated and refused. loadSettings takes an option
 * map, a process environment and the path of an ini file; for the hosts and the theme these rank
 * in that order. parseHostSetting holds the rules for one host, and chooseLanguage combines the
 * language found by loadSettings with the system's list. The tests build their own environments
 * and ini files, so the machine's real settings play no part. The three hosts are required, which
 * is why tests about other settings fill them in first. A refused value throws Error with a
 * message that names the setting.
 */
#include "core/base/error.h"
#include "core/config/settings.h"

#include "test_support.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace kovalin;

TEST(HostSetting, acceptsHostAndPortAndLoopbackHttpOnly)
{
    struct Case {
        const char *value;
        const char *origin; // nullptr: refused
    } cases[] = {
        {"library.example.org", "https://library.example.org"},
        {"library.example.org:8443", "https://library.example.org:8443"},
        {"LIBRARY.Example.org", "https://library.example.org"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.3.4.5", "http://127.3.4.5"},
        {"http://localhost:9000", "http://localhost:9000"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"[::1]", "https://[::1]"},
        {"http://example.org", nullptr},
        {"http://10.0.0.1:80", nullptr},
        {"http://localhost.example.org", nullptr},
        {"https://example.org", nullptr},
        {"ftp://example.org", nullptr},
        {"example.org/webapp", nullptr},
        {"example.org?x=1", nullptr},
        {"example.org#top", nullptr},
        {"user@example.org", nullptr},
        {"http://user:pw@127.0.0.1", nullptr},
        {"exa mple.org", nullptr},
        {" example.org", nullptr},
        {"example.org:", nullptr},
        {"example.org:99999", nullptr},
        {"example.org:http", nullptr},
        {"", nullptr},
        {"http://", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        if (c.origin) {
            // The first argument is only the label for errors; the origin does not contain it.
            EXPECT_EQ(parseHostSetting(QStringLiteral("--web-host"), QString::fromUtf8(c.value)).origin,
                      QString::fromUtf8(c.origin));
        } else {
            try {
                parseHostSetting(QStringLiteral("--web-host"), QString::fromUtf8(c.value));
                ADD_FAILURE() << "accepted";
            } catch (const Error &error) {
                // The label given by the caller opens the message, so the same parser can serve an
                // option, a variable or a key in the file.
                EXPECT_TRUE(error.message().startsWith(QStringLiteral("--web-host: ")))
                    << error.message().toStdString();
                // Even for odd input the message has to stay on one line.
                EXPECT_FALSE(error.message().contains(u'\n'));
            }
        }
    }
}

TEST(HostSetting, keepsTheHostAloneForTheProbe)
{
    EXPECT_EQ(parseHostSetting(QStringLiteral("p"), QStringLiteral("dns.example.net")).host,
              QStringLiteral("dns.example.net"));
    EXPECT_EQ(parseHostSetting(QStringLiteral("p"), QStringLiteral("http://[::1]:80")).host, QStringLiteral("::1"));
}

TEST(LoadSettings, commandLineBeatsEnvironmentBeatsFile)
{
    test::TempFolders folders;
    const QString file = folders.path(QStringLiteral("settings.ini"));
    {
        // The inner block matters: QSettings writes its pending values to disk at the latest when
        // it is destroyed, so the file is complete before loadSettings opens it. Keys in the file
        // use underscores, where options use dashes.
        QSettings ini(file, QSettings::IniFormat);
        ini.setValue(QStringLiteral("web_host"), QStringLiteral("file-web.example"));
        ini.setValue(QStringLiteral("reader_host"), QStringLiteral("file-reader.example"));
        ini.setValue(QStringLiteral("probe_host"), QStringLiteral("file-probe.example"));
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("KOVALIN_WEB_HOST"), QStringLiteral("env-web.example"));
    env.insert(QStringLiteral("KOVALIN_READER_HOST"), QStringLiteral("env-reader.example"));
    // Each layer wins once: the web host is set in all three places, the reader host in the
    // environment and the file, and the probe host in the file alone.
    const Settings settings =
        loadSettings({{{QStringLiteral("web-host"), QStringLiteral("cli-web.example")}}, env, file});

    EXPECT_EQ(settings.webHost.origin, QStringLiteral("https://cli-web.example"));
    EXPECT_EQ(settings.webHost.source, QStringLiteral("command line"));
    EXPECT_EQ(settings.readerHost.origin, QStringLiteral("https://env-reader.example"));
    EXPECT_EQ(settings.readerHost.source, QStringLiteral("environment"));
    EXPECT_EQ(settings.probeHost.host, QStringLiteral("file-probe.example"));
    // For a value from the file the source is the file's own path, not a fixed word as for the
    // other two layers.
    EXPECT_EQ(settings.probeHost.source, file);
    // The path brings its leading slash and the origin ends without one, so joining them gives
    // exactly one slash.
    EXPECT_EQ(settings.webHost.url(QStringLiteral("/api25/public/")),
              QStringLiteral("https://cli-web.example/api25/public/"));
}

TEST(LoadSettings, refusesAMissingOrBadSettingByName)
{
    test::TempFolders folders;
    // The file is never created. A missing settings file is no error in itself; the call below
    // fails because nothing supplies the probe host.
    const QString file = folders.path(QStringLiteral("absent.ini"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("KOVALIN_WEB_HOST"), QStringLiteral("web.example"));
    env.insert(QStringLiteral("KOVALIN_READER_HOST"), QStringLiteral("reader.example"));
    try {
        loadSettings({{}, env, file});
        FAIL() << "a missing probe host was accepted";
    } catch (const Error &error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("no probe host is set")))
            << error.message().toStdString();
    }

    // With the probe host now present, the reader host is the one bad value left. The second
    // insert replaces the good reader host set above.
    env.insert(QStringLiteral("KOVALIN_PROBE_HOST"), QStringLiteral("probe.example"));
    env.insert(QStringLiteral("KOVALIN_READER_HOST"), QStringLiteral("http://reader.example"));
    try {
        loadSettings({{}, env, file});
        FAIL() << "http to a remote host was accepted";
    } catch (const Error &error) {
        // The prefix is the variable's name, not "reader_host", because the bad value came from
        // the environment.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("KOVALIN_READER_HOST: ")))
            << error.message().toStdString();
    }
}

// The number settings: the environment beats the file, and a value outside its range names the
// setting instead of turning into a limit nobody meant (an inactivity limit past what Qt's
// millisecond timeout holds, a book size whose bytes overflow).
TEST(LoadSettings, numberSettingsTakeTheirRangeOnly)
{
    test::TempFolders folders;
    const QString file = folders.path(QStringLiteral("settings.ini"));
    {
        QSettings ini(file, QSettings::IniFormat);
        // The book size is given in units of 2^20 bytes; the two waits below are in seconds.
        ini.setValue(QStringLiteral("max_book_size"), 512);
        ini.setValue(QStringLiteral("inactivity_timeout"), 30);
        ini.setValue(QStringLiteral("book_lock_wait"), 5);
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("KOVALIN_WEB_HOST"), QStringLiteral("web.example"));
    env.insert(QStringLiteral("KOVALIN_READER_HOST"), QStringLiteral("reader.example"));
    env.insert(QStringLiteral("KOVALIN_PROBE_HOST"), QStringLiteral("probe.example"));
    Settings settings = loadSettings({{}, env, file});
    // The cast comes before the shift so the sum is done in 64 bits: 512 << 20 is 536,870,912, but
    // 2048 << 20 would already be too large for a 32-bit int.
    EXPECT_EQ(settings.maxBookBytes, qint64(512) << 20);
    EXPECT_EQ(settings.inactivityLimit, std::chrono::seconds(30));
    EXPECT_EQ(settings.bookLockWait, std::chrono::seconds(5));

    // The file still says 512, so a result of 2,097,152 bytes can only come from the variable.
    env.insert(QStringLiteral("KOVALIN_MAX_BOOK_SIZE"), QStringLiteral("2"));
    EXPECT_EQ(loadSettings({{}, env, file}).maxBookBytes, qint64(2) << 20);

    // Several rows sit just past a bound. 1073741825 is 2^30 + 1, which would still fit in 64 bits
    // after the shift, so the range itself must refuse it, while 9223372036854775807 would
    // overflow. 86401 is a day in seconds plus one, and 601 is ten minutes plus one. 2147484
    // seconds are 2,147,484,000 milliseconds, more than the 2,147,483,647 a signed 32-bit int
    // holds. "4 GB" shows that a unit after the number is not accepted.
    const struct {
        const char *variable;
        const char *value;
    } refused[] = {
        {"KOVALIN_MAX_BOOK_SIZE", "0"},
        {"KOVALIN_MAX_BOOK_SIZE", "-5"},
        {"KOVALIN_MAX_BOOK_SIZE", "1073741825"},
        {"KOVALIN_MAX_BOOK_SIZE", "9223372036854775807"},
        {"KOVALIN_MAX_BOOK_SIZE", "4 GB"},
        {"KOVALIN_INACTIVITY_TIMEOUT", "86401"},
        {"KOVALIN_INACTIVITY_TIMEOUT", "2147484"},
        {"KOVALIN_BOOK_LOCK_WAIT", "0"},
        {"KOVALIN_BOOK_LOCK_WAIT", "601"},
    };
    for (const auto &[variable, value] : refused) {
        // A fresh copy for each row keeps one bad value from spoiling the next; otherwise a later
        // row could fail over an earlier variable.
        QProcessEnvironment bad = env;
        bad.insert(QString::fromLatin1(variable), QString::fromLatin1(value));
        try {
            loadSettings({{}, bad, file});
            ADD_FAILURE() << variable << "=" << value << " was accepted";
        } catch (const Error &error) {
            // The text after the name is checked too, so a different error about the same variable
            // would not pass.
            EXPECT_TRUE(error.message().startsWith(QString::fromLatin1(variable) + QStringLiteral(": give")))
                << error.message().toStdString();
        }
    }
}

// The screens' language: the command line beats the settings file, which beats the system's
// languages (the first of Indonesian and English in its list counts); with none of them,
// Indonesian, the library's own.
TEST(LoadSettings, theLanguageComesFromTheOptionTheFileOrTheSystem)
{
    test::TempFolders folders;
    QProcessEnvironment env;
    env.insert(QStringLiteral("KOVALIN_WEB_HOST"), QStringLiteral("web.example"));
    env.insert(QStringLiteral("KOVALIN_READER_HOST"), QStringLiteral("reader.example"));
    env.insert(QStringLiteral("KOVALIN_PROBE_HOST"), QStringLiteral("probe.example"));

    const QStringList english{QStringLiteral("en-US"), QStringLiteral("en")};
    const QStringList indonesian{QStringLiteral("id-ID"), QStringLiteral("id")};
    const QStringList neither{QStringLiteral("fr-FR"), QStringLiteral("de")};
    // The system's tags match on their whole language part, with "-" or "_" after it. In "a
    // language that only starts alike", matching "eng" by its first letters would give English,
    // but the expected result is the Indonesian fallback. "English after others" skips "fr", takes
    // "en-GB" and never gets to "id".
    const struct Case {
        const char *name;
        QStringList system;
        const char *file;   // the settings file's language, or nullptr
        const char *option; // --language, or nullptr
        Language expected;
    } cases[] = {
        {"English system", english, nullptr, nullptr, Language::English},
        {"Indonesian system", indonesian, nullptr, nullptr, Language::Indonesian},
        {"neither", neither, nullptr, nullptr, Language::Indonesian},
        {"no system language", {}, nullptr, nullptr, Language::Indonesian},
        {"the C locale", {QStringLiteral("C")}, nullptr, nullptr, Language::Indonesian},
        {"English after others",
         {QStringLiteral("fr"), QStringLiteral("en-GB"), QStringLiteral("id")},
         nullptr,
         nullptr,
         Language::English},
        {"Indonesian first",
         {QStringLiteral("de"), QStringLiteral("id_ID"), QStringLiteral("en")},
         nullptr,
         nullptr,
         Language::Indonesian},
        {"Indonesian by its old code", {QStringLiteral("in-ID")}, nullptr, nullptr, Language::Indonesian},
        {"a language that only starts alike",
         {QStringLiteral("eng"), QStringLiteral("ido")},
         nullptr,
         nullptr,
         Language::Indonesian},
        {"file over system", english, "id", nullptr, Language::Indonesian},
        {"file in capitals", indonesian, " EN ", nullptr, Language::English},
        {"option over system", indonesian, nullptr, "en", Language::English},
        {"option over file", english, "en", "id", Language::Indonesian},
        {"option over file over neither", neither, "id", "en", Language::English},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index, from its position in the array, gives each row a file of its own. With
        // a shared file, the language written by one row would still be there for a later row that
        // expects none.
        const QString file = folders.path(QStringLiteral("settings-%1.ini").arg(&c - cases));
        // The temporary QSettings dies at the end of this statement and so writes the file before
        // loadSettings reads it. A row without a file language leaves the file absent. The row
        // with " EN " shows that capitals and spaces around the word do no harm.
        if (c.file)
            QSettings(file, QSettings::IniFormat).setValue(QStringLiteral("language"), QString::fromLatin1(c.file));
        QMap<QString, QString> options;
        if (c.option)
            options.insert(QStringLiteral("language"), QString::fromLatin1(c.option));
        const Settings settings = loadSettings({options, env, file});
        // settings.language carries what the option or the file said, and the system's list
        // decides only when neither spoke. For "option over file", the file says "en", the option
        // "id", and the English system list is not asked.
        EXPECT_EQ(chooseLanguage(c.system, settings.language), c.expected);
    }
}

TEST(LoadSettings, refusesALanguageItDoesNotSpeakByName)
{
    test::TempFolders folders;
    const QString file = folders.path(QStringLiteral("settings.ini"));
    // This bad value stays in place for the rows below. Rows that give an option must still be
    // refused under the option's name, which shows that the option is looked at before the file.
    QSettings(file, QSettings::IniFormat).setValue(QStringLiteral("language"), QStringLiteral("fr"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("KOVALIN_WEB_HOST"), QStringLiteral("web.example"));
    env.insert(QStringLiteral("KOVALIN_READER_HOST"), QStringLiteral("reader.example"));
    env.insert(QStringLiteral("KOVALIN_PROBE_HOST"), QStringLiteral("probe.example"));
    // A setting must be "id" or "en" itself: "id-ID" is refused here though the system's list may
    // contain it. An option given with an empty value counts as given and is refused, instead of
    // falling back to the file.
    const struct {
        QMap<QString, QString> options;
        QString named;
    } cases[] = {
        {{}, QStringLiteral("language in ") + file + QStringLiteral(": give id or en")},
        {{{QStringLiteral("language"), QStringLiteral("id-ID")}}, QStringLiteral("--language: give id or en")},
        {{{QStringLiteral("language"), QString()}}, QStringLiteral("--language: give id or en")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named.toStdString());
        try {
            loadSettings({c.options, env, file});
            ADD_FAILURE() << "accepted";
        } catch (const Error &error) {
            // Comparing the whole message also proves that the refused word is not repeated in it.
            EXPECT_EQ(error.message(), c.named);
        }
    }
}

// The theme: the command line beats the environment beats the file, any letter case; a word it
// does not know names where it came from and what it may be, and stops the start.
TEST(LoadSettings, theThemeComesFromTheCommandLineEnvironmentOrFile)
{
    test::TempFolders folders;
    const QString file = folders.path(QStringLiteral("settings.ini"));
    {
        // As above, the block ends before the first load so that the theme has reached the disk.
        QSettings ini(file, QSettings::IniFormat);
        ini.setValue(QStringLiteral("theme"), QStringLiteral("dark"));
    }
    // Holds just the required hosts. Rows copy it, so a theme variable set for one row does not
    // reach the next.
    QProcessEnvironment hosts;
    hosts.insert(QStringLiteral("KOVALIN_WEB_HOST"), QStringLiteral("web.example"));
    hosts.insert(QStringLiteral("KOVALIN_READER_HOST"), QStringLiteral("reader.example"));
    hosts.insert(QStringLiteral("KOVALIN_PROBE_HOST"), QStringLiteral("probe.example"));
    // "system" as an option is a real choice: it beats the "dark" in the file. It gives the same
    // value as having nothing set, but by another route.
    struct Case {
        const char *what;
        const char *option;   // nullptr: not given
        const char *variable; // nullptr: not set
        bool fromFile;
        ThemeSetting theme;
    } cases[] = {
        {"nothing set", nullptr, nullptr, false, ThemeSetting::System},
        {"the file", nullptr, nullptr, true, ThemeSetting::Dark},
        {"the environment over the file", nullptr, "High-Contrast", true, ThemeSetting::HighContrast},
        {"the command line over both", "light", "dark", true, ThemeSetting::Light},
        {"the system's, asked for", "system", nullptr, true, ThemeSetting::System},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment env = hosts;
        if (c.variable)
            env.insert(QStringLiteral("KOVALIN_THEME"), QString::fromLatin1(c.variable));
        QMap<QString, QString> options;
        if (c.option)
            options.insert(QStringLiteral("theme"), QString::fromLatin1(c.option));
        // The file with "dark" exists throughout, so a row that wants no file value has to point
        // at a path that was never written.
        const QString settingsFile = c.fromFile ? file : folders.path(QStringLiteral("absent.ini"));
        EXPECT_EQ(loadSettings({options, env, settingsFile}).theme, c.theme);
    }

    // "highcontrast" without its hyphen is unknown, though "High-Contrast" passed above. The
    // file's valid "dark" is present for both rows, so a bad value in a higher layer stops the
    // load and is not skipped in favour of a lower one.
    const struct {
        const char *option;
        const char *variable;
        const char *named;
    } refused[] = {
        {"sepia", nullptr, "--theme: give system, light, dark or high-contrast"},
        {nullptr, "highcontrast", "KOVALIN_THEME: give system, light, dark or high-contrast"},
    };
    for (const auto &r : refused) {
        QProcessEnvironment env = hosts;
        QMap<QString, QString> options;
        if (r.option)
            options.insert(QStringLiteral("theme"), QString::fromLatin1(r.option));
        if (r.variable)
            env.insert(QStringLiteral("KOVALIN_THEME"), QString::fromLatin1(r.variable));
        try {
            loadSettings({options, env, file});
            ADD_FAILURE() << r.named << " was accepted";
        } catch (const Error &error) {
            EXPECT_EQ(error.message(), QString::fromLatin1(r.named));
        }
    }
}
