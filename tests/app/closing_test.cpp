// The real app closed while a book downloads: it ends at once, and what the download held (its
// partial file, the book's lock) is gone, so the next kovalin-cli sync fetches the book.
#include "demo_library.h"
#include "process_fixture.h"
#include "store_invariants.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>

using namespace kovalin;
using namespace kovalin::test;
using namespace std::chrono_literals;

TEST(Closing, theAppClosedWhileABookDripsInEndsAtOnceAndTheNextSyncFetchesTheBook)
{
    DemoLibrary demo;
    ProgramFixture fixture;
    fixture.env.insert(QStringLiteral("KOVALIN_WEB_HOST"), demo.origin());
    const QString token = demo.login();
    QByteArray out;
    QByteArray err;
    {
        QProcess login;
        login.setProcessEnvironment(fixture.env);
        login.start(cliPath(), {QStringLiteral("login")});
        login.write(token.toUtf8() + '\n');
        login.closeWriteChannel();
        ASSERT_TRUE(login.waitForFinished(30'000));
        ASSERT_EQ(login.exitCode(), 0);
    }
    // A byte every 200 ms: the transfer runs on, far from its rate limit, and mostly nothing arrives.
    demo.setFaults(R"([{"path":"/api25/public/api/get-content/","fault":{"kind":"drip","ms":200}}])");

    const Paths paths = fixture.paths();
    const QDir storage(paths.documentsDir + QStringLiteral("/KovalinEdu"));
    const QDir locks(paths.dataDir + QStringLiteral("/locks"));
    const auto leftovers = [&] {
        return storage.entryList({QStringLiteral("*.part"), QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden)
               + locks.entryList(QDir::Files | QDir::Hidden | QDir::System);
    };
    QProcess &app = fixture.startApp();
    // The synchronisation at start is fetching a book: the service has been asked for it, and the
    // app holds its lock (its partial file has no name until it is complete).
    ASSERT_TRUE(waitUntil([&] { return !demo.readTokensSeen().isEmpty() && !leftovers().isEmpty(); }, 60s))
        << fixture.log().toStdString();

    // As a session's end or a service manager asks a program to end; the app closes its window.
    QElapsedTimer clock;
    clock.start();
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(30'000)) << "still running after 30 s";
    const qint64 closingMs = clock.elapsed();
    std::cout << "the app ended " << closingMs << " ms after it was asked to\n" << std::flush;
    EXPECT_LE(closingMs, 2000) << "the app took " << closingMs << " ms to end";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
    EXPECT_TRUE(fixture.log().contains(QStringLiteral("The work was stopped because the program is closing")))
        << fixture.log().toStdString();

    demo.setFaults("[]");
    const ServedBooks served = [&](const QString &code) { return demo.servedBook(token, code); };
    InvariantReport interrupted;
    checkStore(paths, served, StoreMoment::Interrupted, interrupted);
    EXPECT_TRUE(interrupted.ok()) << interrupted.details().join(u'\n').toStdString();

    // Nothing holds the book any more: the next sync neither waits nor fails.
    ASSERT_EQ(fixture.run(cliPath(), {QStringLiteral("sync")}, &out, &err, 60'000), 0) << err.toStdString();
    InvariantReport settled;
    checkStore(paths, served, StoreMoment::Settled, settled);
    EXPECT_TRUE(settled.ok()) << settled.details().join(u'\n').toStdString();
    QByteArray list;
    ASSERT_EQ(demo.request("GET", QStringLiteral("/api25/public/api/borrow-list"), {}, token, &list), 200);
    QStringList borrowed;
    for (const QJsonValue &item :
         QJsonDocument::fromJson(list)[QStringLiteral("data")][QStringLiteral("borrow_list")].toArray())
        borrowed << item[QStringLiteral("content_code")].toString();
    ASSERT_FALSE(borrowed.isEmpty());
    checkRecordHolds(StoreContents::read(paths), borrowed, settled);
    EXPECT_TRUE(settled.ok()) << settled.details().join(u'\n').toStdString();
}
