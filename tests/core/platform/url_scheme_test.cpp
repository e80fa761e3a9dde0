/*
 * Tests how the program makes itself the handler for kovalin: links on Windows and Linux. The
 * first tests compare the generated registry arguments and desktop entry with exact expected text.
 * The fixture then puts small shell scripts first on PATH, lets runEach and registerUrlScheme
 * start them, and reads back the arguments they recorded. The expected runs there come from the
 * generating functions themselves, so the exact text is pinned by the first tests alone.
 */
#include "core/platform/url_scheme.h"

#include "core/base/error.h"

#include "test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kovalin;

TEST(WindowsRegistration, threeRunsWithTheQuotedOpenCommand)
{
    const QString program = QStringLiteral("C:\\Program Files\\Kovalin Edu\\kovalin.exe");
    const QList<QStringList> runs = windowsRegistryRuns(program);
    ASSERT_EQ(runs.size(), 3);
    // /ve sets the key's default value, and /f overwrites an existing one without a prompt that
    // nobody would answer.
    EXPECT_EQ(runs[0],
              (QStringList{"add", "HKCU\\Software\\Classes\\kovalin", "/ve", "/d", "URL:Kovalin Protocol", "/f"}));
    // Windows treats the key as a link protocol because a value of this name exists; it needs no
    // data.
    EXPECT_EQ(runs[1], (QStringList{"add", "HKCU\\Software\\Classes\\kovalin", "/v", "URL Protocol", "/f"}));
    // The inner quotes belong to the stored command. Without them the space in "Program Files"
    // would split the path, and "%1" is where Windows puts the link.
    EXPECT_EQ(runs[2], (QStringList{"add", "HKCU\\Software\\Classes\\kovalin\\shell\\open\\command", "/ve", "/d",
                                    "\"C:\\Program Files\\Kovalin Edu\\kovalin.exe\" \"%1\"", "/f"}));
}

// A reader of the entry unescapes Exec twice, first as a string and then as a quoted argument. So
// $ becomes \$ and then \\$, while a single backslash in the path ends up as four. The %u stays
// outside the quotes, where it is still replaced by the link.
TEST(LinuxRegistration, desktopEntryExecQuotesThePathAsOneArgument)
{
    struct Case {
        const char *path;
        const char *exec;
    } cases[] = {
        {"/usr/bin/kovalin", R"(Exec="/usr/bin/kovalin" %u)"},
        {"/opt/My Apps/kovalin", R"(Exec="/opt/My Apps/kovalin" %u)"},
        // Inside quotes $ " ` \ are escaped, % is doubled, then every backslash doubled again.
        {R"(/opt/a$b"c%d\e`f)", R"(Exec="/opt/a\\$b\\"c%%d\\\\e\\`f" %u)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Split into lines, so that contains compares a whole line and stray text before or after
        // Exec fails.
        const QStringList lines = desktopEntryText(QString::fromUtf8(c.path)).split(u'\n');
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.exec)))
            << desktopEntryText(QString::fromUtf8(c.path)).toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("MimeType=x-scheme-handler/kovalin;")));
    }
    // The name here must match the file that registration writes, kovalin.desktop, or the default
    // would point at no entry.
    EXPECT_EQ(xdgMimeArguments(), (QStringList{"default", "kovalin.desktop", "x-scheme-handler/kovalin"}));
}

namespace {

// Stand-in tools first on PATH, in a folder whose name has a space; each records its
// arguments, one per line and a "--" after each run, and fails the run named by FAIL_RUN.
class StandInTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        bin = folders.path(QStringLiteral("stand in bin"));
        ASSERT_TRUE(QDir().mkpath(bin));
        record = folders.path(QStringLiteral("record.txt"));
        oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RECORD"), record);
        // Sends the desktop entry into the temporary folder instead of the user's own, again
        // through a path with a space.
        env.insert(QStringLiteral("XDG_DATA_HOME"), folders.path(QStringLiteral("xdg data")));
    }
    // qputenv changes the whole test process, so later tests would otherwise keep searching this
    // folder.
    void TearDown() override { qputenv("PATH", oldPath); }

    void addTool(const QString &name)
    {
        QFile tool(bin + u'/' + name);
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
        // Each run is a new process, so the run number lives in a file next to the record: no file
        // counts as 0 and the first run becomes 1. FAIL_RUN defaults to 0, which no run has. The
        // arguments are written before the exit code is chosen, so a failing run is recorded too.
        tool.write("#!/bin/sh\n"
                   "n=$(cat \"$RECORD.count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$RECORD.count\"\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$RECORD\"; echo -- >> \"$RECORD\"\n"
                   "[ \"$n\" = \"${FAIL_RUN:-0}\" ] && exit 5\n"
                   "exit 0\n");
        tool.close();
        // Without the owner's execute bit the script could not be started.
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QList<QStringList> recordedRuns() const
    {
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Every "--" closes a list and opens the next, so "a", "--", "b", "--" gives {a}, {b} and
        // an empty list, which is removed after the loop. Empty arguments are lost and an argument
        // "--" would split a run, so neither can be checked with this.
        QList<QStringList> runs{{}};
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            if (line == QLatin1String("--"))
                runs.append(QStringList{});
            else
                runs.last().append(line);
        }
        runs.removeLast();
        return runs;
    }

    test::TempFolders folders;
    QString bin;
    QString record;
    QByteArray oldPath;
    QProcessEnvironment env;
};

} // namespace

TEST_F(StandInTools, eachRunGetsItsArgumentsExactlyAndAnErrorExitDoesNotStopTheNext)
{
    addTool(QStringLiteral("reg"));
    // The first of the three runs exits with 5, and all three must still be in the record.
    env.insert(QStringLiteral("FAIL_RUN"), QStringLiteral("1"));
    const QList<QStringList> runs = windowsRegistryRuns(QStringLiteral("C:\\My Apps\\kovalin.exe"));
    test::waitFor(runEach(QStringLiteral("reg"), runs, env));
    EXPECT_EQ(recordedRuns(), runs);
}

// No script is added here. Unlike an error exit, a program that cannot be started is thrown as
// Error.
TEST_F(StandInTools, aToolThatCannotStartFailsTheRemainingRuns)
{
    EXPECT_THROW(test::waitFor(runEach(QStringLiteral("reg"), windowsRegistryRuns(QStringLiteral("C:\\k.exe")), env)),
                 Error);
    EXPECT_TRUE(recordedRuns().isEmpty());
}

TEST_F(StandInTools, linuxRegistrationWritesTheEntryAndMakesItTheDefault)
{
    addTool(QStringLiteral("xdg-mime"));
    test::LogCapture capture;
    const QString program = folders.path(QStringLiteral("my apps/kovalin"));
    test::waitFor(registerUrlScheme(program, env, capture.log()));
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.all().toStdString();
    // Exactly one run, with the same arguments the earlier test spells out.
    EXPECT_EQ(recordedRuns(), QList<QStringList>{xdgMimeArguments()});
    QFile entry(folders.path(QStringLiteral("xdg data/applications/kovalin.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(entry.readAll()), desktopEntryText(program));
}

TEST_F(StandInTools, linuxRegistrationWithoutTheToolLogsOnceAndCompletes)
{
    qputenv("PATH", QFile::encodeName(bin)); // nothing to find there
    test::LogCapture capture;
    // runEach throws when a tool cannot start, but registration has to finish normally and leave
    // one log line.
    EXPECT_NO_THROW(test::waitFor(registerUrlScheme(QStringLiteral("/opt/kovalin"), env, capture.log())));
    ASSERT_EQ(capture.lines().size(), 1);
    EXPECT_TRUE(capture.lines().first().startsWith(QStringLiteral("Failed to register Linux protocol handler: ")));
}
