/*
 * Runs the desktop program and its command line tool as child processes and judges them from
 * outside, by exit code, printed text, log and files left behind. Each test passes its fixture's
 * environment to the children, so successive runs in one test build on the same secret store and
 * documents folder. Tests that need a library start a DemoLibrary and put its address into
 * KOVALIN_WEB_HOST before the first run. Signing in stores a token that the later commands pick
 * up. Secrets are collected while they still exist and searched for in outputs and files at the
 * end.
 */
#include "demo_library.h"
#include "process_fixture.h"
#include "secret_sweep.h"

#include "core/library/borrow_records.h"
#include "core/platform/file_secret_store.h"
#include "core/store/book_cipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

using namespace kovalin;
using namespace kovalin::test;
using namespace std::chrono_literals;

namespace {

// True when the picture holds more than one colour.
bool hasContent(const QImage &image)
{
    // QImage built from a path is null when the file is missing or unreadable, so a screenshot
    // that was never written counts as having no content.
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    // Samples every fourth pixel of every fourth row, about one in sixteen, against the top left
    // pixel. A detail lying wholly between the samples goes unnoticed.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// Signs the CLI in, the token given on standard input.
int loginCli(ProgramFixture &fixture, const QByteArray &token)
{
    // Started by hand because the token has to be written to the child's standard input.
    QProcess login;
    login.setProcessEnvironment(fixture.env);
    login.start(cliPath(), {QStringLiteral("login")});
    login.write(token + "\n");
    // Ends the child's input once the buffered token is written, so a reader waiting for the end
    // of input does not hang.
    login.closeWriteChannel();
    // A start that fails or a run longer than 30 seconds gives -1, so a caller comparing with 0
    // sees it as a failure too.
    return login.waitForFinished(30'000) ? login.exitCode() : -1;
}

} // namespace

TEST(Startup, badOrMissingSettingsPrintOneLineAndExit2)
{
    ProgramFixture fixture;
    struct Case {
        QStringList arguments;
        // Variable taken out of the child's environment, or null when the bad setting is on the
        // command line.
        const char *unsetVariable;
        // Text the single error line must contain, so that the user learns which setting to
        // correct.
        const char *named;
    } cases[] = {
        {{QStringLiteral("--web-host"), QStringLiteral("http://example.org")}, nullptr, "--web-host"},
        {{QStringLiteral("--probe-host=dns.example/path")}, nullptr, "--probe-host"},
        {{}, "KOVALIN_READER_HOST", "reader host"},
        {{QStringLiteral("--bogus")}, nullptr, "--bogus"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.named);
        // A new fixture per case keeps the variable removed for the third case from being absent
        // in the fourth.
        ProgramFixture run;
        if (c.unsetVariable)
            run.env.remove(QString::fromLatin1(c.unsetVariable));
        QByteArray out;
        QByteArray err;
        EXPECT_EQ(run.run(appPath(), c.arguments, &out, &err), 2);
        // Skipping empty parts drops the piece after the final newline, so "text\n" counts as one
        // line.
        const QStringList lines = QString::fromUtf8(err).split(u'\n', Qt::SkipEmptyParts);
        // Has to be an ASSERT: first() below may not be called on an empty list.
        ASSERT_EQ(lines.size(), 1) << err.toStdString();
        EXPECT_TRUE(lines.first().contains(QString::fromUtf8(c.named))) << lines.first().toStdString();
    }
}

TEST(Startup, registersTheSchemeAndShowsTheWindow)
{
    ProgramFixture fixture;
    const QString shot = fixture.folders.path(QStringLiteral("shot.png"));
    ASSERT_EQ(fixture.run(appPath(), {QStringLiteral("--screenshot"), shot, QStringLiteral("--quit-after-screenshot")}),
              0)
        << fixture.log().toStdString();
    EXPECT_TRUE(hasContent(QImage(shot)));

    QFile entry(fixture.folders.path(QStringLiteral("xdg-data/applications/kovalin.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // arg() replaces only %1; the %u has no digit and stays, as the desktop entry's placeholder
    // for the link. The quotes keep a program path with a space in one piece.
    EXPECT_TRUE(QString::fromUtf8(entry.readAll()).contains(QStringLiteral("Exec=\"%1\" %u").arg(appPath())));
    QByteArray out;
    // Asks through the fixture's environment, so the query looks at the same folders the program
    // registered in.
    ASSERT_EQ(
        fixture.run(QStringLiteral("xdg-mime"),
                    {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/kovalin")},
                    &out),
        0);
    EXPECT_EQ(out.trimmed(), QByteArray("kovalin.desktop"));
    EXPECT_FALSE(fixture.log().contains(QStringLiteral("Failed to")));

    // A start from another folder points the scheme at the program file that runs now.
    const QString moved = fixture.folders.path(QStringLiteral("other folder/kovalin"));
    // QFile::copy does not create folders, so the target's folder has to exist first. The space in
    // its name also exercises the quoting in the Exec line.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(moved).absolutePath()));
    ASSERT_TRUE(QFile::copy(appPath(), moved));
    ASSERT_EQ(fixture.run(moved, {QStringLiteral("--screenshot"), shot, QStringLiteral("--quit-after-screenshot")}), 0);
    // open() fails on a QFile that is already open. Closing and reopening also reads the entry
    // from its start as it is now on disk.
    entry.close();
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(entry.readAll()).contains(QStringLiteral("Exec=\"%1\" %u").arg(moved)));
}

TEST(Startup, aLaterStartThatHandsItsLinkOverStillPointsTheSchemeAtItself)
{
    ProgramFixture fixture;
    QFile entry(fixture.folders.path(QStringLiteral("xdg-data/applications/kovalin.desktop")));
    // Gives false while the entry does not exist yet, which lets waitUntil poll it. Closing first
    // makes repeated calls possible and does nothing on a file that is not open.
    const auto entryRuns = [&entry](const QString &program) {
        entry.close();
        return entry.open(QIODevice::ReadOnly)
               && QString::fromUtf8(entry.readAll()).contains(QStringLiteral("Exec=\"%1\" %u").arg(program));
    };
    fixture.startApp();
    // The running program claims the hand-over channel before it registers.
    ASSERT_TRUE(waitUntil([&] { return entryRuns(appPath()); }, 30s)) << fixture.log().toStdString();

    const QString moved = fixture.folders.path(QStringLiteral("new folder/kovalin"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(moved).absolutePath()));
    ASSERT_TRUE(QFile::copy(appPath(), moved));
    // The first program is still running, so this start passes its link on and ends by itself with
    // 0.
    ASSERT_EQ(fixture.run(moved, {QStringLiteral("kovalin://open?code=B1")}), 0) << fixture.log().toStdString();
    EXPECT_EQ(fixture.log().count(QStringLiteral("Handed over to the running program")), 1);
    // Checked without waiting: the copy has already exited, so it must have rewritten the entry
    // before it ended.
    EXPECT_TRUE(entryRuns(moved)) << "the copy that handed its link over did not point the scheme at itself";
}

TEST(Startup, withoutTheRegistrationToolTheFailureIsLoggedOnceAndTheWindowStillShows)
{
    ProgramFixture fixture;
    const QString emptyBin = fixture.folders.path(QStringLiteral("empty-bin"));
    QDir().mkpath(emptyBin);
    // Replaces PATH instead of extending it, so a tool that the program looks up by name cannot be
    // found.
    fixture.env.insert(QStringLiteral("PATH"), emptyBin);
    const QString shot = fixture.folders.path(QStringLiteral("shot.png"));
    // Exit code 0 shows that a failed registration does not stop the program.
    ASSERT_EQ(fixture.run(appPath(), {QStringLiteral("--screenshot"), shot, QStringLiteral("--quit-after-screenshot")}),
              0);
    EXPECT_TRUE(hasContent(QImage(shot)));
    EXPECT_EQ(fixture.log().count(QStringLiteral("Failed to register Linux protocol handler: ")), 1)
        << fixture.log().toStdString();
}

TEST(Cli, settingsShowsEveryValueAndItsSourceButNoSecret)
{
    ProgramFixture fixture;
    fixture.env.insert(QStringLiteral("KOVALIN_WEB_HOST"), QStringLiteral("http://127.0.0.1:8123"));
    QByteArray out;
    ASSERT_EQ(fixture.run(cliPath(),
                          {QStringLiteral("--probe-host"), QStringLiteral("dns.example"), QStringLiteral("settings")},
                          &out),
              0);
    const QString text = QString::fromUtf8(out);
    EXPECT_TRUE(text.contains(QStringLiteral("http://127.0.0.1:8123  (environment)"))) << out.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("https://reader.example  (environment)")));
    EXPECT_TRUE(text.contains(QStringLiteral("dns.example  (command line)")));
    // The pattern allows any number of padding spaces before "file". The path is escaped because
    // its dots and other special characters would otherwise act as pattern syntax.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("secret store +file ")
                                                 + QRegularExpression::escape(fixture.folders.paths().secretsFile()))))
        << out.toStdString();
    EXPECT_TRUE(text.contains(fixture.folders.paths().documentsDir));
}

TEST(Cli, loginReadsTheTokenFromStandardInputAndWhoamiReadsItsUserCode)
{
    ProgramFixture fixture;
    QByteArray out;
    QByteArray err;
    EXPECT_EQ(fixture.run(cliPath(), {QStringLiteral("whoami")}, &out, &err), 1);
    EXPECT_EQ(err.trimmed(), QByteArray("not signed in"));

    // The user code sits in the token's middle part, as Base64url without padding. The 4711 at
    // data.user.code is what login and whoami print below.
    const QByteArray payload = QByteArray("{\"data\":{\"user\":{\"code\":4711}}}")
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QByteArray token = "hdr." + payload + ".S1GNATURE";
    // Written out instead of calling loginCli because the printed output is checked as well as the
    // exit code.
    QProcess login;
    login.setProcessEnvironment(fixture.env);
    login.start(cliPath(), {QStringLiteral("login")});
    login.write(token + "\n");
    login.closeWriteChannel();
    ASSERT_TRUE(login.waitForFinished(30'000));
    EXPECT_EQ(login.exitCode(), 0);
    EXPECT_EQ(login.readAllStandardOutput().trimmed(), QByteArray("signed in as user 4711"));

    EXPECT_EQ(fixture.run(cliPath(), {QStringLiteral("whoami")}, &out, &err), 0);
    EXPECT_EQ(out.trimmed(), QByteArray("4711"));

    // This token has two parts instead of three. login stores it and exits with 0; the format
    // error comes from whoami, which has to take the token apart.
    ASSERT_EQ(loginCli(fixture, "only.two"), 0);
    EXPECT_EQ(fixture.run(cliPath(), {QStringLiteral("whoami")}, &out, &err), 1);
    EXPECT_EQ(err.trimmed(), QByteArray("FormatException: Invalid token"));

    // The token was stored in the secret store only; no log or other file holds it.
    QFile secrets(fixture.folders.paths().secretsFile());
    ASSERT_TRUE(secrets.open(QIODevice::ReadOnly));
    EXPECT_TRUE(secrets.readAll().contains("only.two"));
    EXPECT_FALSE(fixture.log().contains(QStringLiteral("S1GNATURE")));
    SecretSweep sweep;
    // The second login replaced this token in the store, so it has to be added by hand; reading
    // the store now yields only the later one.
    sweep.addSecret(QStringLiteral("the first token"), token);
    sweep.addSecretsOfStore(fixture.folders.paths().secretsFile());
    sweep.addFolder(fixture.folders.path(QString()));
    sweep.addText(QStringLiteral("the output of whoami"), out + err);
    const auto hits = sweep.run();
    EXPECT_TRUE(hits.isEmpty()) << describe(hits).toStdString();
}

TEST(Cli, borrowedPrintsTheLoansAsATable)
{
    DemoLibrary demo;
    ProgramFixture fixture;
    fixture.env.insert(QStringLiteral("KOVALIN_WEB_HOST"), demo.origin());
    QByteArray out;
    QByteArray err;
    // Nobody is signed in yet, so the command must fail with 1 and report the refusal.
    EXPECT_EQ(fixture.run(cliPath(), {QStringLiteral("borrowed")}, &out, &err), 1);
    EXPECT_TRUE(err.startsWith("Exception: Unauthorized access")) << err.toStdString();

    ASSERT_EQ(loginCli(fixture, demo.login().toUtf8()), 0);

    ASSERT_EQ(fixture.run(cliPath(), {QStringLiteral("borrowed")}, &out, &err), 0) << err.toStdString();
    const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    // The heading and at least one loan.
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("CONTENT CODE")));
    EXPECT_TRUE(lines.first().contains(QStringLiteral("RETURNING DATE")));
}

TEST(Cli, syncListOpenAndLogoutWorkOnTheRealStore)
{
    DemoLibrary demo;
    ProgramFixture fixture;
    fixture.env.insert(QStringLiteral("KOVALIN_WEB_HOST"), demo.origin());
    QByteArray out;
    QByteArray err;
    EXPECT_EQ(fixture.run(cliPath(), {QStringLiteral("sync")}, &out, &err), 1);
    EXPECT_EQ(err.trimmed(), QByteArray("not signed in"));

    const QString token = demo.login();
    ASSERT_EQ(loginCli(fixture, token.toUtf8()), 0);

    // Every output of the CLI, for the secret sweep at the end.
    QByteArray outputs;
    ASSERT_EQ(fixture.run(cliPath(), {QStringLiteral("sync")}, &out, &err), 0) << err.toStdString();
    outputs += out + err;
    EXPECT_TRUE(out.contains("3 books on the device")) << out.toStdString();
    // The book keys, before logout removes them.
    SecretSweep sweep;
    sweep.addSecretsOfStore(fixture.folders.paths().secretsFile());
    // One token plus a key and an IV for each of three books makes 1 + 3 * 2 = 7. Without this
    // bound the sweep could pass for lack of anything to look for.
    ASSERT_GE(sweep.secretCount(), 7) << "the token and a key and an IV per book";
    ASSERT_EQ(fixture.run(cliPath(), {QStringLiteral("list")}, &out, &err), 0);
    outputs += out + err;
    const QStringList rows = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    // One heading row and three books, so rows[1] is the first book and its text up to the first
    // space is the content code.
    ASSERT_EQ(rows.size(), 4);
    const QString code = rows[1].section(u' ', 0, 0);

    // The decrypted book is exactly what the service serves.
    QByteArray readAnswer;
    // Fetching a book takes two requests: read-content answers with a read token, which
    // get-content then takes in its path.
    ASSERT_EQ(demo.request("GET", QStringLiteral("/api25/public/api/read-content/") + code, {}, token, &readAnswer),
              200);
    const QString readToken =
        QString::fromStdString(Json::parse(readAnswer.toStdString())["data"]["token"].get<std::string>());
    QByteArray served;
    ASSERT_EQ(demo.request("GET", QStringLiteral("/api25/public/api/get-content/") + readToken, {}, token, &served),
              200);
    const QString output = fixture.folders.path(QStringLiteral("out.pdf"));
    ASSERT_EQ(fixture.run(cliPath(), {QStringLiteral("open"), code, QStringLiteral("--output"), output}, &out, &err), 0)
        << err.toStdString();
    outputs += out + err;
    QFile pdf(output);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_EQ(pdf.readAll(), served);

    ASSERT_EQ(fixture.run(cliPath(), {QStringLiteral("logout")}, &out, &err), 0);
    outputs += out + err;
    EXPECT_EQ(fixture.run(cliPath(), {QStringLiteral("whoami")}, &out, &err), 1);
    outputs += out + err;
    const QDir store(fixture.folders.paths().documentsDir + QStringLiteral("/KovalinEdu"));
    EXPECT_TRUE(store.entryList({QStringLiteral("*.enc")}, QDir::Files).isEmpty());
    EXPECT_TRUE(store.entryList({QStringLiteral("*.pdf")}, QDir::Files).isEmpty())
        << "the book outlived the logout in the clear";
    QFile secrets(fixture.folders.paths().secretsFile());
    ASSERT_TRUE(secrets.open(QIODevice::ReadOnly));
    // Logout keeps the file but leaves an empty JSON object, so the book keys are gone along with
    // the token.
    EXPECT_EQ(QString::fromUtf8(secrets.readAll()), QStringLiteral("{}"));
    // Neither the token nor the read tokens reached the log.
    EXPECT_FALSE(fixture.log().contains(token));
    // section() from index 2 takes the third dot-separated part onwards: "a.b.c" gives "c". This
    // catches a log line that holds only the token's end.
    EXPECT_FALSE(fixture.log().contains(token.section(u'.', 2)));

    // Nor any other file of the program, in any form, nor what the CLI printed.
    sweep.addSecret(QStringLiteral("auth token"), token.toUtf8());
    const QStringList readTokens = demo.readTokensSeen();
    ASSERT_GE(readTokens.size(), 3);
    for (qsizetype i = 0; i < readTokens.size(); ++i)
        sweep.addSecret(QStringLiteral("read token %1").arg(i + 1), readTokens[i].toUtf8());
    sweep.addFolder(fixture.folders.paths().documentsDir);
    sweep.addFolder(fixture.folders.paths().dataDir);
    sweep.addText(QStringLiteral("the log"), fixture.log().toUtf8());
    sweep.addText(QStringLiteral("the CLI's output"), outputs);
    const auto hits = sweep.run();
    EXPECT_TRUE(hits.isEmpty()) << describe(hits).toStdString();
    // Finding no hits proves nothing unless files were really searched.
    EXPECT_GT(sweep.filesSearched(), 0);
}

TEST(Cli, syncKilledAtAnyPointLeavesOnlyBooksThatDecrypt)
{
    // 8388608 bytes are 8 * 1024 * 1024, or 8 MiB. Large books lengthen the download and the
    // writing, so more kills fall in the middle of them.
    DemoLibrary demo({QStringLiteral("--book-size"), QStringLiteral("8388608")});
    ProgramFixture fixture;
    fixture.env.insert(QStringLiteral("KOVALIN_WEB_HOST"), demo.origin());
    ASSERT_EQ(loginCli(fixture, demo.login().toUtf8()), 0);

    const QString store = fixture.folders.paths().documentsDir + QStringLiteral("/KovalinEdu");
    // An ASSERT in here leaves only the lambda, so after a failure the test still goes on to the
    // next round.
    const auto checkStore = [&] {
        test::LogCapture capture;
        FileSecretStore secrets(fixture.folders.paths().secretsFile(), capture.log());
        for (const QString &name : QDir(store).entryList({QStringLiteral("*.enc")}, QDir::Files)) {
            // Cuts off ".enc": "B1.enc" becomes "B1", the code that the key and IV entries are
            // named after.
            const QString code = name.chopped(4);
            const auto key = test::waitFor(secrets.read(QStringLiteral("encrypt_key_") + code));
            const auto iv = test::waitFor(secrets.read(QStringLiteral("encrypt_iv_") + code));
            if (!key || !iv)
                continue; // counts as not downloaded: the next run fetches it again
            QFile file(store + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            QByteArray content;
            // Key and IV are stored as Base64 text and decoded here. The content is declared
            // outside the macro so that it can still be examined afterwards.
            ASSERT_NO_THROW(content = decryptBook(file.readAll(), QByteArray::fromBase64(key->toLatin1()),
                                                  QByteArray::fromBase64(iv->toLatin1())))
                << code.toStdString();
            // Decrypting without an exception is not enough; the result must also begin like a
            // PDF.
            EXPECT_TRUE(content.startsWith("%PDF")) << code.toStdString();
        }
    };
    // The fixed seed repeats the same twelve delays on every run, though the step each kill
    // interrupts still depends on the machine's speed.
    QRandomGenerator random(20261215);
    for (int round = 0; round < 12; ++round) {
        // Only the books go. The secrets file stays, so the sign-in survives and a round may begin
        // with keys whose books are missing.
        QDir(store).removeRecursively(); // start over so that kills land in every phase
        QProcess sync;
        sync.setProcessEnvironment(fixture.env);
        sync.start(cliPath(), {QStringLiteral("sync")});
        // Makes the delay count from the moment the child is running.
        ASSERT_TRUE(sync.waitForStarted());
        // The upper bound is exclusive, giving 20 to 399 ms.
        QThread::msleep(random.bounded(20, 400));
        sync.kill();
        // The child must be gone before the check, or it could still be changing the files being
        // read.
        sync.waitForFinished(5000);
        SCOPED_TRACE(round);
        checkStore();
    }
    QByteArray out;
    QByteArray err;
    // An undisturbed run must recover from whatever the last kill left behind.
    ASSERT_EQ(fixture.run(cliPath(), {QStringLiteral("sync")}, &out, &err), 0) << err.toStdString();
    // Four books here against three in the test above; the demo library was started with
    // --book-size this time.
    EXPECT_TRUE(out.contains("4 books on the device")) << out.toStdString();
    checkStore();
}
