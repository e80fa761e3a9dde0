/*
 * Checks the text made from exceptions and the way DebugLog treats its file, its sinks and Qt's
 * logging rules. A written line passes its category first: a disabled one stops it, an enabled one
 * lets it go on to the file and the sinks. The file tests read the result back from disk, as text
 * or as permission bits.
 */
#include "core/base/debug_log.h"
#include "core/base/error.h"

#include "test_support.h"

#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/stat.h>

using namespace kovalin;

Q_LOGGING_CATEGORY(lcTest, "kovalin.test")
Q_LOGGING_CATEGORY(lcOther, "kovalin.other")

TEST(ErrorText, namesTheKindBeforeTheMessage)
{
    struct Case {
        // An exception_ptr can hold any thrown type. The 42 is no std::exception and has no
        // message, so it gets the fixed text.
        std::exception_ptr error;
        const char *text;
    } cases[] = {
        {std::make_exception_ptr(Error(QStringLiteral("Unauthorized access"))), "Exception: Unauthorized access"},
        {std::make_exception_ptr(FormatError(QStringLiteral("Invalid token"))), "FormatException: Invalid token"},
        {std::make_exception_ptr(std::runtime_error("disk full")), "Exception: disk full"},
        {std::make_exception_ptr(42), "Exception: unknown error"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(errorText(c.error), QString::fromUtf8(c.text));
}

TEST(DebugLog, appendsEveryLineToTheFileAndTheSinks)
{
    test::TempFolders folders;
    const QString path = folders.path(QStringLiteral("log.txt"));
    {
        // The inner scope closes the file, and so flushes it, before the log opens it.
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier run\n");
    }
    DebugLog log;
    log.setStderrEnabled(false);
    QStringList seen;
    log.addSink([&](const DebugLog::Line &line) { seen << line.category + u'|' + line.text; });
    ASSERT_TRUE(log.setFile(path));
    log.write(lcTest(), QStringLiteral("first"));
    log.write(lcTest(), QStringLiteral("second"));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // One line from the earlier run and two new ones: setFile() appends and does not truncate.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("earlier run"));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" kovalin.test: first")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" kovalin.test: second")));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("kovalin.test|first"), QStringLiteral("kovalin.test|second")}));
}

// Qt's logging rules silence a module's lines everywhere they would go, and no other's.
TEST(DebugLog, aCategoryTurnedOffByQtsRulesWritesNothing)
{
    DebugLog log;
    log.setStderrEnabled(false);
    QStringList seen;
    log.addSink([&](const DebugLog::Line &line) { seen << line.category + u'|' + line.text; });
    QLoggingCategory::setFilterRules(QStringLiteral("kovalin.test.info=false"));
    // The filter rules apply to the whole process, so they are reset however the test ends.
    const auto restoreRules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    log.write(lcTest(), QStringLiteral("silenced"));
    log.write(lcOther(), QStringLiteral("shown"));
    EXPECT_EQ(seen, QStringList{QStringLiteral("kovalin.other|shown")});
}

TEST(DebugLog, theFileIsOwnerOnlyWhenMadeAndWhenAnEarlierRunLeftItOpen)
{
    // It names every borrowed book.
    const auto modeOf = [](const QString &path) {
        struct stat info {};
        // 07777 lies outside what the 0777 mask can yield, so a failed stat never matches an
        // expected mode.
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 07777;
    };
    test::TempFolders folders;
    const QString made = folders.path(QStringLiteral("made.txt"));
    const QString open = folders.path(QStringLiteral("open.txt"));
    {
        QFile earlier(open);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0644), 0);
    // With no umask to remove bits, the 0600 below can come only from the log itself. The old
    // value is put back before the first ASSERT, which could leave the test early.
    const mode_t umask = ::umask(0);
    DebugLog log;
    log.setStderrEnabled(false);
    const bool madeOpened = log.setFile(made);
    ::umask(umask);
    ASSERT_TRUE(madeOpened);
    EXPECT_EQ(modeOf(made), 0600u);
    ASSERT_TRUE(log.setFile(open));
    EXPECT_EQ(modeOf(open), 0600u);
}
