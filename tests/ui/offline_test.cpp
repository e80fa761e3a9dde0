// The shelf and the viewer on the offscreen platform, with real encrypted books that the
// store synchronised from the demo library.
#include "core/store/book_cipher.h"
#include "core/store/book_index.h"
#include "core/store/book_sync.h"
#include "core/store/storage_layout.h"
#include "ui/offline/book_viewer_page.h"
#include "ui/offline/shelf_model.h"
#include "ui/offline/shelf_page.h"
#include "ui/shell/home_screen.h"
#include "ui/shell/page_flow.h"
#include "ui/texts.h"
#include "ui/viewer/pdf_page_view.h"
#include "ui/widgets/book_card_delegate.h"
#include "ui/widgets/navigation_stack.h"
#include "ui/widgets/overlay_dialog.h"

#include "demo_library.h"
#include "fake_connectivity.h"
#include "fake_web_view.h"
#include "test_pdf.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstring>

using namespace kovalin;
using namespace std::chrono_literals;
using kovalin::test::pdfWithPages;

namespace {

// Fixture for tests that start from a filled shelf. The constructor logs in, synchronises the demo
// library into env's storage, then builds the window, the stack and the flow by hand, and makes
// the shelf the only page. Each test therefore begins with books on disk, but the shelf may still
// be loading, so tests first wait for Body::Grid.
struct Shelf : ::testing::Test {
    Shelf() : env(demo.origin())
    {
        // The probe goes in before the sync, the flow and the shelf are made from env, so they are
        // handed an environment whose network state the test decides.
        env->connectivity = probe;
        // The token must be stored before synchronise() runs. Removing this same entry later is
        // how a test gets an empty shelf.
        test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), demo.login()));
        BookSync manager(env.env());
        // Waiting here means that the local manager is not destroyed at the end of the constructor
        // with its work still running.
        test::waitFor(manager.synchronise(), 60s);
        window.resize(1000, 700);
        stack = new NavigationStack(&window);
        stack->resize(1000, 700);
        flow = new PageFlow(*stack, env.env(), views, stack);
        shelf = flow->makeShelf();
        // Ending the program is replaced by a note of the exit code; otherwise the answer Yes in
        // the back dialog would be asked to end the test process itself.
        flow->setExitProgram([this](int code) { exitCodes << code; });
        stack->pushRemovingAll(shelf);
        window.show();
    }
    // Looks through every label named "snackbar" under the window, since more than one may exist
    // at a time, and wants the exact text. It does not wait: a message that comes later needs
    // waitUntil around the call.
    bool messageShown(const QString &text)
    {
        for (QLabel *label : window.findChildren<QLabel *>(QStringLiteral("snackbar")))
            if (label->text() == text)
                return true;
        return false;
    }
    int cards() { return shelf->grid()->model()->rowCount(); }
    QModelIndex card(int row) { return shelf->grid()->model()->index(row, 0); }
    QString code(const QModelIndex &index) { return index.data(BookCardDelegate::CodeRole).toString(); }
    // Sends the press straight to the grid, so it arrives before this returns and does not depend
    // on which window the platform thinks is active. No release follows.
    void key(int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(shelf->grid(), &press);
    }

    // Must stay above env: members are initialised in the order of declaration, and env's
    // initialiser calls demo.origin().
    test::DemoLibrary demo;
    test::TestEnvironment env;
    // Shared with env, so a test that sets probe->online changes what the running pages are told.
    // The initialiser here runs before the constructor's body, which hands the probe over.
    std::shared_ptr<test::FakeConnectivity> probe = std::make_shared<test::FakeConnectivity>(false);
    test::FakeWebViewFactory views;
    // Declared after env and views, so it is destroyed before them, and pages that live under it
    // can still reach both while they go.
    QWidget window;
    NavigationStack *stack;
    PageFlow *flow;
    // A QPointer because a test may push another shelf with pushRemovingAll, which takes the old
    // page away; the pointer then turns null and does not dangle.
    QPointer<ShelfPage> shelf;
    QList<int> exitCodes;
};

// A black-and-white PNG written by hand: one bit a pixel, so a picture of many millions of
// pixels takes a few kilobytes, and with pixels left out, a header that announces a size alone.
QByteArray handMadePng(quint32 width, quint32 height, bool withPixels)
{
    // Gives the four bytes of a value with the highest first, as PNG stores numbers: 8000 is
    // 0x1F40 and becomes 00 00 1F 40.
    const auto bigEndian = [](quint32 value) {
        QByteArray bytes(4, 0);
        for (int i = 0; i < 4; ++i)
            bytes[i] = char(value >> (24 - 8 * i));
        return bytes;
    };
    // A PNG chunk is a length, a type, the data and a checksum. The length counts the data alone,
    // while the checksum covers type and data; mixing the two up makes a decoder reject the
    // picture for the wrong reason.
    const auto chunk = [&](const QByteArray &type, const QByteArray &data) {
        const QByteArray body = type + data;
        // The CRC-32 of PNG, bit by bit: it starts from all ones and is inverted when written,
        // below.
        quint32 crc = 0xFFFFFFFF;
        for (const char byte : body) {
            crc ^= quint8(byte);
            // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the
            // polynomial is mixed in only for a set bit, without a branch.
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
        return bigEndian(quint32(data.size())) + body + bigEndian(~crc);
    };
    // Width, height and the five bytes after them make the 13 bytes that an IHDR chunk must hold.
    QByteArray png = QByteArray::fromHex("89504e470d0a1a0a")
                     + chunk("IHDR", bigEndian(width) + bigEndian(height) + QByteArray::fromHex("0100000000"));
    // What is returned here is 33 bytes: 8 of signature and 25 of IHDR chunk. A reader can learn
    // the announced size from it but finds no pixels to decode.
    if (!withPixels)
        return png;
    // Each row: filter type 0, then the bits; qCompress gives a zlib stream after a length.
    const QByteArray rows = QByteArray(qsizetype(height) * (1 + (width + 7) / 8), '\0');
    // For 8000 x 4200 each row is 1 + 1000 bytes, 4,204,200 in total, and since they are all zero
    // they shrink to a few kilobytes. The width is rounded up to whole bytes, so widths that are
    // not a multiple of 8 work too.
    return png + chunk("IDAT", qCompress(rows).mid(4)) + chunk("IEND", {});
}

// A picture of a single colour in the given format. The tests look at its dimensions, never at its
// content, so a flat fill is enough and keeps the files small.
QByteArray encodedImage(QSize size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Stores the PDF as a downloaded book, encrypted with its keys in the secret store as a
// download leaves it, and opens it in a viewer.
struct Viewer {
    // Returns once the page has left Loading, or after 30 seconds. `opened` says only that loading
    // ended, in the reader or in an error, so callers must still check bodyState(). Unlike the
    // damage test, this stores no index and no digest beside the book.
    explicit Viewer(const QByteArray &pdf)
    {
        const QString code = QStringLiteral("BK-BIG");
        const BookKey key = BookKey::generate();
        QFile file(storage::bookFile(storage::ensureDirectory(env->paths), code));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encryptBook(pdf, key.key, key.iv));
        // Closing flushes the file. Without it the page could open a book whose last bytes are
        // still in this object's buffer.
        file.close();
        test::waitFor(env->secretStore->write(storage::keyEntry(code), QString::fromLatin1(key.key.toBase64())));
        test::waitFor(env->secretStore->write(storage::ivEntry(code), QString::fromLatin1(key.iv.toBase64())));
        BorrowItem book;
        book.contentCode = code;
        book.title = QStringLiteral("Big pages");
        page = std::make_unique<BookViewerPage>(env.env(), book);
        page->resize(900, 600);
        page->show();
        opened = test::waitUntil([&] { return page->bodyState() != BookViewerPage::Body::Loading; }, 30s);
    }
    // The device pixels of the first page as the view laid it out.
    double laidOutPixels() const
    {
        // The rectangle is in logical pixels, so each side is multiplied by the device ratio: 900
        // x 600 at ratio 2 counts as 2,160,000 pixels, not 540,000.
        const QSize size = page->view()->pageRect(0).size();
        const double ratio = page->view()->devicePixelRatioF();
        // The conversion to double comes before the multiplication, because two large int sides
        // could overflow: 50000 x 50000 is already beyond a 32-bit int.
        return double(size.width()) * size.height() * ratio * ratio;
    }
    // Toggles the zoom: the first double-click goes in, to 3.0 for an ordinary page or as far as
    // the bound allows for a huge one, and the next goes back. Mouse and wheel events go to the
    // viewport, key presses to the view itself.
    void doubleClick()
    {
        const QPointF at(100, 100);
        QMouseEvent click(QEvent::MouseButtonDblClick, at, page->view()->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page->view()->viewport(), &click);
    }
    // Control is the default because the zoom keys are pressed with it. Paging keys must pass
    // Qt::NoModifier explicitly.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(page->view(), &press);
    }
    // One notch of a usual wheel, 120 in Qt's angle units, with Control held so that it zooms in
    // and does not scroll.
    void wheelUp()
    {
        const QPointF at(100, 100);
        QWheelEvent wheel(at, page->view()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(page->view()->viewport(), &wheel);
    }
    // Grabs what the viewport really paints and looks at its middle pixel alone; lightness runs
    // from 0 to 255, so below 64 is close to black. It works only for pages that are dark at that
    // spot, and turns true once the rendered image has replaced the blank page.
    bool centreIsInked() const
    {
        QWidget *viewport = page->view()->viewport();
        const QImage shown = viewport->grab().toImage();
        return shown.pixelColor(shown.width() / 2, shown.height() / 2).lightness() < 64;
    }

    // Above page, so that the viewer is destroyed while the environment it was built with still
    // exists.
    test::TestEnvironment env;
    std::unique_ptr<BookViewerPage> page;
    bool opened = false;
};

} // namespace

// Five runs over the same book: one untouched, which must open with its 300 pages, and four with
// one bit flipped at different places, which must end in the damage message. The untouched run
// shows that the book, index and keys are stored correctly, so a failure in the others comes from
// the flipped bit.
TEST(ViewerDamage, aStretchChangedAnywhereEndsTheLoadAtOnceWithTheDamageMessage)
{
    // About 5 MB in 300 pages, each description followed by its text and a stream it never shows,
    // then the cross-reference table and the trailer; all ASCII, so that each byte of the book file
    // stands for the same byte of the PDF.
    QList<test::PdfPage> pages;
    // 300 pages with 16 KiB of unseen stream each make 4,915,200 bytes, which is where the 5 MB
    // come from.
    for (int i = 0; i < 300; ++i)
        pages.append(test::PdfPage{"0 0 595 842", {QStringLiteral("Page %1").arg(i + 1)}, false, 16 * 1024});
    const QByteArray pdf = test::pdf(pages);
    // Searches for object 5 + 3 * 150 = 455. The 8 added to the start of the match lands on the b
    // of "455 0 obj".
    const qsizetype middlePage = pdf.indexOf("\n" + QByteArray::number(5 + 3 * 150) + " 0 obj\n") + 8;
    // The newline in front keeps "startxref" from matching. The match itself is 6 bytes long, so
    // adding 100 lands 94 bytes past it, among the entries of a table with hundreds of them.
    const qsizetype xref = pdf.lastIndexOf("\nxref\n") + 100;
    // A search that finds nothing gives -1, hence 7 here and 99 for the table. These checks stop
    // the test then, before it damages some unrelated byte and passes for the wrong reason.
    ASSERT_GT(middlePage, 8);
    ASSERT_GT(xref, 100);
    struct Case {
        const char *name;
        qsizetype at; // -1: the book as downloaded
    } cases[] = {
        {"as downloaded", -1},
        {"first bytes", 2},
        {"a page description in the middle", middlePage},
        {"last bytes", pdf.size() - 3},
        {"inside the cross-reference table", xref},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh environment for each case, so that neither the damaged file nor its keys are
        // carried into the next.
        test::TestEnvironment env;
        const QString code = QStringLiteral("BK-DMG");
        const BookKey key = BookKey::generate();
        const QString directory = storage::ensureDirectory(env->paths);
        const QString bookPath = storage::bookFile(directory, code);
        QByteArray book = encryptBook(pdf, key.key, key.iv);
        // Stored as a download leaves it: the book, its index, and the index's digest beside the key.
        for (const auto &[path, bytes] : {std::pair{bookPath, book}}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        // Built while the file is still whole. The index and its digest must describe the
        // undamaged book; built after the flip, they would agree with the damaged bytes.
        const BookIndex index = BookIndex::build(bookPath, key.key, key.iv);
        QFile indexFile(storage::indexFile(directory, code));
        ASSERT_TRUE(indexFile.open(QIODevice::WriteOnly));
        indexFile.write(index.serialise());
        indexFile.close();
        test::waitFor(env->secretStore->write(storage::keyEntry(code), QString::fromLatin1(key.key.toBase64())));
        test::waitFor(env->secretStore->write(storage::ivEntry(code), QString::fromLatin1(key.iv.toBase64())));
        test::waitFor(
            env->secretStore->write(storage::digestEntry(code), QString::fromLatin1(index.digest().toBase64())));
        if (c.at >= 0) {
            QFile file(bookPath);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.seek(c.at);
            // Reading moves the position on by one, so a second seek is needed to write over the
            // same byte. XOR with 1 is certain to change it, and the length of the file stays the
            // same.
            const char byte = file.read(1).at(0);
            file.seek(c.at);
            file.write(QByteArray(1, char(byte ^ 0x01)));
        }

        // The UI thread's answers to a timer, all through the opening and the loading.
        QElapsedTimer sinceTick;
        qint64 longestSilenceMs = 0;
        QTimer ticker;
        ticker.setInterval(5);
        // restart() returns the time since the last tick and starts counting anew in one call, so
        // no time is lost between two measurements.
        QObject::connect(&ticker, &QTimer::timeout, &ticker,
                         [&] { longestSilenceMs = std::max(longestSilenceMs, sinceTick.restart()); });
        BorrowItem item;
        item.contentCode = code;
        item.title = QStringLiteral("Damaged");
        QElapsedTimer clock;
        clock.start();
        // Started before the page is constructed, so that a constructor or show() that blocks
        // counts as silence as well.
        sinceTick.start();
        ticker.start();
        BookViewerPage page(env.env(), item);
        page.resize(900, 600);
        page.show();
        const QString damage = texts::errorPrefix() + texts::bookDamaged();
        if (c.at < 0) {
            ASSERT_TRUE(test::waitUntil([&] { return page.bodyState() != BookViewerPage::Body::Loading; }, 10s));
            EXPECT_EQ(page.bodyState(), BookViewerPage::Body::Reader) << page.errorText().toStdString();
            EXPECT_EQ(page.document()->pageCount(), 300);
        } else {
            // The wait allows 30 seconds although the limit below is 2: a slow answer is then
            // reported with its milliseconds, and only a missing one as a timeout with the page's
            // state.
            ASSERT_TRUE(test::waitUntil([&] { return page.errorText() == damage; }, 30s))
                << toString(page.bodyState()).toStdString() << ": " << page.errorText().toStdString();
            EXPECT_LT(clock.elapsed(), 2000) << "ms until the damage showed";
            EXPECT_EQ(page.bodyState(), BookViewerPage::Body::Error);
            EXPECT_TRUE(page.downloadAgainButton()->isVisible());
        }
        // Adds the stretch since the last tick, which the timer has not reported because no tick
        // has ended it yet.
        longestSilenceMs = std::max(longestSilenceMs, sinceTick.elapsed());
        EXPECT_LT(longestSilenceMs, 1000) << "ms the UI thread did not answer";
    }
}

TEST(ViewerBounds, aHugePageIsDrawnWithinThePixelBoundAtEveryZoom)
{
    // 596 bytes for a page of 200 x 200 inches: at zoom 1 the view would draw 368 million pixels.
    Viewer viewer(pdfWithPages({"0 0 14400 14400"}));
    ASSERT_TRUE(viewer.opened);
    ASSERT_EQ(viewer.page->bodyState(), BookViewerPage::Body::Reader) << viewer.page->errorText().toStdString();
    const double cap = BookViewerPage::kMaxPagePixels;
    EXPECT_LE(viewer.laidOutPixels(), cap);
    // The view starts at 1.0 for an ordinary book, so a smaller value shows that the bound lowered
    // the zoom.
    EXPECT_LT(viewer.page->view()->zoom(), 1.0);
    // Shown, not just bounded: the page's black arrives in the view.
    ASSERT_TRUE(test::waitUntil([&] { return viewer.centreIsInked(); }, 60s));

    viewer.doubleClick();
    EXPECT_LE(viewer.laidOutPixels(), cap);
    EXPECT_GT(viewer.laidOutPixels(), cap / 2) << "a double-click zooms in as far as the bound allows";
    // Tries the three ways to zoom in, both keys and the wheel, again and again while the page is
    // already near the bound, where one more step would be the one to cross it.
    for (int i = 0; i < 4; ++i) {
        viewer.key(Qt::Key_Plus);
        viewer.key(Qt::Key_Equal);
        viewer.wheelUp();
        EXPECT_LE(viewer.laidOutPixels(), cap);
    }
    // A page beyond the viewport means the view shows part of one huge image.
    EXPECT_GT(viewer.page->view()->horizontalScrollBar()->maximum(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return viewer.centreIsInked(); }, 60s));
    // Back out and in again.
    viewer.doubleClick();
    viewer.doubleClick();
    EXPECT_LE(viewer.laidOutPixels(), cap);
}

// Resident memory in bytes: now, or at its peak since resetPeakMemory().
qint64 residentMemory(const char *field = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    // -1 stands for a system without this file, and below for a missing field; it is returned
    // without the factor 1024.
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:   2048 kB" loses its label, is trimmed and cut at the space, leaving
    // 2048, which times 1024 gives 2,097,152 bytes.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}
// On Linux, writing 5 to clear_refs sets the peak, VmHWM, back to the present resident size. False
// means that the peak would still include earlier work, so the caller skips its measurement.
bool resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Pages down through ten huge pages, waiting for each to be drawn, and checks two things: the
// pixels the view says it keeps after each page, and the peak memory of the process at the end.
// The first page is drawn before the baseline is taken, so its image is not counted as growth.
TEST(ViewerBounds, scrollingThroughHugePagesKeepsFewOfTheirImages)
{
    // Each page alone is within the bound; the view would keep the images of 21 such pages.
    constexpr int pages = 10;
    Viewer viewer(pdfWithPages(QList<QByteArray>(pages, "0 0 14400 14400")));
    ASSERT_TRUE(viewer.opened);
    ASSERT_EQ(viewer.page->bodyState(), BookViewerPage::Body::Reader);
    ASSERT_TRUE(test::waitUntil([&] { return viewer.centreIsInked(); }, 60s));
    if (!resetPeakMemory())
        GTEST_SKIP() << "no peak memory reset on this system";
    const qint64 before = residentMemory();
    for (int page = 1; page < pages; ++page) {
        // One press must move exactly one page; the check below would fail if a page were taller
        // than the step, and the loop would then wait on the wrong page.
        viewer.key(Qt::Key_PageDown, Qt::NoModifier);
        ASSERT_EQ(viewer.page->view()->currentPage(), page);
        ASSERT_TRUE(test::waitUntil([&] { return viewer.centreIsInked(); }, 60s)) << page;
        // The page in sight keeps its image whatever its size; the others fit the bound.
        EXPECT_LE(viewer.page->view()->keptPixels(), BookViewerPage::kMaxKeptPixels + BookViewerPage::kMaxPagePixels)
            << page;
    }
    // Kept: the page in sight and at most kMaxKeptPixels of others; and the one being rendered.
    // Without the bound all ten stay, 2.3 GB more.
    const double pageBytes = 4 * BookViewerPage::kMaxPagePixels;
    // The peak is compared, not the final size, because images held too long and then freed would
    // no longer show at the end. A pixel counts as 4 bytes.
    EXPECT_LT(double(residentMemory("VmHWM:") - before), 4 * BookViewerPage::kMaxKeptPixels + 2 * pageBytes)
        << residentMemory("VmHWM:") / (1 << 20) << " MB at the peak, " << before / (1 << 20) << " MB before";
}

// The counterpart of the huge pages: with two common page sizes the pixel bound must not be felt,
// so the zoom starts at 1.0 and reaches both ends, 0.25 and 3.0.
TEST(ViewerBounds, anOrdinaryBookKeepsTheWholeZoomRange)
{
    for (const QByteArray &box : {QByteArray("0 0 595 842"), QByteArray("0 0 612 792")}) {
        SCOPED_TRACE(box.toStdString());
        Viewer viewer(pdfWithPages({box, box, box}));
        ASSERT_TRUE(viewer.opened);
        ASSERT_EQ(viewer.page->bodyState(), BookViewerPage::Body::Reader);
        PdfPageView *view = viewer.page->view();
        EXPECT_EQ(view->zoom(), 1.0);
        viewer.doubleClick();
        EXPECT_EQ(view->zoom(), 3.0);
        viewer.doubleClick();
        EXPECT_EQ(view->zoom(), 1.0);
        // Twelve steps are more than the range needs, so the zoom has to stop at its lower end and
        // not run past it.
        for (int i = 0; i < 12; ++i)
            viewer.key(Qt::Key_Minus);
        EXPECT_DOUBLE_EQ(view->zoom(), 0.25);
        for (int i = 0; i < 12; ++i)
            viewer.wheelUp();
        for (int i = 0; i < 12; ++i)
            viewer.key(Qt::Key_Plus);
        EXPECT_DOUBLE_EQ(view->zoom(), 3.0);
        // Paging still works at the highest zoom. Pages are counted from 0, so 1 is the second
        // page.
        viewer.key(Qt::Key_PageDown, Qt::NoModifier);
        EXPECT_EQ(view->currentPage(), 1);
    }
}

// Empty, negative, enormous and overflowing page boxes. Ending in an error is as good a result as
// opening; a book that does open must stay within the pixel bound after zooming in and jumping to
// the end.
TEST(ViewerBounds, absurdMediaBoxesNeitherCrashNorAllocateHugely)
{
    const QList<QByteArray> cases[] = {
        {"0 0 0 0"},
        {"0 0 -500 -700"},
        {"100 100 100 100", "0 0 595 842"},
        {"0 0 1e9 1e9"},
        {"-1e9 -1e9 1e9 1e9"},
        {"0 0 1 1000000000"},
        {"0 0 99999999999999999999 1"},
        // A column of pages far taller together than the view can lay out in int pixels.
        QList<QByteArray>(40, "0 0 1 1000000000"),
    };
    for (const QList<QByteArray> &boxes : cases) {
        SCOPED_TRACE(boxes.first().toStdString() + " x" + std::to_string(boxes.size()));
        Viewer viewer(pdfWithPages(boxes));
        ASSERT_TRUE(viewer.opened);
        // The engine may refuse such a book. That the load ended is then the whole result, and
        // there is no view to check.
        if (viewer.page->bodyState() != BookViewerPage::Body::Reader)
            continue;
        PdfPageView *view = viewer.page->view();
        viewer.doubleClick();
        viewer.key(Qt::Key_Plus);
        viewer.key(Qt::Key_End, Qt::NoModifier);
        // Grabbing makes the viewport paint right away, at the far end of the column and at the
        // raised zoom, where bad coordinates would show.
        view->viewport()->grab();
        DocumentService *document = viewer.page->document();
        // The sizes may arrive after the reader is shown. The loop below indexes pageSizes() up to
        // pageCount(), so it must wait until the list is complete.
        ASSERT_TRUE(test::waitUntil([&] { return document->pageSizes().size() == document->pageCount(); }));
        for (int page = 0; page < document->pageCount(); ++page) {
            const QSizeF points = document->pageSizes()[page];
            // One zoom holds for the whole book, so each page is checked against it, not just the
            // first one.
            EXPECT_LE(points.width() * points.height() * view->zoom() * view->zoom(), BookViewerPage::kMaxPagePixels)
                << page;
        }
        // laidOutPixels() measures the first page only, so the check in device pixels is made for
        // books of one page.
        if (boxes.size() == 1) {
            EXPECT_LE(viewer.laidOutPixels(), BookViewerPage::kMaxPagePixels);
        }
        // A column that overflowed int would wrap below the viewport's height.
        if (boxes.size() == 40) {
            EXPECT_GT(view->verticalScrollBar()->maximum(), 1'000'000);
        }
    }
}

TEST(CoverReading, oversizedOrBrokenCoversAreRefusedAndTheRestDecodeToTheCardBox)
{
    QTemporaryDir folder;
    const QByteArray smallPng = encodedImage(QSize(30, 40), "PNG");
    // The cases sit on both sides of the limits: 8000 x 4200 is 33.6 million pixels and refused,
    // 8000 x 4000 is 32 million and read. 20000 x 10 is only 200,000 pixels and fails by its side
    // alone. The padded cover has the same picture as the small one, so only its file size can be
    // the reason.
    struct Case {
        const char *name;
        QByteArray bytes;
        QSize shown; // invalid: refused
    } cases[] = {
        {"a header announcing 60000 x 60000", handMadePng(60000, 60000, false), QSize()},
        {"33.6 million pixels", handMadePng(8000, 4200, true), QSize()},
        {"a side over 16384", handMadePng(20000, 10, true), QSize()},
        {"not an image", QByteArray(5000, 'x'), QSize()},
        {"empty", QByteArray(), QSize()},
        {"a small cover padded past the file limit", smallPng + QByteArray(kMaxCoverBytes, '\0'), QSize()},
        {"a large cover", encodedImage(QSize(1200, 1800), "JPEG"), QSize(640, 960)},
        {"a wide cover", encodedImage(QSize(3200, 400), "PNG"), QSize(640, 80)},
        {"a small cover, never enlarged", smallPng, QSize(30, 40)},
        {"32 million pixels", handMadePng(8000, 4000, true), QSize(640, 320)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name serves as the file name and has no extension, so the path gives no hint
        // of the format.
        const QString path = folder.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        // Larger covers shrink with their proportions kept: 1200 x 1800 by 640/1200 gives 640 x
        // 960, 3200 x 400 by 640/3200 gives 640 x 80.
        const QImage cover = readCover(path);
        // A null QImage reports 0 x 0, while the table marks a refusal with the invalid QSize(),
        // which is -1 x -1; the two would not compare equal without this choice.
        EXPECT_EQ(cover.isNull() ? QSize() : cover.size(), c.shown);
    }
}

TEST_F(Shelf, aRefusedCoverLeavesTheBookIconAndAGoodOneIsDecodedToItsCardsBox)
{
    ASSERT_TRUE(test::waitUntil([&] { return shelf->bodyState() == ShelfPage::Body::Grid; }, 20s));
    const QString storage = storage::directoryPath(env->paths);
    QDir().mkpath(storage::coverFolder(storage));
    // The file is closed when the lambda returns, so the cover is complete before the resize makes
    // the shelf read it. A failed ASSERT leaves only the lambda, not the test.
    const auto writeCover = [&](const char *code, const QByteArray &bytes) {
        QFile file(storage::coverFile(storage, QString::fromLatin1(code)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // Many more pixels than a cover may have, in a few kilobytes.
    writeCover("BK-0001", handMadePng(8000, 4200, true));
    writeCover("BK-0002", encodedImage(QSize(1200, 1800), "JPEG"));
    // A new width makes new card sizes, for which the covers are read again.
    window.resize(700, 700);
    // The fixture puts the stack into the window without a layout, so it does not follow the
    // window's size by itself.
    stack->resize(700, 700);
    // Computed anew at each call, in device pixels, because the grid's cell size changes while the
    // new width is being laid out.
    const auto box = [&] {
        return BookCardDelegate::coverBox(QRect(QPoint(), shelf->grid()->gridSize())).size()
               * shelf->grid()->devicePixelRatioF();
    };
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The size is compared first: until the covers are for the new box, the states may
            // still belong to the earlier reading. The refused book is only awaited until it stops
            // loading, so that the check after this names its state.
            return shelf->covers().size() == box()
                   && shelf->covers().state(QStringLiteral("BK-0002")) == ShelfCovers::State::Ready
                   && shelf->covers().state(QStringLiteral("BK-0001")) != ShelfCovers::State::Loading;
        },
        20s));
    EXPECT_EQ(shelf->covers().state(QStringLiteral("BK-0001")), ShelfCovers::State::Refused);
    // Fitted into the box, never larger than what the card shows.
    EXPECT_EQ(shelf->covers().cover(QStringLiteral("BK-0002")).size(),
              QSize(1200, 1800).scaled(box(), Qt::KeepAspectRatio));
}

TEST(ShelfColumns, strictComparisonsByWidth)
{
    // Each threshold appears with its neighbour: 400 still gives 2 columns and 401 gives 3, and
    // likewise at 600, 900 and 1200.
    const std::pair<double, int> cases[] = {{300, 2}, {400, 2}, {401, 3},  {600, 3},  {601, 4},
                                            {900, 4}, {901, 5}, {1200, 5}, {1201, 6}, {2000, 6}};
    for (const auto &[width, columns] : cases)
        EXPECT_EQ(shelfColumns(width), columns) << width;
}

// Larger text, wider cards: the thresholds grow with the text size, down to one column at twice
// the text in a narrow window; a size under 9 points keeps the columns of 9.
TEST(ShelfColumns, theWidthsForMoreColumnsGrowWithTheText)
{
    // The expected columns are those of the width divided by the scale: 1068 at 2.0 counts as 534
    // and gives 3, at 1.5 as 712 and gives 4. 402 at 2.0 counts as 201, just past the limit for
    // two columns. A scale of 0.8 counts as 1.0, so 1200 stays at 5.
    const struct {
        double width;
        double textScale;
        int columns;
    } cases[] = {
        {1068, 1.0, 5}, {1068, 2.0, 3}, {1068, 1.5, 4}, {2000, 2.0, 5}, {332, 1.0, 2},
        {332, 2.0, 1},  {402, 2.0, 2},  {200, 1.0, 1},  {1201, 0.8, 6}, {1200, 0.8, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shelfColumns(c.width, c.textScale), c.columns) << c.width << " at x" << c.textScale;
}

TEST_F(Shelf, showsTheBooksOpensOneByKeyboardAndGivesItTheFocusBack)
{
    ASSERT_TRUE(test::waitUntil([&] { return shelf->bodyState() == ShelfPage::Body::Grid; }, 20s))
        << toString(shelf->bodyState()).toStdString();
    ASSERT_EQ(cards(), 3);
    const QString named = card(0).data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(named.contains(card(0).data(Qt::DisplayRole).toString()));
    EXPECT_TRUE(named.contains(card(0).data(BookCardDelegate::AuthorRole).toString()));

    // Arrow keys move between cards; Enter opens one.
    window.activateWindow();
    shelf->grid()->setFocus();
    shelf->grid()->setCurrentIndex(card(0));
    // The three arrows walk from card 0 to 1, 2 and back to 1, so both directions are tried and
    // the opened book is not the one first selected.
    key(Qt::Key_Right);
    EXPECT_EQ(shelf->grid()->currentIndex(), card(1));
    key(Qt::Key_Right);
    key(Qt::Key_Left);
    // Kept as a string, not as an index: the shelf reloads its model on return, and an old index
    // might no longer be valid.
    const QString chosen = code(card(1));
    key(Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<BookViewerPage *>(stack->top()) != nullptr; }, 20s));
    // Stays true while the viewer is open and is cleared on return, which is what the wait after
    // the back button looks for.
    EXPECT_TRUE(shelf->isOpening());
    auto *viewer = qobject_cast<BookViewerPage *>(stack->top());
    EXPECT_EQ(viewer->book().contentCode, chosen);
    ASSERT_TRUE(test::waitUntil([&] { return viewer->bodyState() != BookViewerPage::Body::Loading; }, 30s));
    ASSERT_EQ(viewer->bodyState(), BookViewerPage::Body::Reader) << viewer->errorText().toStdString();
    EXPECT_GE(viewer->document()->pageCount(), 3);
    // A page can be laid out before its image arrives; grabbing earlier would find a blank page.
    ASSERT_TRUE(test::waitUntil([&] { return viewer->view()->keptPixels() > 0; }, 20s));
    const QImage page = viewer->view()->viewport()->grab().toImage();
    bool inked = false;
    // Samples every second pixel in both directions and stops at the first dark one, which is
    // enough to find text or drawings.
    for (int y = 0; y < page.height() && !inked; y += 2)
        for (int x = 0; x < page.width() && !inked; x += 2)
            inked = page.pixelColor(x, y).lightness() < 128;
    EXPECT_TRUE(inked) << "page 1 renders blank";

    // Back, by the title bar's button that only the viewer has, returns to the shelf, which
    // reloads and gives the book just read the focus; its cards still lie within the grid's
    // margins.
    EXPECT_EQ(shelf->findChild<QToolButton *>(QStringLiteral("backButton")), nullptr);
    auto *back = viewer->findChild<QToolButton *>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->accessibleName().isEmpty()) << "a screen reader would announce a nameless button";
    back->click();
    ASSERT_TRUE(
        test::waitUntil([&] { return !shelf->isOpening() && shelf->bodyState() == ShelfPage::Body::Grid; }, 20s));
    // Asks the window for its focus widget, which Qt remembers even when the platform has not made
    // the window active.
    ASSERT_TRUE(test::waitUntil([&] { return window.focusWidget() == shelf->grid(); }));
    EXPECT_EQ(code(shelf->grid()->currentIndex()), chosen);
    for (int row = 0; row < cards(); ++row) {
        const QRect shown = BookCardDelegate::cardRect(shelf->grid()->visualRect(card(row)));
        EXPECT_TRUE(shelf->grid()->viewport()->rect().contains(shown)) << row;
    }
}

TEST_F(Shelf, aMissingBookFileOrMissingKeysAreReported)
{
    ASSERT_TRUE(test::waitUntil([&] { return shelf->bodyState() == ShelfPage::Body::Grid; }, 20s));
    const QString storage = storage::directoryPath(env->paths);
    // Two different losses: the first book loses its file, the second keeps its file but loses one
    // of its key entries.
    QFile::remove(storage::bookFile(storage, QStringLiteral("BK-0001")));
    test::waitFor(env->secretStore->remove(storage::ivEntry(QStringLiteral("BK-0002"))));
    BookSync reader(env.env());
    // Read after the removals and still indexed for both books: the list comes from the record of
    // downloads, and a book stays on it without its file or key.
    const QList<BorrowItem> books = test::waitFor(reader.downloadedBooks());

    // A missing file is noticed before any viewer is pushed, so the message is there as soon as
    // the call returns and the shelf stays on top.
    shelf->openBook(books[0]);
    EXPECT_TRUE(messageShown(QStringLiteral("Book file not found")));
    EXPECT_EQ(stack->top(), shelf.data());

    // A missing key is found only by the viewer, which opens and then shows the error in its own
    // page with the button to download again.
    shelf->openBook(books[1]);
    ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<BookViewerPage *>(stack->top()) != nullptr; }, 20s));
    auto *viewer = qobject_cast<BookViewerPage *>(stack->top());
    ASSERT_TRUE(test::waitUntil([&] { return viewer->bodyState() == BookViewerPage::Body::Error; }, 20s));
    EXPECT_EQ(viewer->errorText(), texts::errorPrefix() + texts::bookKeyMissing());
    EXPECT_TRUE(viewer->downloadAgainButton()->isVisible());
    stack->pop();
}

TEST_F(Shelf, aBrokenBookOffersToBeDownloadedAgainAndOpensOnceItIs)
{
    ASSERT_TRUE(test::waitUntil([&] { return shelf->bodyState() == ShelfPage::Body::Grid; }, 20s));
    const QString storage = storage::directoryPath(env->paths);
    const QString code = QStringLiteral("BK-0003");
    QFile book(storage::bookFile(storage, code));
    ASSERT_TRUE(book.open(QIODevice::ReadWrite));
    const qint64 length = book.size();
    // Only the very last byte is changed, so the length still matches and the damage can be found
    // only by looking at the content.
    book.seek(length - 1);
    const char last = book.read(1).at(0);
    book.seek(length - 1);
    book.write(QByteArray(1, char(last ^ 0x40)));
    book.close();
    BookSync reader(env.env());
    const QList<BorrowItem> books = test::waitFor(reader.downloadedBooks());
    const auto item =
        std::find_if(books.begin(), books.end(), [&](const BorrowItem &b) { return b.contentCode == code; });
    ASSERT_NE(item, books.end());

    shelf->openBook(*item);
    ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<BookViewerPage *>(stack->top()) != nullptr; }, 20s));
    // A QPointer, since the viewer might be closed while the book is downloaded again; the wait
    // below tests it before each use.
    QPointer<BookViewerPage> viewer = qobject_cast<BookViewerPage *>(stack->top());
    ASSERT_TRUE(test::waitUntil([&] { return viewer->bodyState() == BookViewerPage::Body::Error; }, 20s));
    ASSERT_TRUE(viewer->downloadAgainButton()->isVisible());

    // Offline, nothing is deleted and the page says why.
    probe->online = false;
    // The same button is clicked twice, first offline and then online, so a refused attempt must
    // leave the page able to try again.
    viewer->downloadAgainButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return viewer->errorText() == texts::downloadAgainNeedsNetwork(); }, 20s));
    EXPECT_TRUE(QFileInfo::exists(storage::bookFile(storage, code)));

    probe->online = true;
    viewer->downloadAgainButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return viewer && viewer->bodyState() == BookViewerPage::Body::Reader; }, 60s))
        << (viewer ? viewer->errorText().toStdString() : "the viewer went");
    EXPECT_GE(viewer->document()->pageCount(), 1);
    EXPECT_NE(QFile(storage::bookFile(storage, code)).size(), 0);
    stack->pop();
}

TEST_F(Shelf, emptyWithoutATokenAndTheOnlineButtonNeedsTheNetwork)
{
    ASSERT_TRUE(test::waitUntil([&] { return shelf->bodyState() == ShelfPage::Body::Grid; }, 20s));
    test::waitFor(env->secretStore->remove(QStringLiteral("auth_token")));
    // Whether there is a token is seen when a shelf loads, so a new shelf is made after the
    // removal. Pushing it takes the first one off the stack.
    shelf = flow->makeShelf();
    stack->pushRemovingAll(shelf);
    ASSERT_TRUE(test::waitUntil([&] { return shelf->bodyState() == ShelfPage::Body::Empty; }, 20s));
    EXPECT_EQ(shelf->findChild<QLabel *>(QString())->parentWidget() != nullptr, true);

    auto *online = shelf->findChild<QToolButton *>(QStringLiteral("onlineButton"));
    ASSERT_NE(online, nullptr);
    EXPECT_EQ(online->toolTip(), QStringLiteral("Klik disini untuk kembali mode Online"));
    online->click();
    ASSERT_TRUE(test::waitUntil(
        [&] { return messageShown(QStringLiteral("Pastikan terhubung ke internet untuk kembali ke mode online")); }));
    EXPECT_EQ(stack->top(), shelf.data());

    probe->online = true;
    online->click();
    // Once online, the home screen replaces the shelf and is not put on top of it, hence the depth
    // of 1.
    ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<HomeScreen *>(stack->top()) != nullptr; }));
    EXPECT_EQ(stack->depth(), 1);
}

TEST_F(Shelf, aBackRequestAsksBeforeEndingTheProgram)
{
    // The shelf is the only page, so there is nothing to go back to and the request leads to the
    // question instead.
    stack->requestBack();
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(&window) != nullptr; }));
    OverlayDialog::current(&window)->choose(OverlayDialog::Answer::Yes);
    ASSERT_TRUE(test::waitUntil([&] { return !exitCodes.isEmpty(); }));
    // Comparing the whole list also shows that the program was ended once, not several times.
    EXPECT_EQ(exitCodes, QList<int>{0});
}

TEST(LibraryText, titlesFromTheLibraryShowAsTheyAreNeverAsMarkup)
{
    // A title that, taken as markup, would paint a warning of the server's choosing in red.
    BorrowItem book;
    book.contentCode = QStringLiteral("BK-X");
    book.title = QStringLiteral("<b style='color:#ff0000'>YOUR ACCOUNT IS LOCKED</b> & more");

    auto activity = std::make_shared<SyncActivity>();
    ShelfModel model(activity, [] { return QDateTime::currentDateTime(); });
    model.setRecord({book});
    QTextDocument tooltip;
    // A tooltip is read as HTML, so the title has to be escaped there. Parsing it and taking the
    // plain text must give back the title, tags and ampersand included.
    tooltip.setHtml(model.index(0).data(Qt::ToolTipRole).toString());
    EXPECT_EQ(tooltip.toPlainText(), book.title);

    test::TestEnvironment env;
    // No such book is stored, so the viewer ends in an error, but its title bar is filled from the
    // item all the same.
    BookViewerPage viewer(env.env(), book);
    viewer.resize(900, 600);
    viewer.show();
    ASSERT_TRUE(test::waitUntil([&] { return viewer.bodyState() == BookViewerPage::Body::Error; }, 20s));
    auto *title = viewer.findChild<QLabel *>(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
    // The label's text alone would look right even if it were drawn as markup, so the painted
    // pixels are searched for the red that the style asks for.
    const QImage shown = title->grab().toImage();
    bool red = false;
    for (int y = 0; y < shown.height() && !red; ++y)
        for (int x = 0; x < shown.width() && !red; ++x) {
            const QColor c = shown.pixelColor(x, y);
            red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    EXPECT_FALSE(red) << "the title was drawn as markup";
    EXPECT_EQ(title->text(), book.title);
}

TEST(LibraryText, aLongTitleIsElidedAndNeverWidensTheWindow)
{
    BorrowItem book;
    book.contentCode = QStringLiteral("BK-LONG");
    // 40 times 8 letters are cut to 199, and the ending of 13 makes 212 characters. The tags stand
    // at the end, so they also show whether the full title in the tooltip is escaped.
    book.title =
        QString(40, u'x').replace(u'x', QStringLiteral("Sejarah ")).left(199) + QStringLiteral(" <b>akhir</b>");
    test::TestEnvironment env;
    QWidget window;
    // With a layout the window takes its minimum width from the viewer, so a title that asked for
    // its full length would push the window wider.
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *viewer = new BookViewerPage(env.env(), book);
    layout->addWidget(viewer);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return viewer->bodyState() == BookViewerPage::Body::Error; }, 20s));
    for (const int width : {1000, 360}) {
        SCOPED_TRACE(width);
        window.resize(width, 600);
        // Delivers the waiting layout and resize events now, so that the checks below see the
        // title as elided for the new width.
        QCoreApplication::sendPostedEvents();
        EXPECT_LE(window.minimumSizeHint().width(), 360);
        // If the content needed more than this, the window would refuse the narrow size and come
        // out wider than asked.
        EXPECT_EQ(window.width(), width);
        auto *title = viewer->findChild<QLabel *>(QStringLiteral("title"));
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(title->text().endsWith(u'…')) << title->text().toStdString();
        EXPECT_LE(title->geometry().right(), viewer->width());
        QTextDocument tooltip;
        tooltip.setHtml(title->toolTip());
        EXPECT_EQ(tooltip.toPlainText(), book.title);
    }
}
