// Runs one sync of a demo user's borrow list on the main thread's event loop, as the app
// does, while a 5 ms timer records the largest gap between its ticks: a gap far above 5 ms
// is a stretch during which the loop could not paint a window or answer a click.
//
//   event_loop_bench ORIGIN      ORIGIN: the demo library service, http://127.0.0.1:PORT
#include "bench_home.h"
#include "bench_row.h"
#include "core/environment.h"
#include "core/store/book_sync.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace kovalin;

namespace {

constexpr int kTickMs = 5;
constexpr qint64 kTargetGapMs = 50;

QCoro::Task<QString> demoLogin(QString origin)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(origin + QStringLiteral("/demo/api/login")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArrayLiteral(R"({"user":"1001"})")));
    co_await reply.get();
    const QString token = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("token")).toString();
    if (reply->error() != QNetworkReply::NoError || token.isEmpty())
        throw Error(QStringLiteral("the demo service refused the login"));
    co_return token;
}

QCoro::Task<int> measure(QString origin)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        throw Error(QStringLiteral("cannot make a temporary folder"));
    bench::BenchHome home(folder.path(), origin);
    Environment &env = home.env;
    const QString token = co_await demoLogin(origin);
    co_await env.secretStore->write(QStringLiteral("auth_token"), token);

    BookSync sync(env);
    qint64 bytes = 0;
    int borrowed = 0;
    QObject::connect(&sync, &BookSync::progress, &sync,
                     [&bytes, &borrowed](int, int count, const QString &, qint64 received, qint64 total) {
                         borrowed = count;
                         if (received == total)
                             bytes += total;
                     });
    QElapsedTimer sinceTick;
    std::vector<qint64> gapsNs;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        gapsNs.push_back(sinceTick.nsecsElapsed());
        sinceTick.start();
    });

    QElapsedTimer syncTime;
    syncTime.start();
    sinceTick.start();
    ticker.start();
    co_await sync.synchronise();
    ticker.stop();
    gapsNs.push_back(sinceTick.nsecsElapsed());
    const double seconds = double(syncTime.nsecsElapsed()) / 1e9;

    const int books = int((co_await sync.downloadedBooks()).size());
    // A book that fails is only logged: every borrowed one must be on the device.
    const bool synced = sync.lastRunFailure().isEmpty() && books > 0 && books == borrowed;
    if (!synced) {
        std::fprintf(stderr, "event_loop_bench: the sync stored %d of %d books %s\n", books, borrowed,
                     qPrintable(sync.lastRunFailure()));
        QFile logFile(folder.filePath(QStringLiteral("log.txt")));
        if (logFile.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : logFile.readAll().split('\n')) {
                if (line.contains("Error"))
                    std::fprintf(stderr, "  %s\n", line.constData());
            }
        }
    }
    std::sort(gapsNs.begin(), gapsNs.end());
    const double gapMs = double(gapsNs.back()) / 1e6;
    // Most gaps are the timer's own 5 ms; the 99th percentile tells a single stall from many.
    const double p99Ms = double(gapsNs[gapsNs.size() * 99 / 100]) / 1e6;
    bench::printRow(QStringLiteral("event-loop stall during a sync of %1 MiB (%2 books, in %3)")
                        .arg(bytes >> 20)
                        .arg(books)
                        .arg(bench::seconds(seconds)),
                    QStringLiteral("%1 ms").arg(gapMs, 0, 'f', 1), QStringLiteral("%1 ms timer").arg(kTickMs),
                    QStringLiteral("max gap %1 ms (99%: %2 ms)").arg(gapMs, 0, 'f', 1).arg(p99Ms, 0, 'f', 1),
                    QStringLiteral("<= %1 ms").arg(kTargetGapMs), synced && gapMs <= double(kTargetGapMs));
    co_return synced ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: event_loop_bench ORIGIN\n", stderr);
        return 2;
    }
    int code = 1;
    QTimer::singleShot(0, &app, [&] {
        measure(arguments.at(1))
            .then(
                [&](int result) {
                    code = result;
                    QCoreApplication::quit();
                },
                [&](const std::exception &error) {
                    std::fprintf(stderr, "event_loop_bench: %s\n", error.what());
                    QCoreApplication::quit();
                });
    });
    app.exec();
    return code;
}
