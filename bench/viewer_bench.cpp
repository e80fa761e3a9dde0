// The offline viewer as a reader meets it, in an offscreen window:
//
//   viewer_bench prepare FOLDER MIB PAGES   writes FOLDER/book.pdf (a book of that size and pages)
//                                           and FOLDER/home, where it is stored as a download
//                                           stores it: encrypted, with its index and keys
//   viewer_bench open FOLDER [PAGES]        opens the stored book in the viewer, then pages
//                                           through PAGES pages with PageDown
//   viewer_bench search FOLDER TEXT         opens the stored book in the viewer and searches it
//                                           for TEXT, then closes the search and searches again
//   viewer_bench prepare-hostile FOLDER KIND  stores a book made to hurt the engine
//                                           (looping-outline, deep-outline, wide-outline, glyphs,
//                                           dashes, forms, pages, xref) in FOLDER/home
//   viewer_bench hostile FOLDER             reads it as a reader would
//
// `prepare` prints PDF_BYTES, SEARCH_TEXT and SEARCH_HITS (a word the book holds on every
// tenth page of 2,000, 200 times in any book of 200 pages or more) and PAGE_PIXELS (the width
// and height of page 1 as the viewer draws it at zoom 1). `open` prints OPEN_MS (from making the
// viewer to the first page's image), ADDED_KIB (the peak resident memory over the process as it
// stood before the viewer came) and STALL_MS (the longest gap between the ticks of a 5 ms timer
// while paging). `search` prints FIRST_SEARCH_MS and HITS (from setting the search field's text
// to the end of the search), and REPEAT_SEARCH_MS (the same after closing the search with
// Escape). `hostile` prints STALL_MS, LEAVE_MS, QUIT_MS and ADDED_KIB (see hostile()). Runs
// without a display.
#include "bench_home.h"
#include "bench_process.h"
#include "core/base/error.h"
#include "core/environment.h"
#include "core/store/book_cipher.h"
#include "core/store/book_index.h"
#include "core/store/storage_layout.h"
#include "ui/offline/book_viewer_page.h"
#include "ui/offline/shelf_page.h"
#include "ui/viewer/book_reader.h"
#include "ui/viewer/pdf_page_view.h"

#include "hostile_pdf.h"
#include "test_pdf.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace kovalin;
using bench::runUntil;
using bench::StallWatch;
using bench::statusKib;
using namespace std::chrono_literals;

namespace {

const QString kCode = QStringLiteral("BK-BENCH");
// A word no other line of the book holds, whatever the case.
const QString kSearchText = QStringLiteral("tengara");
constexpr int kSearchHits = 200;
const QSizeF kPagePoints(595, 842);

// The book's home: nothing listens at the web host, the viewer needs no network.
struct Home : bench::BenchHome {
    explicit Home(const QString &folder) : BenchHome(folder, QStringLiteral("http://127.0.0.1:9")) {}
};

void writeFile(const QString &path, QByteArrayView bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), bytes.size()) != bytes.size())
        throw Error(QStringLiteral("cannot write %1").arg(path));
}

void store(const QString &folder, const QByteArray &pdf);

int prepare(const QString &folder, qint64 mib, int pages)
{
    // Pages of text, each padded so that the book reaches its size; the word searched for on
    // evenly spread pages.
    QList<test::PdfPage> list;
    const qsizetype padding = std::max<qint64>(0, (mib << 20) / pages - 400);
    const int searchEvery = std::max(1, pages / kSearchHits);
    int searchHits = 0;
    for (int i = 0; i < pages; ++i) {
        QStringList lines{QStringLiteral("Halaman %1 dari %2").arg(i + 1).arg(pages),
                          QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit.")};
        if (i % searchEvery == searchEvery - 1 && searchHits < kSearchHits)
            lines.append(QStringLiteral("Tengara %1").arg(++searchHits));
        list.append(test::PdfPage{"0 0 595 842", lines, false, padding});
    }
    const QByteArray pdf = test::pdf(list);
    writeFile(folder + QStringLiteral("/book.pdf"), pdf);
    store(folder, pdf);
    std::printf("PDF_BYTES %lld\n", static_cast<long long>(pdf.size()));
    std::printf("SEARCH_TEXT %s\nSEARCH_HITS %d\n", qPrintable(kSearchText), searchHits);
    // The view's zoom 1: a point of the page at the screen's logical DPI, times the device
    // pixel ratio, rounded.
    QWidget widget;
    const QSize pixels = (kPagePoints * (widget.logicalDpiY() / 72.0) * widget.devicePixelRatioF()).toSize();
    std::printf("PAGE_PIXELS %d %d\n", pixels.width(), pixels.height());
    return 0;
}

// Stores the book in FOLDER/home as a download: encrypted, with its index and keys.
void store(const QString &folder, const QByteArray &pdf)
{
    Home home(folder + QStringLiteral("/home"));
    const BookKey key = BookKey::generate();
    BookEncryptor encryptor(key.key, key.iv);
    BookIndexBuilder index(key.key);
    QByteArray file;
    file.reserve(pdf.size() * 2);
    encryptor.update(pdf, file);
    index.update(pdf, file);
    const qsizetype body = file.size();
    encryptor.finish(file);
    const BookIndex built = index.finish(QByteArrayView(file).sliced(body));
    const QString storage = storage::ensureDirectory(home.env.paths);
    writeFile(storage::bookFile(storage, kCode), file);
    writeFile(storage::indexFile(storage, kCode), built.serialise());
    QCoro::waitFor(home.env.secretStore->write(storage::keyEntry(kCode), QString::fromLatin1(key.key.toBase64())));
    QCoro::waitFor(home.env.secretStore->write(storage::ivEntry(kCode), QString::fromLatin1(key.iv.toBase64())));
}

// The window the viewer shows in with the shelf in it, settled before anything is measured: a
// book is clicked on the shelf, which has built its kind of widgets and started a PDF worker.
void showWindow(QWidget &window, Environment &env)
{
    window.resize(1000, 800);
    auto *shelf = new ShelfPage(env, &window);
    shelf->resize(window.size());
    window.show();
    runUntil([] { return false; }, 300ms);
}

// The stored book in a viewer filling the window, once its first page's image is made; nullptr
// (and why on stderr) when it did not open.
BookViewerPage *showBook(Environment &env, QWidget &window)
{
    BorrowItem book;
    book.contentCode = kCode;
    book.title = QStringLiteral("Bench");
    auto *page = new BookViewerPage(env, book, &window);
    page->resize(window.size());
    page->show();
    const auto firstPageShown = [page] {
        return page->bodyState() == BookViewerPage::Body::Error
               || (page->bodyState() == BookViewerPage::Body::Reader && page->view()->keptPixels() > 0);
    };
    if (!runUntil(firstPageShown, 600s) || page->bodyState() != BookViewerPage::Body::Reader) {
        std::fprintf(stderr, "viewer_bench: the book did not open: %s\n", qPrintable(page->errorText()));
        return nullptr;
    }
    return page;
}

int open(const QString &folder, int pagesToTurn)
{
    Home home(folder + QStringLiteral("/home"));
    QWidget window;
    showWindow(window, home.env);
    const qint64 before = statusKib("VmRSS:");

    QElapsedTimer clock;
    clock.start();
    BookViewerPage *page = showBook(home.env, window);
    if (!page)
        return 1;
    std::printf("OPEN_MS %lld\n", static_cast<long long>(clock.elapsed()));

    // Paging as a reader does, quickly: a key every 20 ms while a 5 ms timer watches the loop.
    StallWatch watch;
    int turned = 0;
    QTimer turner;
    QObject::connect(&turner, &QTimer::timeout, &turner, [&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QCoreApplication::sendEvent(page->view(), &key);
        ++turned;
    });
    watch.start();
    turner.start(20);
    runUntil([&] { return turned >= pagesToTurn; }, 600s);
    turner.stop();
    runUntil([] { return false; }, 500ms);
    std::printf("STALL_MS %.1f\n", watch.stopMs());
    std::printf("PAGE %d\n", page->view()->currentPage() + 1);
    std::printf("ADDED_KIB %lld\n", static_cast<long long>(statusKib("VmHWM:") - before));
    // The engine's own memory is the worker's, apart from the program's.
    std::printf("WORKER_KIB %lld\n", static_cast<long long>(statusKib("VmHWM:", page->document()->workerProcessId())));
    std::fflush(stdout);
    return 0;
}

int search(const QString &folder, const QString &text)
{
    Home home(folder + QStringLiteral("/home"));
    QWidget window;
    showWindow(window, home.env);
    BookViewerPage *page = showBook(home.env, window);
    if (!page)
        return 1;
    BookReader *reader = page->reader();
    // Milliseconds from typing the text to the end of the search, or -1 when it never ends.
    const auto searchFor = [reader](const QString &typed) -> qint64 {
        QElapsedTimer clock;
        clock.start();
        reader->searchField()->setText(typed);
        if (!runUntil([reader] { return !reader->isSearching(); }, 600s)) {
            std::fprintf(stderr, "viewer_bench: the search did not end: %s\n", qPrintable(reader->searchStatus()));
            return -1;
        }
        return clock.elapsed();
    };

    const qint64 first = searchFor(text);
    if (first < 0)
        return 1;
    const int hits = reader->hitCount();
    std::printf("FIRST_SEARCH_MS %lld\nHITS %d\n", static_cast<long long>(first), hits);
    std::fflush(stdout);

    // Closed as a reader closes it. The field keeps its text, which is typed again.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(reader->searchField(), &escape);
    reader->searchField()->clear();
    const qint64 repeat = searchFor(text);
    if (repeat < 0)
        return 1;
    if (reader->hitCount() != hits) {
        std::fprintf(stderr, "viewer_bench: the second search found %d hits, the first %d\n", reader->hitCount(), hits);
        return 1;
    }
    std::printf("REPEAT_SEARCH_MS %lld\n", static_cast<long long>(repeat));
    std::fflush(stdout);
    return 0;
}

} // namespace

// The books made to hurt the engine, by the name scripts/bench gives them.
std::optional<QByteArray> hostileBook(const QString &kind)
{
    using Maker = QByteArray (*)();
    const std::pair<const char *, Maker> books[] = {
        {"looping-outline", [] { return test::loopingOutlinePdf(); }},
        {"deep-outline", [] { return test::deepOutlinePdf(); }},
        {"wide-outline", [] { return test::wideOutlinePdf(); }},
        {"glyphs", [] { return test::manyGlyphsPdf(); }},
        {"dashes", [] { return test::dashedLinesPdf(); }},
        {"forms", [] { return test::nestedFormsPdf(); }},
        {"pages", [] { return test::manyPagesPdf(); }},
        {"xref", [] { return test::brokenXrefPdf(); }},
    };
    for (const auto &[name, make] : books)
        if (kind == QLatin1String(name))
            return make();
    return std::nullopt;
}

// A hostile book (stored by storeHostile, in a run of its own so that making it counts in no
// figure) read as a reader would: opened, page 1, End and Home, a click and a drag, a
// search for two letters stopped after a while by Escape, the outline; then left while the
// worker may still be busy, opened again and quit while busy. Prints STALL_MS (the longest gap
// between the ticks of a 5 ms timer throughout), LEAVE_MS, QUIT_MS (from the quit to every
// object gone) and ADDED_KIB (peak resident memory over the process before the book).
int storeHostile(const QString &folder, const QString &kind)
{
    const std::optional<QByteArray> pdf = hostileBook(kind);
    if (!pdf)
        return 2;
    store(folder, *pdf);
    return 0;
}

int hostile(const QString &folder)
{
    Home home(folder + QStringLiteral("/home"));
    auto window = std::make_unique<QWidget>();
    showWindow(*window, home.env);
    const qint64 before = statusKib("VmRSS:");
    StallWatch watch;
    watch.start();

    const auto read = [&]() -> BookViewerPage * {
        BorrowItem book;
        book.contentCode = kCode;
        book.title = QStringLiteral("Bench");
        auto *page = new BookViewerPage(home.env, book, window.get());
        page->resize(window->size());
        page->show();
        runUntil([page] { return page->bodyState() != BookViewerPage::Body::Loading; }, 120s);
        if (page->bodyState() != BookViewerPage::Body::Reader)
            return page;
        PdfPageView *view = page->view();
        runUntil([view] { return view->keptPixels() > 0 || view->isPageFailed(0); }, 30s);
        const auto key = [](QWidget *to, int code) {
            QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
            QCoreApplication::sendEvent(to, &press);
        };
        const auto mouse = [view](QEvent::Type type, QPointF at) {
            QMouseEvent event(type, at, view->viewport()->mapToGlobal(at),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(view->viewport(), &event);
        };
        key(view, Qt::Key_End);
        key(view, Qt::Key_Home);
        const QPointF from = view->pageRect(0).topLeft() + QPointF(80, 80);
        mouse(QEvent::MouseButtonPress, from);
        mouse(QEvent::MouseMove, from + QPointF(200, 40));
        mouse(QEvent::MouseButtonRelease, from + QPointF(200, 40));
        runUntil([] { return false; }, 1s);
        page->reader()->searchField()->setText(QStringLiteral("ab"));
        runUntil([page] { return !page->reader()->isSearching(); }, 3s);
        key(page->reader()->searchField(), Qt::Key_Escape);
        key(view, Qt::Key_F4);
        runUntil([] { return false; }, 2s);
        return page;
    };

    BookViewerPage *page = read();
    QElapsedTimer clock;
    clock.start();
    delete page;
    std::printf("LEAVE_MS %lld\n", static_cast<long long>(clock.elapsed()));
    read();
    clock.restart();
    // What quitting does with a book open: the window and everything in it goes.
    window.reset();
    std::printf("QUIT_MS %lld\n", static_cast<long long>(clock.elapsed()));
    std::printf("STALL_MS %.1f\n", watch.stopMs());
    std::printf("ADDED_KIB %lld\n", static_cast<long long>(statusKib("VmHWM:") - before));
    std::fflush(stdout);
    return 0;
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 5 && args[1] == QLatin1String("prepare"))
            return prepare(args[2], args[3].toLongLong(), args[4].toInt());
        if ((args.size() == 3 || args.size() == 4) && args[1] == QLatin1String("open"))
            return open(args[2], args.size() == 4 ? args[3].toInt() : 0);
        if (args.size() == 4 && args[1] == QLatin1String("search"))
            return search(args[2], args[3]);
        if (args.size() == 4 && args[1] == QLatin1String("prepare-hostile"))
            return storeHostile(args[2], args[3]);
        if (args.size() == 3 && args[1] == QLatin1String("hostile"))
            return hostile(args[2]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "viewer_bench: %s\n", qPrintable(errorText(error)));
        return 1;
    }
    std::fprintf(stderr, "usage: viewer_bench prepare FOLDER MIB PAGES | open FOLDER [PAGES] | search FOLDER TEXT"
                         " | prepare-hostile FOLDER KIND | hostile FOLDER\n");
    return 2;
}
