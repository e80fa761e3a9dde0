/*
 * Checks how an argument list becomes a CommandLine and how text is made printable on a terminal.
 * The app's parser takes options and a link, the other parser takes a command word with its
 * arguments, and both throw Error for an option they do not know. The tests pass the arguments
 * without a program name and read the fields of the result, where options are keyed by name
 * without dashes. The last test checks escapeControls directly, then the same escaping in what
 * printLine writes.
 */
#include "core/base/error.h"
#include "core/config/command_line.h"

#include <gtest/gtest.h>

using namespace kovalin;

// A link in first place ends the reading. "-platformpluginpath" would throw by itself and
// "--web-host" would fill an option, yet here neither has any effect. The scheme matches in
// capitals, and the link is kept as typed.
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
    // The link stands last, so the options before it are still read. --quit-after-screenshot
    // passes with --screenshot beside it; alone it is refused in the next test.
    const CommandLine line = parseAppCommandLine(
        {QStringLiteral("--web-host"), QStringLiteral("w.example"), QStringLiteral("--reader-host=r.example"),
         QStringLiteral("--screenshot"), QStringLiteral("shot.png"), QStringLiteral("--quit-after-screenshot"),
         QStringLiteral("--language=en"), QStringLiteral("--theme=high-contrast"),
         QStringLiteral("kovalin://baca?content=1")});
    EXPECT_EQ(line.options.value(QStringLiteral("web-host")), QStringLiteral("w.example"));
    EXPECT_EQ(line.options.value(QStringLiteral("theme")), QStringLiteral("high-contrast"));
    EXPECT_EQ(line.options.value(QStringLiteral("reader-host")), QStringLiteral("r.example"));
    EXPECT_EQ(line.options.value(QStringLiteral("language")), QStringLiteral("en"));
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
        {QStringLiteral("--language")},
        {QStringLiteral("--quit-after-screenshot")},
    };
    for (const QStringList &arguments : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        try {
            parseAppCommandLine(arguments);
            // ADD_FAILURE lets the loop go on to the remaining rows, where FAIL would leave the
            // test at once.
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
    // The option comes before the command word, so the command need not be the first argument.
    const CommandLine line =
        parseCliCommandLine({QStringLiteral("--probe-host=p.example"), QStringLiteral("settings")});
    EXPECT_EQ(line.command, QStringLiteral("settings"));
    EXPECT_EQ(line.options.value(QStringLiteral("probe-host")), QStringLiteral("p.example"));
    // "BK-1" lands in the arguments, while "/tmp/b.pdf" is used up as the value of --output and
    // must not appear among them.
    const CommandLine open = parseCliCommandLine(
        {QStringLiteral("open"), QStringLiteral("BK-1"), QStringLiteral("--output"), QStringLiteral("/tmp/b.pdf")});
    EXPECT_EQ(open.command, QStringLiteral("open"));
    EXPECT_EQ(open.arguments, QStringList{QStringLiteral("BK-1")});
    EXPECT_EQ(open.outputFile, QStringLiteral("/tmp/b.pdf"));
    EXPECT_THROW(parseCliCommandLine({QStringLiteral("sync"), QStringLiteral("--bogus")}), Error);
    // The colours are the app's alone.
    EXPECT_THROW(parseCliCommandLine({QStringLiteral("sync"), QStringLiteral("--theme=dark")}), Error);
}

TEST(ConsoleText, controlCharactersFromOutsideAreWrittenAsVisibleEscapes)
{
    struct Case {
        QString text;
        const char *escaped;
        const char *keepingNewlines;
    } cases[] = {
        {QStringLiteral("Sejarah Ñusantara"), "Sejarah Ñusantara", "Sejarah Ñusantara"},
        // A terminal title (OSC 0 … BEL), a clipboard write (OSC 52) and a screen clear (CSI 2J).
        {QStringLiteral("a\x1b]0;pwned\x07") + QStringLiteral("b"), "a\\x1B]0;pwned\\x07b", "a\\x1B]0;pwned\\x07b"},
        {QStringLiteral("\x1b]52;c;aGk=\x07"), "\\x1B]52;c;aGk=\\x07", "\\x1B]52;c;aGk=\\x07"},
        {QStringLiteral("\x1b[2J"), "\\x1B[2J", "\\x1B[2J"},
        {QString(QChar(0x9B)) + QStringLiteral("2J"), "\\x9B2J", "\\x9B2J"},
        {QStringLiteral("BK-1\r\nforged line\tx\x7f"), "BK-1\\x0D\\x0Aforged line\\x09x\\x7F",
         "BK-1\\x0D\nforged line\\x09x\\x7F"},
        {QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b"), "a\\u2028b", "a\\u2028b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.escaped);
        // Controls become a backslash, "x" and two capital hex digits; U+2028 needs four digits
        // and gets the "u" form.
        EXPECT_EQ(escapeControls(c.text), QString::fromUtf8(c.escaped));
        // With true only the line feed stays: "\r\n" becomes "\x0D" and a real line break, and the
        // tab is still escaped.
        EXPECT_EQ(escapeControls(c.text, true), QString::fromUtf8(c.keepingNewlines));
    }

    // printLine is the door every line of the programs goes through.
    FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // The text has no line break of its own; the "\n" expected below is added by printLine.
    printLine(out, QStringLiteral("title \x1b[2J"));
    // A stream that was written needs a repositioning call before it may be read.
    std::rewind(out);
    char buffer[64] = {};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, out), nullptr);
    std::fclose(out);
    EXPECT_STREQ(buffer, "title \\x1B[2J\n");
}
