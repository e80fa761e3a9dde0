// The offline shelf as a reader meets it, in an offscreen window of 1100 x 760:
//
//   shelf_bench BOOKS   records BOOKS downloaded books with 300 x 450 JPEG covers in a fresh
//                       home, then makes the shelf and waits until it has settled
//
// Prints SETTLED_MS (from making the shelf to ShelfPage::settled: every card in view painted
// with its cover) and ADDED_KIB (the peak resident memory over the process as it stood before
// the shelf came). Runs without a display.
#include "bench_home.h"
#include "bench_process.h"
#include "core/base/error.h"
#include "core/library/borrow_records.h"
#include "core/store/book_sync.h"
#include "core/store/storage_layout.h"
#include "ui/offline/shelf_page.h"

#include <QApplication>
#include <QBuffer>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

using namespace kovalin;
using bench::runUntil;
using bench::statusKib;
using namespace std::chrono_literals;

namespace {

QByteArray cover(int number)
{
    QImage image(300, 450, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(number * 37 % 360, 160, 170));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(number));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

int run(int count)
{
    QTemporaryDir folder;
    bench::BenchHome home(folder.path(), QStringLiteral("http://127.0.0.1:9"));
    QCoro::waitFor(home.env.secretStore->write(QStringLiteral("auth_token"), QStringLiteral("bench")));
    const QString storage = storage::ensureDirectory(home.env.paths);
    QDir().mkpath(storage::coverFolder(storage));
    QList<BorrowItem> books;
    for (int i = 1; i <= count; ++i) {
        BorrowItem book;
        book.contentCode = QStringLiteral("BK-%1").arg(i, 4, 10, QLatin1Char('0'));
        book.title = QStringLiteral("Buku nomor %1 tentang sesuatu yang panjang").arg(i);
        book.author = QStringLiteral("Penulis %1").arg(i);
        book.returningDate =
            QDateTime::currentDateTime().addDays(i % 20).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        books << book;
        QFile file(storage::coverFile(storage, book.contentCode));
        if (!file.open(QIODevice::WriteOnly) || file.write(cover(i)) < 0)
            throw Error(QStringLiteral("cannot write a cover"));
    }
    home.env.preferences->setValue(DownloadedBooksRecord::kPreferencesKey,
                                   QString::fromStdString(encodeBorrowItems(books)));

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(1100, 760);
    window.show();
    runUntil([] { return false; }, 300ms);
    const qint64 before = statusKib("VmRSS:");

    QElapsedTimer clock;
    clock.start();
    bool settled = false;
    auto *page = new ShelfPage(home.env, &window);
    QObject::connect(page, &ShelfPage::settled, page, [&] { settled = true; });
    layout->addWidget(page);
    if (!runUntil([&] { return settled; }, 60s)) {
        std::fprintf(stderr, "shelf_bench: the shelf did not settle (%s)\n", qPrintable(toString(page->bodyState())));
        return 1;
    }
    std::printf("SETTLED_MS %lld\n", static_cast<long long>(clock.elapsed()));
    std::printf("ADDED_KIB %lld\n", static_cast<long long>(statusKib("VmHWM:") - before));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool number = false;
    const int count = args.size() == 2 ? args[1].toInt(&number) : 0;
    if (!number || count < 0) {
        std::fprintf(stderr, "usage: shelf_bench BOOKS\n");
        return 2;
    }
    try {
        return run(count);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "shelf_bench: %s\n", qPrintable(errorText(error)));
        return 1;
    }
}
