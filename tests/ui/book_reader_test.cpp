// The reader's chrome around the page view, on the offscreen platform with real PDFs. The page
// view is only its interface here: currentPage() is where the reader sent it last.
#include "core/platform/preferences.h"
#include "core/reading/reading_state.h"
#include "ui/viewer/book_reader.h"

#include "fake_speech_engine.h"
#include "test_pdf.h"
#include "test_support.h"
#include "worker_book.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace kovalin;
using kovalin::test::PdfOutlineEntry;
using kovalin::test::PdfPage;

namespace {

// The reading state keeps places under this code, so place(), setPlace() and the readers built
// with it share one stored place.
const QString kCode = QStringLiteral("BK-17");

// "apel" on pages 1 (twice), 3 and 5; eight pages in all.
QByteArray fruitBook(const QList<PdfOutlineEntry> &outline = {})
{
    // Indexes count from zero. Pages 4, 6 and 7 get no lines, so a search begun on page 7 has no
    // hit ahead of it and must wrap to page 1.
    QList<PdfPage> pages(8);
    pages[0].lines = {QStringLiteral("Pembukaan")};
    pages[1].lines = {QStringLiteral("apel merah"), QStringLiteral("apel hijau")};
    pages[2].lines = {QStringLiteral("jeruk")};
    pages[3].lines = {QStringLiteral("sebuah apel")};
    pages[5].lines = {QStringLiteral("apel besar")};
    return test::pdf(pages, outline);
}

// The number beside a title is the zero-based page it opens: "Bab 2" leads to page 2, which the
// reader's page field shows as 3.
const QList<PdfOutlineEntry> kChapters = {
    {QStringLiteral("Bab 1"), 0}, {QStringLiteral("Bab 2"), 2}, {QStringLiteral("Bab 3"), 6}};

// Fixture for a reader on a real PDF. open() gives a shown, focused reader in a window; tests that
// need no window or focus call load() and build their own BookReader on the same document. The
// reading state and preferences live in a temporary directory, so a place or tint stored by one
// test does not reach another.
struct Reader : ::testing::Test {
    // The document outlives the window.
    void load(const QByteArray &pdf)
    {
        // The PDF opens asynchronously, so load() waits until it is ready before a reader is given
        // the document. ASSERT_TRUE needs a function that returns void, which is why open(),
        // returning a pointer, checks with EXPECT_TRUE instead.
        book = std::make_unique<test::WorkerBook>(pdf);
        ASSERT_TRUE(book->waitUntilOpen());
    }
    BookReader *open(const QByteArray &pdf, int width = 800)
    {
        load(pdf);
        // The layout has no margins, so the reader fills the window and the width passed in is the
        // width the reader gets. The narrow tests count on this.
        window.setLayout(new QVBoxLayout);
        window.layout()->setContentsMargins(0, 0, 0, 0);
        // The voice is handed over in the constructor, so a test that wants one must set speech
        // before it calls open().
        auto *made = new BookReader(reading, kCode, speech, &window);
        window.layout()->addWidget(made);
        made->setDocument(&book->document);
        window.resize(width, 640);
        window.show();
        // Without an active window QApplication::focusWidget() is null, and press() would have no
        // widget to send its key to.
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        made->view()->setFocus();
        // The outline comes behind the first pages.
        EXPECT_TRUE(test::waitUntil([made] { return made->isOutlineRead(); }));
        settle();
        return made;
    }
    static void settle()
    {
        // Buttons moved under "⋯" ask for another layout pass.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Keys go to whichever widget holds the focus, not to a named one, so a press also checks that
    // the step before left the focus where a user would need it. Some widget must have the focus.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    }
    // Stored places count from one while the view counts from zero: page 6 of the view is stored
    // as "7". Zero means that no place is stored and comes back as nullopt.
    std::optional<QString> place()
    {
        const int page = reading.book(kCode).place;
        return page > 0 ? std::optional(QString::number(page)) : std::nullopt;
    }
    // The page counts from one here, as in the store, so setPlace(5) stands for page 4 of the
    // view.
    void setPlace(int page) { reading.setBook(kCode, BookReading{page}); }
    // The view scrolls only as far as a hit needs: the hit's page is in sight, not always on top.
    static bool shows(BookReader *reader, int page)
    {
        // An overlap of any size counts, so a page of which just a strip shows at the edge passes.
        return reader->view()->pageRect(page).intersects(reader->view()->viewport()->rect());
    }
    // Setting the text is enough to start a search, with no key pressed. The search runs on in the
    // background, so hit count and status are settled only once isSearching() is false.
    void search(BookReader *reader, const QString &text)
    {
        reader->searchField()->setText(text);
        ASSERT_TRUE(test::waitUntil([&] { return !reader->isSearching(); }));
    }

    // The order of these members matters. Preferences needs the directory and the log, and the
    // reading state needs the preferences, so they are built in that order. Destruction runs
    // backwards: the window goes first and takes its reader along while the document, the reading
    // state and the directory still exist.
    QTemporaryDir dir;
    test::LogCapture capture;
    Preferences preferences{dir.filePath(QStringLiteral("preferences.json")), capture.log()};
    ReadingState reading{dir.path(), &preferences, capture.log()};
    std::unique_ptr<test::WorkerBook> book;
    // The voice the reader is built with; none unless a test gives one.
    SpeechEngine *speech = nullptr;
    QWidget window;
};

// The hits lie on pages 1, 1, 3 and 5 and are numbered in that order. A search picks the first one
// on or after the page in view: from page 4 that is the hit on page 5, number 4 of 4; from page 7
// nothing follows, so it wraps to 1 of 4.
TEST_F(Reader, searchCountsHitsAndStartsAtTheNearestOnOrAfterThePageBeingRead)
{
    BookReader *reader = open(fruitBook());
    struct Case {
        int from;
        const char *text;
        const char *status;
        int page;
    } cases[] = {
        {0, "apel", "1 / 4", 1},  {4, "apel", "4 / 4", 5},          {7, "apel", "1 / 4", 1},
        {0, "jeruk", "1 / 1", 2}, {0, "zzz", "Tidak ditemukan", 0},
    };
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_FALSE(reader->searchBar()->isHidden());
    EXPECT_EQ(QApplication::focusWidget(), reader->searchField());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " from page " + std::to_string(c.from));
        // Three cases in a row search for "apel", and a line edit reports a change only when its
        // text differs. Emptying the field first lets the same word start a new search from the
        // new page.
        reader->searchField()->clear();
        reader->view()->goToPage(c.from);
        search(reader, QString::fromLatin1(c.text));
        EXPECT_EQ(reader->searchStatus(), QString::fromUtf8(c.status));
        EXPECT_EQ(reader->findChild<QLabel *>(QStringLiteral("searchStatus"))->text(), QString::fromUtf8(c.status));
        // For "zzz" there is no hit to go to, so the view must still show page 0, where the case
        // began.
        EXPECT_TRUE(shows(reader, c.page)) << "current page " << reader->view()->currentPage();
    }
}

// The search starts on hit 1 of 4, so the first Return goes to hit 2, which is on page 1 as well:
// the status changes while the page stays. The later steps cross the end in both directions, from
// 4 to 1 with F3 and back from 1 to 4 with Shift+F3.
TEST_F(Reader, searchKeysWalkTheHitsBothWaysAndWrapFromFieldAndView)
{
    BookReader *reader = open(fruitBook());
    press(Qt::Key_F, Qt::ControlModifier);
    search(reader, QStringLiteral("apel"));
    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        int page;
        const char *status;
    } steps[] = {
        {Qt::Key_Return, Qt::NoModifier, 1, "2 / 4"}, {Qt::Key_Return, Qt::NoModifier, 3, "3 / 4"},
        {Qt::Key_F3, Qt::NoModifier, 5, "4 / 4"},     {Qt::Key_F3, Qt::NoModifier, 1, "1 / 4"},
        {Qt::Key_F3, Qt::ShiftModifier, 5, "4 / 4"},  {Qt::Key_Return, Qt::ShiftModifier, 3, "3 / 4"},
    };
    // The field round must come first. It ends on hit 3 of 4, and the round from the view goes on
    // from there: F3 reaches hit 4 on page 5, F3 again wraps to page 1, and Shift+F3 returns to
    // page 5.
    for (const bool fromView : {false, true}) {
        if (fromView) {
            reader->view()->setFocus();
            // From the view, Return belongs to the page; F3 still walks.
            press(Qt::Key_F3);
            EXPECT_TRUE(shows(reader, 5));
            press(Qt::Key_F3);
            EXPECT_TRUE(shows(reader, 1));
            press(Qt::Key_F3, Qt::ShiftModifier);
            EXPECT_TRUE(shows(reader, 5));
            EXPECT_EQ(QApplication::focusWidget(), reader->view());
            continue;
        }
        for (const Step &step : steps) {
            SCOPED_TRACE(step.status);
            press(step.key, step.modifiers);
            EXPECT_TRUE(shows(reader, step.page)) << "current page " << reader->view()->currentPage();
            EXPECT_EQ(reader->searchStatus(), QString::fromLatin1(step.status));
        }
    }

    // The round above left the focus in the view, so it is put back in the field to close the bar
    // from there. Closing drops the hits and the status.
    reader->searchField()->setFocus();
    press(Qt::Key_Escape);
    EXPECT_TRUE(reader->searchBar()->isHidden());
    EXPECT_EQ(reader->hitCount(), 0);
    EXPECT_EQ(reader->searchStatus(), QString());
    EXPECT_EQ(QApplication::focusWidget(), reader->view());
    // F3 after closing opens the bar again on the text kept in it.
    press(Qt::Key_F3);
    EXPECT_FALSE(reader->searchBar()->isHidden());
    ASSERT_TRUE(test::waitUntil([&] { return !reader->isSearching(); }));
    EXPECT_EQ(reader->hitCount(), 4);
}

TEST_F(Reader, outlineEntriesOpenTheirPageByClickAndByEnter)
{
    BookReader *reader = open(fruitBook(kChapters));
    ASSERT_TRUE(reader->outlineButton()->isVisible());
    press(Qt::Key_F4);
    QTreeView *outline = reader->outlinePanel();
    ASSERT_TRUE(outline->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), outline);
    ASSERT_EQ(outline->model()->rowCount(), 3);

    const QModelIndex second = outline->model()->index(1, 0);
    // visualRect() answers in the coordinates of the viewport, and an item view takes its mouse
    // events there, so the click is sent to the viewport and not to the tree itself.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(second).center());
    EXPECT_EQ(reader->view()->currentPage(), 2);
    // Rows count from zero, so index 2 is "Bab 3", which opens page 6. The click before was on
    // "Bab 2", so the page has to change again.
    outline->setCurrentIndex(outline->model()->index(2, 0));
    press(Qt::Key_Return);
    EXPECT_EQ(reader->view()->currentPage(), 6);
    // Beside the page at this width: it stays open and the page keeps its own room.
    EXPECT_TRUE(outline->isVisible());
    EXPECT_FALSE(outline->geometry().intersects(reader->view()->geometry()));

    press(Qt::Key_F4);
    EXPECT_FALSE(outline->isVisible());
}

// At a width of 360 the panel covers part of the page instead of taking room from it: the view
// stays as wide as the reader. Since it hides what the reader wants to see, choosing an entry
// closes it and returns the focus to the page.
TEST_F(Reader, outlineLiesOverANarrowPageAndClosesOnceAnEntryIsChosen)
{
    BookReader *reader = open(fruitBook(kChapters), 360);
    // In a narrow window the button itself may have moved under the "⋯" menu. Its action works
    // from either place, so the test triggers the action.
    reader->outlineButton()->defaultAction()->trigger();
    QTreeView *outline = reader->outlinePanel();
    ASSERT_TRUE(outline->isVisible());
    EXPECT_EQ(reader->view()->width(), reader->width());
    // More than 40 pixels of page stay uncovered, here a panel narrower than 320 of 360. That
    // strip is what the click further down aims at.
    EXPECT_LT(outline->width(), reader->width() - 40);
    outline->setCurrentIndex(outline->model()->index(1, 0));
    press(Qt::Key_Return);
    EXPECT_EQ(reader->view()->currentPage(), 2);
    EXPECT_FALSE(outline->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), reader->view());

    // A click on the strip of page beside it closes it too.
    press(Qt::Key_F4);
    ASSERT_TRUE(outline->isVisible());
    QWidget *page = reader->view()->viewport();
    // Ten pixels from the right edge lies inside the uncovered strip, so the click lands on the
    // page and not on the panel.
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(page->width() - 10, page->height() / 2));
    EXPECT_FALSE(outline->isVisible());
}

// At a width of 300 buttons may move under the "⋯" menu, so a hidden button alone proves little.
// The action must be missing from the menu too, and F4 must not open an empty panel.
TEST_F(Reader, aBookWithoutOutlineOffersNone)
{
    BookReader *reader = open(fruitBook(), 300);
    EXPECT_FALSE(reader->outlineButton()->isVisible());
    EXPECT_FALSE(reader->overflowMenu()->actions().contains(reader->outlineButton()->defaultAction()));
    press(Qt::Key_F4);
    EXPECT_FALSE(reader->outlinePanel()->isVisible());
}

// The two readers share one reading state but have different book codes, so the tint has to be
// kept for the reader as a whole and not for one book.
TEST_F(Reader, theTintChosenIsTheTintOfTheNextOpening)
{
    load(fruitBook());
    auto first = std::make_unique<BookReader>(reading, kCode);
    first->setDocument(&book->document);
    EXPECT_EQ(first->view()->tint(), PdfPageView::Tint::Normal);
    // The menu hangs on the button's action and not on the button, and its third entry is sepia.
    QMenu *tints = first->findChild<QToolButton *>(QStringLiteral("tintButton"))->defaultAction()->menu();
    ASSERT_EQ(tints->actions().size(), 3);
    tints->actions()[2]->trigger();
    EXPECT_EQ(first->view()->tint(), PdfPageView::Tint::Sepia);
    // The first reader is gone before the second is built, so the tint can only come from what was
    // stored.
    first.reset();

    BookReader second(reading, QStringLiteral("another book"));
    second.setDocument(&book->document);
    EXPECT_EQ(second.view()->tint(), PdfPageView::Tint::Sepia);
    tints = second.findChild<QToolButton *>(QStringLiteral("tintButton"))->defaultAction()->menu();
    EXPECT_TRUE(tints->actions()[2]->isChecked());
}

// An offer makes sense only for pages 2 to 8 of this book. Page 1 is where the reader opens
// anyway, 9 lies past the end, and "0" and "lima" are no page numbers.
TEST_F(Reader, theContinueOfferAppearsOnlyForAStoredPageWithinTheBook)
{
    load(fruitBook());
    const struct Case {
        std::optional<QString> stored;
        int offered;
    } cases[] = {{QStringLiteral("5"), 5}, {QStringLiteral("8"), 8}, {QStringLiteral("1"), 0},
                 {QStringLiteral("9"), 0}, {QStringLiteral("0"), 0}, {QStringLiteral("lima"), 0},
                 {std::nullopt, 0}};
    const QString earlierKey = QStringLiteral("reading_place_") + kCode;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("(none)")).toStdString());
        // Stored as earlier versions did, read by a reading state that has not read the book yet.
        if (c.stored)
            preferences.setValue(earlierKey, *c.stored);
        else
            preferences.remove(earlierKey);
        // A new directory for each case keeps a place stored in one of them out of the next. It is
        // declared before the reading state and so outlives it.
        const QTemporaryDir data;
        ReadingState fresh(data.path(), &preferences, capture.log());
        BookReader reader(fresh, kCode, nullptr, &window);
        reader.setDocument(&book->document);
        EXPECT_EQ(reader.view()->currentPage(), 0);
        // The window is never shown here, so isVisible() would be false whatever the reader
        // decides. isHidden() tells whether the bar itself was hidden.
        EXPECT_EQ(!reader.continueBar()->isHidden(), c.offered > 0);
        if (c.offered == 0)
            continue;
        EXPECT_TRUE(reader.continueButton()->text().endsWith(QString::number(c.offered)));
        reader.continueButton()->click();
        // The button names the page as people count it, the view counts from zero: "5" goes to
        // page 4.
        EXPECT_EQ(reader.view()->currentPage(), c.offered - 1);
        EXPECT_TRUE(reader.continueBar()->isHidden());
    }
}

// Storing waits until the view has rested on a page for a while, and closing the reader stores at
// once. Places count from one, so page 6 of the view becomes "7".
TEST_F(Reader, thePageReachedIsStoredOnceReadingRestsAndWhenTheReaderCloses)
{
    load(fruitBook());
    setPlace(5);
    {
        // Opened and closed without moving: the place stored before stays.
        BookReader reader(reading, kCode);
        reader.setDocument(&book->document);
    }
    EXPECT_EQ(place(), QStringLiteral("5"));

    auto reader = std::make_unique<BookReader>(reading, kCode);
    reader->setDocument(&book->document);
    reader->view()->goToPage(6);
    // Right after the jump the old place must still stand; the new one appears only after the wait
    // that follows.
    EXPECT_EQ(place(), QStringLiteral("5"));
    ASSERT_TRUE(test::waitUntil([&] { return place() == QStringLiteral("7"); }));
    reader->view()->goToPage(0);
    // Going back to the first page clears the stored place, as there is nothing left to continue
    // from.
    ASSERT_TRUE(test::waitUntil([&] { return !place().has_value(); }));
    reader->view()->goToPage(2);
    // The reader is destroyed before the wait for rest has passed, so page 2 can reach the store
    // as "3" only through closing.
    reader.reset();
    EXPECT_EQ(place(), QStringLiteral("3"));
}

// Entries count from one and are held within the eight pages: "999" ends on page 7 of the view,
// "0" and "-2" on page 0. Spaces around a number do not matter. Text that is no number, or none at
// all, leaves the view on page 4.
TEST_F(Reader, thePageFieldGoesToTheEnteredPageWithinTheBook)
{
    BookReader *reader = open(fruitBook());
    const struct Case {
        const char *entered;
        int page;
    } cases[] = {{"3", 2}, {" 8 ", 7}, {"0", 0}, {"999", 7}, {"-2", 0}, {"abc", 4}, {"", 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entered);
        reader->view()->goToPage(4);
        press(Qt::Key_G, Qt::ControlModifier);
        ASSERT_EQ(QApplication::focusWidget(), reader->pageField());
        EXPECT_EQ(reader->pageField()->selectedText(), QStringLiteral("5"));
        // Ctrl+G selects the whole field, so Backspace empties it. Typing would replace the
        // selection anyway, but the last case types nothing and would otherwise enter the "5"
        // already there.
        QTest::keyClick(reader->pageField(), Qt::Key_Backspace);
        QTest::keyClicks(reader->pageField(), QString::fromLatin1(c.entered));
        press(Qt::Key_Return);
        EXPECT_TRUE(shows(reader, c.page)) << "current page " << reader->view()->currentPage();
        // The field shows the page reached and not what was typed: after "999" it reads "8".
        EXPECT_EQ(reader->pageField()->text(), QString::number(c.page + 1));
        EXPECT_EQ(QApplication::focusWidget(), reader->view());
    }
    // Escape gives up the entry.
    press(Qt::Key_G, Qt::ControlModifier);
    QTest::keyClicks(reader->pageField(), QStringLiteral("7"));
    press(Qt::Key_Escape);
    EXPECT_EQ(reader->view()->currentPage(), 4);
    EXPECT_EQ(reader->pageField()->text(), QStringLiteral("5"));
    EXPECT_EQ(QApplication::focusWidget(), reader->view());
}

// One click on zoom in goes from 100% to 125%, and Ctrl+Minus takes the same step back. That key
// is sent to the focused widget, so it also depends on the buttons leaving the focus with the
// view.
TEST_F(Reader, zoomAndFitControlsFollowTheViewAndLeaveItTheFocus)
{
    BookReader *reader = open(fruitBook());
    auto *label = reader->toolbar()->findChild<QLabel *>(QStringLiteral("zoomLevel"));
    auto *zoomIn = reader->toolbar()->findChild<QToolButton *>(QStringLiteral("zoomInButton"));
    auto *fitWidth = reader->toolbar()->findChild<QToolButton *>(QStringLiteral("fitWidthButton"));
    auto *fitPage = reader->toolbar()->findChild<QToolButton *>(QStringLiteral("fitPageButton"));
    EXPECT_EQ(label->text(), QStringLiteral("100%"));
    QTest::mouseClick(zoomIn, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(reader->view()->zoom(), 1.25);
    EXPECT_EQ(label->text(), QStringLiteral("125%"));
    EXPECT_EQ(QApplication::focusWidget(), reader->view());
    press(Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(label->text(), QStringLiteral("100%"));
    // At the largest zoom there is no further step, so the zoom-in button is disabled.
    reader->view()->setZoom(PdfPageView::kMaxZoom);
    EXPECT_EQ(label->text(), QStringLiteral("300%"));
    EXPECT_FALSE(zoomIn->isEnabled());

    reader->view()->setFit(PdfPageView::Fit::Width);
    EXPECT_TRUE(fitWidth->isChecked());
    EXPECT_FALSE(fitPage->isChecked());
    QTest::mouseClick(fitPage, Qt::LeftButton);
    EXPECT_EQ(reader->view()->fit(), PdfPageView::Fit::Page);
    EXPECT_FALSE(fitWidth->isChecked());
    // A second click on the checked fit button turns fitting off altogether; it does not fall back
    // to fitting the width.
    QTest::mouseClick(fitPage, Qt::LeftButton);
    EXPECT_EQ(reader->view()->fit(), PdfPageView::Fit::None);
    EXPECT_FALSE(fitPage->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), reader->view());
}

// Each visible widget of a row lies within the row and the reader, and meets no other.
void expectLaidOut(const BookReader *reader, const QWidget *row)
{
    SCOPED_TRACE(row->objectName().toStdString());
    // Rectangles are compared in the reader's coordinates. Cutting the row down to the reader's
    // own area makes a widget beyond the window's edge fail even when the row itself reaches that
    // far.
    const QRect bounds = QRect(row->mapTo(reader, QPoint(0, 0)), row->size()) & reader->rect();
    QList<QRect> placed;
    // Only direct children are compared, since the inner parts of a composite widget rightly lie
    // on top of their parent.
    for (const QWidget *widget : row->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!widget->isVisible())
            continue;
        const QRect rect(widget->mapTo(reader, QPoint(0, 0)), widget->size());
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_TRUE(bounds.contains(rect));
        EXPECT_GT(rect.width(), 0);
        for (const QRect &other : std::as_const(placed))
            EXPECT_FALSE(rect.intersects(other));
        placed.append(rect);
    }
}

// The stored place has to be set before the reader opens so that the continue bar appears. With
// the search bar open as well, the toolbar and both bars are checked together at each width.
TEST_F(Reader, everythingFitsANarrowWindowAndEveryActionStaysWithinReach)
{
    setPlace(5);
    BookReader *reader = open(fruitBook(kChapters));
    press(Qt::Key_F, Qt::ControlModifier);
    search(reader, QStringLiteral("apel"));
    ASSERT_TRUE(reader->continueBar()->isVisible());
    auto *more = reader->toolbar()->findChild<QToolButton *>(QStringLiteral("moreButton"));
    for (const int width : {1000, 360, 300}) {
        SCOPED_TRACE(width);
        window.resize(width, 640);
        settle();
        // A layout does not let a window shrink below its minimum size. If some row needed more
        // than 300 pixels, the reader would stay wider and this would show it.
        ASSERT_EQ(reader->width(), width);
        for (const QWidget *row : {reader->toolbar(), reader->continueBar(), reader->searchBar()})
            expectLaidOut(reader, row);
        int collapsed = 0;
        for (QToolButton *button : reader->toolbar()->findChildren<QToolButton *>()) {
            QAction *action = button->defaultAction();
            // A button without an action of its own has nothing that could move into the menu, so
            // it is passed over.
            if (!action)
                continue;
            SCOPED_TRACE(button->objectName().toStdString());
            EXPECT_TRUE(button->toolTip().contains(u'(')) << "the tooltip names a shortcut";
            const bool underMore = reader->overflowMenu()->actions().contains(action);
            // An action is either on the toolbar or under the "⋯" menu. In neither place it would
            // be out of reach, in both it would be offered twice.
            EXPECT_NE(button->isVisible(), underMore);
            collapsed += underMore;
        }
        EXPECT_EQ(more->isVisible(), collapsed > 0);
        if (width == 1000) {
            EXPECT_EQ(collapsed, 0);
        }
    }
}

} // namespace

// A keyboard user reaches every control of the reader by Tab, and a screen reader can say each.
TEST_F(Reader, tabReachesEveryControlAndEachOneHasAName)
{
    // At a width of 1000 no button has moved under the "⋯" menu, and Tab skips hidden widgets. The
    // search bar is opened for the same reason, so that its field and buttons can be reached.
    BookReader *reader = open(fruitBook(kChapters), 1000);
    press(Qt::Key_F, Qt::ControlModifier);
    reader->view()->setFocus();
    QSet<QString> reached;
    QWidget *start = QApplication::focusWidget();
    // The walk ends when Tab returns to the view. The limit of 40 keeps a focus caught in some
    // smaller circle from looping for ever, and the last check then reports it.
    for (int i = 0; i < 40; ++i) {
        press(Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        reached.insert(focus->objectName());
        QAccessibleInterface *readable = QAccessible::queryAccessibleInterface(focus);
        ASSERT_NE(readable, nullptr);
        EXPECT_FALSE(readable->text(QAccessible::Name).trimmed().isEmpty()) << focus->objectName().toStdString();
        if (focus == start)
            break;
    }
    for (const char *name :
         {"outlineButton", "pageField", "zoomOutButton", "zoomInButton", "fitWidthButton", "fitPageButton",
          "tintButton", "searchButton", "searchField", "previousHitButton", "nextHitButton", "closeSearchButton"})
        EXPECT_TRUE(reached.contains(QString::fromLatin1(name))) << name;
    EXPECT_EQ(QApplication::focusWidget(), start) << "Tab goes round the reader";
}

// The icons are drawn in the text's colour: a palette that changes while a book is open (the
// system turning dark) draws them again, or they would vanish into the new background.
TEST_F(Reader, theIconsFollowAPaletteChangedWhileTheBookIsOpen)
{
    BookReader *reader = open(fruitBook());
    // Looks for the first fully opaque pixel, because the softened edges of a drawn icon are
    // partly transparent. An icon without such a pixel gives an invalid colour, which matches no
    // expected one.
    const auto inkOf = [](const QIcon &icon) {
        const QImage image = icon.pixmap(48, 48).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() == 255)
                    return image.pixelColor(x, y);
        return QColor();
    };
    QList<QAction *> actions = reader->actions();
    actions.removeIf([](const QAction *action) { return action->icon().isNull(); });
    ASSERT_FALSE(actions.isEmpty());
    // The light colour is set first so that the dark one is a real change. If the platform already
    // started with the second colour, icons that are never redrawn would pass.
    QPalette light = window.palette();
    light.setColor(QPalette::WindowText, QColor(20, 20, 20));
    window.setPalette(light);
    QPalette dark = light;
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    window.setPalette(dark);
    for (const QAction *action : std::as_const(actions)) {
        SCOPED_TRACE(action->text().toStdString());
        EXPECT_EQ(inkOf(action->icon()), QColor(240, 240, 240));
    }
    // The "⋯" button carries its icon itself and not through one of the reader's actions, so it is
    // checked apart from them.
    auto *more = reader->findChild<QToolButton *>(QStringLiteral("moreButton"));
    EXPECT_EQ(inkOf(more->icon()), QColor(240, 240, 240));
}

TEST_F(Reader, readAloudsKeyReadsPausesAndStopsAndEveryControlIsNamed)
{
    test::FakeSpeechEngine engine;
    speech = &engine;
    BookReader *reader = open(fruitBook());
    ASSERT_TRUE(reader->readAloudBar()->isHidden());
    press(Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    // Speaking starts only after the page's text has been fetched in the background, so the test
    // waits until the engine has been given something to say.
    ASSERT_TRUE(test::waitUntil([&] { return !engine.said.isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(reader->readAloudBar()->isVisible());
    EXPECT_EQ(reader->readAloudStatus(), QStringLiteral("Membacakan halaman 1"));
    EXPECT_TRUE(reader->readAloudAction()->isChecked());

    auto *pause = reader->readAloudBar()->findChild<QToolButton *>(QStringLiteral("readAloudPauseButton"));
    auto *stop = reader->readAloudBar()->findChild<QToolButton *>(QStringLiteral("readAloudStopButton"));
    auto *speed = reader->readAloudBar()->findChild<QComboBox *>(QStringLiteral("readAloudSpeed"));
    ASSERT_TRUE(pause && stop && speed);
    EXPECT_EQ(pause->accessibleName(), QStringLiteral("Jeda"));
    EXPECT_EQ(stop->accessibleName(), QStringLiteral("Berhenti membacakan"));
    EXPECT_EQ(speed->accessibleName(), QStringLiteral("Kecepatan membaca"));
    for (QWidget *control :
         {static_cast<QWidget *>(pause), static_cast<QWidget *>(stop), static_cast<QWidget *>(speed)})
        EXPECT_NE(control->focusPolicy() & Qt::TabFocus, 0) << control->objectName().toStdString();

    // One key pauses and resumes. The button's name tells what it will do next, so it changes from
    // "Jeda" to "Lanjutkan membacakan" together with the state.
    press(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(engine.state(), SpeechEngine::State::Paused);
    EXPECT_EQ(reader->readAloudStatus(), QStringLiteral("Dijeda di halaman 1"));
    EXPECT_EQ(pause->accessibleName(), QStringLiteral("Lanjutkan membacakan"));
    // Space on the focused button resumes; the speed box sets the voice's rate.
    pause->setFocus();
    press(Qt::Key_Space);
    EXPECT_EQ(engine.state(), SpeechEngine::State::Speaking);
    speed->setFocus();
    // Down moves the speed box to its next entry, and that choice must reach the engine while it
    // is speaking.
    press(Qt::Key_Down);
    EXPECT_GT(engine.rate(), 0.0);

    // Escape in the bar stops and gives the page its focus back.
    press(Qt::Key_Escape);
    EXPECT_EQ(reader->readAloud().state(), ReadAloud::State::Off);
    EXPECT_TRUE(reader->readAloudBar()->isHidden());
    EXPECT_EQ(QApplication::focusWidget(), reader->view());
    EXPECT_FALSE(reader->readAloudAction()->isChecked());
}

// The fixture's speech pointer stays null, so the bar opens with an explanation and nothing to
// read. The action must not stay checked, as no reading has begun.
TEST_F(Reader, withoutAVoiceTheReadAloudBarSaysSoAndCloses)
{
    BookReader *reader = open(fruitBook());
    press(Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(reader->readAloudBar()->isVisible());
    EXPECT_EQ(reader->readAloudStatus(),
              QStringLiteral("Tidak ada mesin suara di komputer ini, jadi buku tidak dapat dibacakan."));
    EXPECT_FALSE(reader->readAloudAction()->isChecked());
    // The stop button doubles as the close button here and takes the name "Tutup". It gets the
    // focus, so Space alone dismisses the message and hands the focus back to the page.
    auto *close = reader->readAloudBar()->findChild<QToolButton *>(QStringLiteral("readAloudStopButton"));
    EXPECT_EQ(QApplication::focusWidget(), close);
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Tutup"));
    press(Qt::Key_Space);
    EXPECT_TRUE(reader->readAloudBar()->isHidden());
    EXPECT_EQ(QApplication::focusWidget(), reader->view());
}
