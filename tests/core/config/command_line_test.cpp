#include "core/base/error.h"
#include "core/config/command_line.h"

#include <gtest/gtest.h>

using namespace kovalin;

TEST(AppCommandLine, aLinkFirstIsTheStartLinkAndNothingElseCounts)
{
    // What a link crafted to break out of its quotes turns into on Windows.
    const QStringList hostile = {QStringLiteral("KOVALIN://baca?content=x"),
                                 QStringLiteral("-platformpluginpath"),
                                 QStringLiteral("\\\\evil\\share"),
                                 QStringLiteral("--web-host"),
                                 QStringLiteral("http://evil.example"),
                                 QStringLiteral("--screenshot"),
                                 QStringLiteral("/tmp/x")};
    const CommandLine line = parseAppCommandLine(hostile);
    ASSERT_TRUE(line.link);
    EXPECT_EQ(*line.link, hostile.first());
    EXPECT_TRUE(line.options.isEmpty());
    EXPECT_TRUE(line.screenshotFile.isEmpty());
    EXPECT_FALSE(line.help);
}

TEST(AppCommandLine, readsOptionsInBothFormsAndALaterLink)
{
    const CommandLine line = parseAppCommandLine(
        {QStringLiteral("--web-host"), QStringLiteral("w.example"), QStringLiteral("--reader-host=r.example"),
         QStringLiteral("--screenshot"), QStringLiteral("shot.png"), QStringLiteral("--quit-after-screenshot"),
         QStringLiteral("kovalin://baca?content=1")});
    EXPECT_EQ(line.options.value(QStringLiteral("web-host")), QStringLiteral("w.example"));
    EXPECT_EQ(line.options.value(QStringLiteral("reader-host")), QStringLiteral("r.example"));
    EXPECT_EQ(line.screenshotFile, QStringLiteral("shot.png"));
    EXPECT_TRUE(line.quitAfterScreenshot);
    EXPECT_EQ(line.link.value_or(QString()), QStringLiteral("kovalin://baca?content=1"));
}

TEST(AppCommandLine, refusesWhatItDoesNotKnowWithoutEchoingValues)
{
    const QStringList cases[] = {
        {QStringLiteral("-platformpluginpath"), QStringLiteral("/tmp/evil")},
        {QStringLiteral("--platform=offscreen")},
        {QStringLiteral("https://example.org/?token=secret")},
        // A link behind a dash, its "=" encoded: nothing marks where a name would end.
        {QStringLiteral("--kovalin://baca?content%3Dx%26token%3Dsecret")},
        {QStringLiteral("-kovalin://baca/secret")},
        {QStringLiteral("--web-host")},
        {QStringLiteral("--quit-after-screenshot")},
    };
    for (const QStringList &arguments : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        try {
            parseAppCommandLine(arguments);
            ADD_FAILURE() << "accepted";
        } catch (const Error &error) {
            EXPECT_FALSE(error.message().contains(QStringLiteral("secret")));
            EXPECT_FALSE(error.message().contains(QStringLiteral("/tmp/evil")));
            EXPECT_FALSE(error.message().contains(QStringLiteral("offscreen")));
        }
    }
}

TEST(CliCommandLine, takesOneCommandWord)
{
    const CommandLine line =
        parseCliCommandLine({QStringLiteral("--probe-host=p.example"), QStringLiteral("settings")});
    EXPECT_EQ(line.command, QStringLiteral("settings"));
    EXPECT_EQ(line.options.value(QStringLiteral("probe-host")), QStringLiteral("p.example"));
    const CommandLine open = parseCliCommandLine(
        {QStringLiteral("open"), QStringLiteral("BK-1"), QStringLiteral("--output"), QStringLiteral("/tmp/b.pdf")});
    EXPECT_EQ(open.command, QStringLiteral("open"));
    EXPECT_EQ(open.arguments, QStringList{QStringLiteral("BK-1")});
    EXPECT_EQ(open.outputFile, QStringLiteral("/tmp/b.pdf"));
    EXPECT_THROW(parseCliCommandLine({QStringLiteral("sync"), QStringLiteral("--bogus")}), Error);
}
