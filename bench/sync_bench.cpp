// Times a synchronisation in which every book is already on the device, on a home that
// kovalin-cli has filled (HOME/data and HOME/documents, the file secret store), as the window
// runs one at each start: best of RUNS, each with a BookSync of its own, as each holder makes.
//
//   sync_bench HOME ORIGIN RUNS      prints "BEST_MS <ms>" and "BOOKS <n>"
#include "bench_home.h"
#include "core/store/book_sync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <limits>

using namespace kovalin;

namespace {

QCoro::Task<int> measure(QString home, QString origin, int runs)
{
    bench::BenchHome bench(home, origin);
    // The home's own log, which kovalin-cli wrote, is left alone.
    bench.log.setFile(home + QStringLiteral("/sync_bench.log"));
    Environment &env = bench.env;
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        BookSync sync(env);
        QElapsedTimer timer;
        timer.start();
        co_await sync.synchronise();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (!sync.lastRunFailure().isEmpty() || sync.lastRunFailedBooks() > 0) {
            std::fprintf(stderr, "sync_bench: the sync failed: %s (%d books)\n", qPrintable(sync.lastRunFailure()),
                         sync.lastRunFailedBooks());
            co_return 1;
        }
        best = std::min(best, ms);
    }
    std::printf("BEST_MS %.1f\nBOOKS %lld\n", best, qlonglong((co_await downloadedBooks(env)).size()));
    co_return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4 || arguments.at(3).toInt() < 1) {
        std::fputs("usage: sync_bench HOME ORIGIN RUNS\n", stderr);
        return 2;
    }
    int code = 1;
    QTimer::singleShot(0, &app, [&] {
        measure(arguments.at(1), arguments.at(2), arguments.at(3).toInt())
            .then(
                [&](int result) {
                    code = result;
                    QCoreApplication::quit();
                },
                [&](const std::exception &error) {
                    std::fprintf(stderr, "sync_bench: %s\n", error.what());
                    QCoreApplication::quit();
                });
    });
    app.exec();
    return code;
}
