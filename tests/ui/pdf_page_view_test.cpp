// The reader's page view on the offscreen platform, over PDFs written by hand: layout, paging,
// zoom about a spot, fitting, selection and copy, highlights, tints, and rendering that leaves
// the UI thread free.
#include "ui/viewer/pdf_page_view.h"

#include "test_pdf.h"
#include "test_support.h"
#include "worker_book.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

using namespace kovalin;
using namespace std::chrono_literals;
using kovalin::test::PdfPage;

namespace {

// Page numbers in the text count from 1 while page indexes count from 0, so page 1 reads "Halaman
// 2 dimulai di sini". Several tests compare these lines letter by letter or count characters in
// them, so changing the wording changes their expected values.
QList<PdfPage> textPages(int count)
{
    QList<PdfPage> pages;
    for (int i = 0; i < count; ++i)
        pages.append({.lines = {QStringLiteral("Halaman %1 dimulai di sini").arg(i + 1),
                                QStringLiteral("Baris kedua halaman %1").arg(i + 1)}});
    return pages;
}

// A document opened by the worker, shown in a view of the given size. The engine itself, read
// from memory here, tells where the text is.
struct Book {
    // Opens the same bytes twice: once through the worker for the view, and once in this thread as
    // a reference for page sizes and text boxes. The constructor returns with the worker's
    // document open and the view shown, but a page's image may still be on its way.
    explicit Book(const QByteArray &pdf, QSize size = QSize(600, 400)) : worker(pdf)
    {
        bytes = pdf;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        document.load(&buffer);
        // An ASSERT cannot be used in a constructor, since it returns from the function. A failed
        // open is therefore recorded and the test carries on.
        EXPECT_TRUE(worker.waitUntilOpen());
        view.resize(size);
        view.setDocument(&worker.document);
        view.show();
    }
    // The view lets go of the worker's document while both still exist, before any member is
    // destroyed.
    ~Book() { view.setDocument(nullptr); }

    // Where a point of a page (in points) is in the viewport now.
    QPointF toViewport(int page, QPointF points) const
    {
        // The rectangle follows scrolling and zoom, so a result holds only until the next of
        // either. One scale, taken from the width, serves both axes: a 595-point page shown 1190
        // pixels wide gives 2, and the point (72, 150) lands 144 pixels right of and 300 below the
        // page's top-left corner.
        const QRect rect = view.pageRect(page);
        const double scale = rect.width() / document.pagePointSize(page).width();
        return QPointF(rect.topLeft()) + points * scale;
    }
    QColor shownAt(QPointF at) const
    {
        // Outside the viewport there is no pixel to read, so the failure names the spot. The
        // position indexes the grabbed image directly, which holds at a device pixel ratio of 1.
        EXPECT_TRUE(view.viewport()->rect().contains(at.toPoint())) << at.x() << "," << at.y();
        // Grabbing paints the viewport there and then, so polling this function also makes the
        // view paint again on each try.
        return view.viewport()->grab().toImage().pixelColor(at.toPoint());
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Keys go to the view itself and mouse events to its viewport. Both are delivered before
        // the call returns, so a test may check at once whatever the view does without the worker.
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&view, &press);
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
    {
        // The button argument is the one that changed, hence none for a move, while buttons are
        // those still held after the event. A drag therefore moves with LeftButton held and
        // releases with NoButton.
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }

    // Members are destroyed from the bottom up: the view goes before the worker whose document it
    // showed, and the reference document before the buffer it reads from.
    test::WorkerBook worker;
    QByteArray bytes;
    QBuffer buffer;
    QPdfDocument document;
    PdfPageView view;
};

} // namespace

TEST(PdfPageView, pagesAreLaidOutOneBelowAnotherAtTheirSizeInPoints)
{
    QList<PdfPage> pages = textPages(3);
    pages[1].mediaBox = "0 0 300 400";
    Book book(test::pdf(pages));
    // A point is 1/72 inch. At 96 dots per inch the factor is 4/3, so the 300 by 400 page becomes
    // 400 by 533 pixels after rounding.
    const double perPoint = book.view.logicalDpiY() / 72.0;
    for (int page = 0; page < 3; ++page) {
        const QSizeF points = book.document.pagePointSize(page);
        const QRect rect = book.view.pageRect(page);
        EXPECT_EQ(rect.size(), (points * perPoint).toSize()) << page;
        if (page > 0) {
            // The bottom of a QRect is its last row of pixels, so this asks that pages do not
            // overlap and would also accept pages that touch.
            EXPECT_GT(rect.top(), book.view.pageRect(page - 1).bottom()) << page;
        }
    }
    // The narrower page is centred under the wider ones.
    EXPECT_NEAR(book.view.pageRect(1).center().x(), book.view.pageRect(0).center().x(), 1);
}

TEST(PdfPageView, pagingKeysMoveByWholePages)
{
    Book book(test::pdf(textPages(5)));
    struct Case {
        int from;
        int key;
        Qt::KeyboardModifiers modifiers;
        int expected;
    };
    // The last page stays put on Page Down and the first on Page Up. Down and Up are in the table
    // because they scroll without turning the page.
    const Case cases[] = {
        {2, Qt::Key_PageDown, Qt::NoModifier, 3},
        {2, Qt::Key_Right, Qt::NoModifier, 3},
        {2, Qt::Key_Space, Qt::NoModifier, 3},
        {2, Qt::Key_PageUp, Qt::NoModifier, 1},
        {2, Qt::Key_Left, Qt::NoModifier, 1},
        {2, Qt::Key_Space, Qt::ShiftModifier, 1},
        {2, Qt::Key_Home, Qt::NoModifier, 0},
        {2, Qt::Key_End, Qt::NoModifier, 4},
        {4, Qt::Key_PageDown, Qt::NoModifier, 4},
        {0, Qt::Key_PageUp, Qt::NoModifier, 0},
        {3, Qt::Key_Down, Qt::NoModifier, 3},
        {3, Qt::Key_Up, Qt::NoModifier, 3},
        {4, Qt::Key_Home, Qt::ControlModifier, 0},
        {1, Qt::Key_End, Qt::ControlModifier, 4},
        // Left with Alt goes back in the window, not a page.
        {2, Qt::Key_Left, Qt::AltModifier, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString() + " from " + std::to_string(c.from));
        book.view.goToPage(c.from);
        const int before = book.view.verticalScrollBar()->value();
        // The spy is made after goToPage, so it counts only what the key causes: one signal for a
        // turn, however far it goes, and none when the page stays.
        QSignalSpy changes(&book.view, &PdfPageView::currentPageChanged);
        book.key(c.key, c.modifiers);
        EXPECT_EQ(book.view.currentPage(), c.expected);
        EXPECT_EQ(changes.size(), c.expected == c.from ? 0 : 1);
        if (c.key == Qt::Key_Down || c.key == Qt::Key_Up) {
            // An arrow key scrolls by 20 pixels. After Up, page 3 starts 20 pixels down and still
            // fills most of the upper half, so it stays the current page.
            EXPECT_EQ(book.view.verticalScrollBar()->value() - before, c.key == Qt::Key_Down ? 20 : -20);
        } else {
            EXPECT_EQ(book.view.pageRect(c.expected).top(), 0) << "the page's top at the viewport's top";
        }
    }
}

// In spreads the cover stands alone and the pages after it in pairs: the keys turn a spread at a
// time, a click finds the right-hand page, and fitting the page fits the whole spread.
TEST(PdfPageView, spreadsTurnAPairAtATimeAndFitSideBySide)
{
    Book book(test::pdf(textPages(6)), QSize(900, 500));
    book.view.setArrangement(PageArrangement::Spreads);
    const QRect left = book.view.pageRect(1);
    const QRect right = book.view.pageRect(2);
    EXPECT_EQ(left.top(), right.top());
    EXPECT_GT(right.left(), left.right());
    struct Case {
        int from;
        int key;
        int expected;
    };
    // Six pages make the spreads 0, 1-2, 3-4 and 5. Turning lands on the left page of the next
    // spread, so Page Down from 2 gives 3, just as it does from 1. Page 5 stands alone at the end
    // and stays.
    const Case cases[] = {
        {0, Qt::Key_PageDown, 1}, {1, Qt::Key_PageDown, 3}, {2, Qt::Key_PageDown, 3}, {3, Qt::Key_PageDown, 5},
        {5, Qt::Key_PageUp, 3},   {3, Qt::Key_PageUp, 1},   {1, Qt::Key_PageUp, 0},   {5, Qt::Key_PageDown, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + QKeySequence(c.key).toString().toStdString());
        book.view.goToPage(c.from);
        book.key(c.key);
        EXPECT_EQ(book.view.currentPage(), c.expected);
    }

    book.view.goToPage(3);
    book.view.setFit(PdfPageView::Fit::Page);
    const QRect viewport = book.view.viewport()->rect();
    // Both pages must lie wholly inside the viewport, so a fit worked out from page 3 alone would
    // push page 4 past the edge and fail.
    EXPECT_TRUE(viewport.contains(book.view.pageRect(3)));
    EXPECT_TRUE(viewport.contains(book.view.pageRect(4)));
    // The right-hand page is a page under the pointer (text can be selected there), the gap
    // between the two is not.
    book.mouse(QEvent::MouseMove, book.view.pageRect(4).center(), Qt::NoButton);
    EXPECT_EQ(book.view.viewport()->cursor().shape(), Qt::IBeamCursor);
    // Two pixels left of the right-hand page has to fall in the gap, so the gap must be at least
    // that wide for the arrow cursor to be right.
    book.mouse(QEvent::MouseMove, QPoint(book.view.pageRect(4).left() - 2, book.view.pageRect(4).center().y()),
               Qt::NoButton);
    EXPECT_EQ(book.view.viewport()->cursor().shape(), Qt::ArrowCursor);
    // Back to a column: the page in sight stays.
    book.view.setArrangement(PageArrangement::Column);
    EXPECT_EQ(book.view.currentPage(), 3);
}

TEST(PdfPageView, theCurrentPageIsTheOneFillingMostOfTheUpperHalf)
{
    Book book(test::pdf(textPages(5)));
    QSignalSpy changes(&book.view, &PdfPageView::currentPageChanged);
    const int half = book.view.viewport()->height() / 2;
    struct Case {
        int pageTopAt; // where page 3's top is brought, in viewport pixels
        int expected;
    };
    // With an upper half of 200 pixels, a top at 50 gives page 3 the lower 150 of them and it
    // wins. At 150 it has only 50 and page 2 wins. At -10 it covers the whole half, and at 210 it
    // is below it.
    for (const Case c : {Case{half / 4, 3}, Case{half * 3 / 4, 2}, Case{-10, 3}, Case{half + 10, 2}}) {
        SCOPED_TRACE(c.pageTopAt);
        QScrollBar *bar = book.view.verticalScrollBar();
        // Scrolling down moves pages up, so the bar moves by the present top less the wanted one:
        // a top at 500 wanted at 50 takes 450 more.
        bar->setValue(bar->value() + book.view.pageRect(3).top() - c.pageTopAt);
        EXPECT_EQ(book.view.pageRect(3).top(), c.pageTopAt);
        EXPECT_EQ(book.view.currentPage(), c.expected);
    }
    // The expected pages run 3, 2, 3, 2 from a start at 0, so each case differs from the one
    // before and adds one signal. Reordering the cases can change this count.
    EXPECT_EQ(changes.size(), 4) << "signalled on each change by scrolling";
}

TEST(PdfPageView, zoomKeepsTheSpotUnderTheAnchor)
{
    Book book(test::pdf(textPages(4)));
    struct Case {
        double factor;
        QPoint anchor;
        bool wheel;
    };
    const Case cases[] = {
        {1.5, {100, 100}, false}, {1 / 1.5, {500, 300}, false}, {2.5, {300, 50}, false},
        {1.1, {450, 350}, true},  {1 / 1.1, {50, 200}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.factor) + (c.wheel ? " by the wheel" : ""));
        // Each case starts again from the same zoom and scroll position, with the page's top 150
        // pixels above the viewport, so there is room to move in both directions.
        book.view.setZoom(1.0);
        book.view.goToPage(1);
        book.view.verticalScrollBar()->setValue(book.view.verticalScrollBar()->value() + 150);
        book.view.horizontalScrollBar()->setValue(60);
        const QRect before = book.view.pageRect(1);
        ASSERT_TRUE(before.contains(c.anchor));
        // The anchor in page points, which zooming does not change. An anchor at y 100 is 250
        // pixels down the page; at 1.5 times the zoom that spot is 375 pixels down, so the page's
        // top must move from -150 to about -275.
        const QPointF spot =
            QPointF(c.anchor - before.topLeft()) * (book.document.pagePointSize(1).width() / before.width());
        if (c.wheel) {
            // An angle delta of 120 is one notch of an ordinary wheel. With Ctrl held, a notch
            // multiplies the zoom by 1.1 or divides it by 1.1, which is why the wheel cases use
            // exactly those factors.
            QWheelEvent wheel(c.anchor, book.view.viewport()->mapToGlobal(c.anchor), QPoint(),
                              QPoint(0, c.factor > 1 ? 120 : -120), Qt::NoButton, Qt::ControlModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(book.view.viewport(), &wheel);
        } else {
            book.view.zoomBy(c.factor, c.anchor);
        }
        EXPECT_DOUBLE_EQ(book.view.zoom(), c.factor);
        const QPointF after = book.toViewport(1, spot);
        // Scroll positions and page rectangles are whole pixels, so the spot may be off by a pixel
        // or two.
        EXPECT_NEAR(after.y(), c.anchor.y(), 2);
        // A page narrower than the viewport is centred instead.
        if (book.view.pageRect(1).width() > book.view.viewport()->width()) {
            EXPECT_NEAR(after.x(), c.anchor.x(), 2);
        }
    }
}

TEST(PdfPageView, zoomIsBoundedAndLeavesFitting)
{
    Book book(test::pdf(textPages(2)));
    QSignalSpy zooms(&book.view, &PdfPageView::zoomChanged);
    QSignalSpy fits(&book.view, &PdfPageView::fitChanged);
    book.view.setFit(PdfPageView::Fit::Width);
    book.view.setZoom(10);
    EXPECT_EQ(book.view.zoom(), PdfPageView::kMaxZoom);
    EXPECT_EQ(book.view.fit(), PdfPageView::Fit::None);
    book.view.setZoom(0.01);
    EXPECT_EQ(book.view.zoom(), PdfPageView::kMinZoom);
    book.key(Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(book.view.zoom(), 1.0);
    // One signal each for fitting the width, the upper bound, the lower bound and Ctrl+0. A zoom
    // out of range is signalled as the bounded value takes effect.
    EXPECT_EQ(zooms.size(), 4);
    // Only entering Width and leaving it count; the later zooms find fitting already off. This is
    // an ASSERT because the next line reads the second signal's argument.
    ASSERT_EQ(fits.size(), 2);
    EXPECT_EQ(fits[1][0].value<PdfPageView::Fit>(), PdfPageView::Fit::None);
}

TEST(PdfPageView, fittingFollowsResizesUntilTheZoomIsSetByHand)
{
    Book book(test::pdf(textPages(3)));
    // Fitting leaves 12 pixels of the viewport free across both sides together, and rounding may
    // cost one more. The current page is looked up at each call, so the check follows paging and
    // resizing.
    const auto pageFitsWidth = [&] {
        return std::abs(book.view.pageRect(book.view.currentPage()).width() - (book.view.viewport()->width() - 12))
               <= 1;
    };
    // The page must fit in both directions and fill at least one of them to within a pixel;
    // otherwise a page drawn far too small would pass.
    const auto pageFitsWhole = [&] {
        const QRect page = book.view.pageRect(book.view.currentPage());
        const QSize room = book.view.viewport()->size() - QSize(12, 12);
        return page.width() <= room.width() && page.height() <= room.height()
               && (room.width() - page.width() <= 1 || room.height() - page.height() <= 1)
               && book.view.viewport()->rect().contains(page);
    };
    book.view.setFit(PdfPageView::Fit::Width);
    EXPECT_TRUE(pageFitsWidth());
    book.view.resize(900, 500);
    // Nothing is waited for after the resize, so the view has to fit again while handling it.
    EXPECT_TRUE(pageFitsWidth());

    book.view.goToPage(1);
    book.view.setFit(PdfPageView::Fit::Page);
    EXPECT_TRUE(pageFitsWhole());
    EXPECT_EQ(book.view.currentPage(), 1);
    // Going from a wide viewport to a tall one can change which side limits the fit, and the refit
    // must not lose the page being read.
    book.view.resize(500, 800);
    EXPECT_TRUE(pageFitsWhole());
    EXPECT_EQ(book.view.currentPage(), 1);

    book.key(Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(book.view.fit(), PdfPageView::Fit::None);
    const double zoom = book.view.zoom();
    book.view.resize(700, 400);
    EXPECT_EQ(book.view.zoom(), zoom);
}

TEST(PdfPageView, doubleClickTogglesALargerZoomAboutTheClick)
{
    Book book(test::pdf(textPages(3)));
    const QPoint at(200, 150);
    // The click in page points, with 595 as the page's width. The second double click hits the
    // same viewport position, where the first one kept this spot, so one value serves both rounds.
    const QPointF spot = QPointF(at - book.view.pageRect(0).topLeft()) / (book.view.pageRect(0).width() / 595.0);
    for (const double expected : {3.0, 1.0}) {
        book.mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        EXPECT_EQ(book.view.zoom(), expected);
        EXPECT_NEAR(book.toViewport(0, spot).y(), at.y(), 2);
    }
}

TEST(PdfPageView, draggingOverALineSelectsItAndCtrlCCopiesIt)
{
    Book book(test::pdf(textPages(2)));
    book.view.goToPage(1);
    const QString line = QStringLiteral("Halaman 2 dimulai di sini");
    // The reference document gives the line's box in points. Characters count from 0 within the
    // page, and this line comes first.
    const QRectF box = book.document.getSelectionAtIndex(1, 0, int(line.size())).boundingRectangle();
    ASSERT_FALSE(box.isEmpty());
    QSignalSpy changes(&book.view, &PdfPageView::selectionChanged);
    // From the margin to well past the line's end, as a hand drags.
    book.mouse(QEvent::MouseButtonPress, book.toViewport(1, QPointF(box.left() - 40, box.center().y())),
               Qt::LeftButton);
    // A stop inside the line makes the drag ask more than once, so an earlier, shorter answer may
    // arrive before the final one.
    book.mouse(QEvent::MouseMove, book.toViewport(1, box.center()), Qt::LeftButton);
    const QPointF end = book.toViewport(1, QPointF(box.right() + 60, box.center().y()));
    book.mouse(QEvent::MouseMove, end, Qt::LeftButton);
    book.mouse(QEvent::MouseButtonRelease, end, Qt::NoButton);
    // The worker answers drags; the last answer stands.
    EXPECT_TRUE(test::waitUntil([&] { return book.view.selectedText().trimmed() == line; }, 20s))
        << book.view.selectedText().toStdString();
    EXPECT_GE(changes.size(), 1);

    // Emptied first, so text left from an earlier copy cannot pass for this one.
    QGuiApplication::clipboard()->clear();
    book.key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().trimmed(), line);
    // The selection is painted over the line.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // White paper and black ink have equal red and blue, so only a bluish layer over them
            // can put blue more than 20 above red.
            const QColor shown = book.shownAt(book.toViewport(1, box.center()));
            return shown.blue() > shown.red() + 20;
        },
        20s));

    // A click elsewhere lets go of it.
    book.mouse(QEvent::MouseButtonPress, book.toViewport(1, QPointF(300, 200)), Qt::LeftButton);
    book.mouse(QEvent::MouseButtonRelease, book.toViewport(1, QPointF(300, 200)), Qt::NoButton);
    // Letting go needs no answer from the worker, so it is checked at once; with nothing selected,
    // copying reports false.
    EXPECT_FALSE(book.view.hasSelection());
    EXPECT_FALSE(book.view.copySelection());
}

TEST(PdfPageView, aScreenReaderReadsThePageByLineAndTheKeyboardSelectsAndCopies)
{
    Book book(test::pdf(textPages(2)));
    QAccessibleInterface *readable = QAccessible::queryAccessibleInterface(&book.view);
    ASSERT_NE(readable, nullptr);
    QAccessibleTextInterface *text = readable->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(readable->role(), QAccessible::Document);
    EXPECT_EQ(readable->text(QAccessible::Name), QStringLiteral("Halaman 1 dari 2"));

    // The first Shift+arrow asks for the page's text; the next ones select from the caret.
    book.key(Qt::Key_Right, Qt::ShiftModifier);
    // That first key does not move the caret. Waiting here matters, because the seven presses
    // below are counted from offset 0.
    ASSERT_TRUE(test::waitUntil([&] { return !book.view.pageText().isEmpty(); }, 20s));
    EXPECT_EQ(text->characterCount(), book.view.pageText().size());
    int start = -1;
    int end = -1;
    EXPECT_EQ(text->textAtOffset(3, QAccessible::LineBoundary, &start, &end).trimmed(),
              QStringLiteral("Halaman 1 dimulai di sini"));
    // The previous call set end to where the first line stops; two characters further is past the
    // line break and inside the second line.
    EXPECT_EQ(text->textAtOffset(end + 2, QAccessible::LineBoundary, &start, &end).trimmed(),
              QStringLiteral("Baris kedua halaman 1"));
    EXPECT_EQ(text->textAtOffset(1, QAccessible::WordBoundary, &start, &end).trimmed(), QStringLiteral("Halaman"));

    // Seven presses for the seven letters of "Halaman"; an eighth would take in the space.
    for (int i = 0; i < 7; ++i)
        book.key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(book.view.selectedText(), QStringLiteral("Halaman"));
    EXPECT_EQ(text->selectionCount(), 1);
    QGuiApplication::clipboard()->clear();
    book.key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Halaman"));
    // Down keeps the column: the selection runs into the second line.
    book.key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_TRUE(book.view.selectedText().startsWith(QStringLiteral("Halaman 1 dimulai di sini")));
    // The caret stood at column 7, and the first seven characters of the second line are "Baris
    // k", counting the space.
    EXPECT_TRUE(book.view.selectedText().trimmed().endsWith(QStringLiteral("Baris k")))
        << book.view.selectedText().toStdString();
    // The worker's boxes of the keyboard's selection are painted like a drag's.
    const QRectF box = book.document.getSelectionAtIndex(0, 0, 7).boundingRectangle();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const QColor shown = book.shownAt(book.toViewport(0, box.center()));
            return shown.blue() > shown.red() + 20;
        },
        20s));

    // Paging names the new page and starts its caret afresh.
    book.key(Qt::Key_PageDown);
    EXPECT_EQ(readable->text(QAccessible::Name), QStringLiteral("Halaman 2 dari 2"));
    EXPECT_EQ(text->cursorPosition(), 0);
    EXPECT_FALSE(book.view.hasSelection());
}

TEST(PdfPageView, hitsAreHighlightedAndTheCurrentOneIsBroughtIntoView)
{
    Book book(test::pdf(textPages(6)));
    const QRectF blank(300, 500, 60, 20);
    // The first hit is on screen already: showing it does not scroll.
    book.view.setHits({{0, {QRectF(72, 150, 60, 20)}}, {4, {blank}}}, 0);
    // The hit's page is already at the top and its box is 150 points down, within the viewport, so
    // the bar must stay at 0.
    EXPECT_EQ(book.view.verticalScrollBar()->value(), 0);
    book.view.setHits({{0, {QRectF(72, 150, 60, 20)}}, {4, {blank}}, {4, {blank.translated(0, 40)}}}, 1);
    // Worked out after setHits, because bringing the hit into view scrolls the page and moves its
    // place in the viewport.
    const QRectF current(book.toViewport(4, blank.topLeft()), book.toViewport(4, blank.bottomRight()));
    EXPECT_TRUE(QRectF(book.view.viewport()->rect()).contains(current));
    EXPECT_NE(book.view.currentPage(), 0);
    const QPointF other = book.toViewport(4, blank.translated(0, 40).center());
    // Lightness is halfway between the strongest and weakest channel. With red at 255, falling
    // below 230 takes a channel under about 205, which white paper never has.
    ASSERT_TRUE(test::waitUntil([&] { return book.shownAt(current.center()).lightness() < 230; }, 20s));
    const QColor strong = book.shownAt(current.center());
    const QColor weak = book.shownAt(other);
    EXPECT_GT(strong.red(), 200);
    // Both highlights keep red high. The current hit has less green, which makes it the deeper
    // colour, and the other is told from paper by its lower blue.
    EXPECT_LT(strong.green(), weak.green()) << "the current hit stands out";
    EXPECT_LT(weak.blue(), 200) << "every hit is highlighted";
    EXPECT_GT(weak.red(), 200);
}

TEST(PdfPageView, pagesAreRenderedOffThePaintAndArriveLater)
{
    Book book(test::pdfWithPages({"0 0 595 842"}));
    // The page may be taller than the viewport, so the centre is taken from its visible part.
    const QPointF centre = book.view.pageRect(0).intersected(book.view.viewport()->rect()).center();
    // The first paint asks for the page and draws white paper: its image can only come back
    // through the event loop.
    EXPECT_GT(book.shownAt(centre).lightness(), 200);
    // Waiting turns the event loop, which lets the image arrive, and each grab paints whatever the
    // view holds by then.
    ASSERT_TRUE(test::waitUntil([&] { return book.shownAt(centre).lightness() < 64; }, 20s));
    EXPECT_GT(book.view.keptPixels(), 0);
}

TEST(PdfPageView, tintsAreAppliedToThePagesImages)
{
    Book book(test::pdf(textPages(1)));
    const QPointF paper = book.toViewport(0, QPointF(300, 200));
    struct Case {
        PdfPageView::Tint tint;
        const char *name;
        std::function<bool(QColor)> looks;
    };
    // Normal comes last so that it has to undo Sepia; in first place it could pass without any
    // change. White cannot pass for sepia, as its red and blue are equal.
    const Case cases[] = {
        {PdfPageView::Tint::Night, "night pages are dark", [](QColor c) { return c.lightness() < 64; }},
        {PdfPageView::Tint::Sepia, "sepia pages are warm",
         [](QColor c) { return c.lightness() > 150 && c.red() > c.blue() + 20; }},
        {PdfPageView::Tint::Normal, "normal pages are white", [](QColor c) { return c.lightness() > 240; }},
    };
    // Waits for a kept image first, so the tints are set on a page that has already been rendered.
    ASSERT_TRUE(test::waitUntil([&] { return book.view.keptPixels() > 0; }, 20s));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        book.view.setTint(c.tint);
        EXPECT_EQ(book.view.tint(), c.tint);
        ASSERT_TRUE(test::waitUntil([&] { return c.looks(book.shownAt(paper)); }, 20s))
            << book.shownAt(paper).name().toStdString();
    }
    // Night turns the black text light.
    book.view.setTint(PdfPageView::Tint::Night);
    const QRectF line = book.document.getSelectionAtIndex(0, 0, 7).boundingRectangle();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const QImage shown = book.view.viewport()->grab().toImage();
            const QRect area =
                QRectF(book.toViewport(0, line.topLeft()), book.toViewport(0, line.bottomRight())).toRect();
            // Which pixels in the box belong to a letter is not known, so the whole box is
            // searched and one light pixel ends the search.
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (shown.pixelColor(x, y).lightness() > 180)
                        return true;
            return false;
        },
        20s));
}

// Figures, not assertions: how long reading the page sizes of a 2,000-page book takes, and the
// longest the event loop went without turning while the view paged through all of it.
TEST(PdfPageView, pagingThroughTwoThousandPagesKeepsTheEventLoopTurning)
{
    constexpr int pages = 2000;
    test::WorkerBook book(test::pdf(textPages(pages)));
    QElapsedTimer clock;
    // Started after the PDF has been built, so writing 2,000 pages is not counted. The figure
    // covers the wait for the worker and the view's setDocument, but not showing the view.
    clock.start();
    ASSERT_TRUE(book.waitUntilOpen());
    ASSERT_EQ(book.document.pageCount(), pages);
    PdfPageView view;
    view.resize(900, 700);
    view.setDocument(&book.document);
    const qint64 opening = clock.nsecsElapsed();
    view.show();
    qint64 longest = 0;
    qint64 last = clock.nsecsElapsed();
    QTimer heartbeat;
    // A timer with interval 0 fires each time the loop has dealt with its pending events, so the
    // time between two beats is how long the loop was held up.
    heartbeat.setInterval(0);
    QObject::connect(&heartbeat, &QTimer::timeout, &view, [&] {
        const qint64 now = clock.nsecsElapsed();
        // Beats at 10, 12 and 40 ms leave gaps of 2 and 28 ms, and 28 is kept.
        longest = std::max(longest, now - last);
        last = now;
    });
    // Key repeat at its fastest: one page down every 2 ms.
    QTimer repeat;
    repeat.setInterval(2);
    QObject::connect(&repeat, &QTimer::timeout, &view, [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
    });
    // The clock goes back to zero, so the last beat must too; an old, larger value would make the
    // first gap negative. The opening time has already been read.
    clock.restart();
    last = 0;
    heartbeat.start();
    repeat.start();
    // The timers fire only while this wait turns the event loop. At 2 ms a page, 1,999 turns take
    // about 4 seconds at best, and the limit leaves room for slow machines.
    ASSERT_TRUE(test::waitUntil([&] { return view.currentPage() == pages - 1; }, 120s));
    repeat.stop();
    const qint64 paging = clock.elapsed();
    heartbeat.stop();
    view.setDocument(nullptr);
    std::cout << "[ figures  ] " << pages << " pages opened by the worker and laid out in " << opening / 1000
              << " us; paged through them in " << paging << " ms; longest event-loop stall " << longest / 1000
              << " us\n";
    // Google Test puts these in its XML or JSON report. Properties are passed as int, which holds
    // about 35 minutes in microseconds.
    RecordProperty("openingMicroseconds", int(opening / 1000));
    RecordProperty("longestStallMicroseconds", int(longest / 1000));
}
