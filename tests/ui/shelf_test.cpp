// The shelf's grid on the offscreen platform: due lines against a fixed clock, the layout at
// many widths, keyboard navigation, filter and sort, covers near the viewport only, and each
// book's download state from a real synchronisation against the demo library.
#include "core/async/task_runner.h"
#include "core/base/control_text.h"
#include "core/store/book_sync.h"
#include "core/store/storage_layout.h"
#include "ui/offline/shelf_model.h"
#include "ui/offline/shelf_page.h"
#include "ui/texts.h"
#include "ui/widgets/book_card_delegate.h"

#include "demo_library.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>

using namespace kovalin;
using namespace std::chrono_literals;
using Urgency = BookCardDelegate::DueUrgency;

namespace {

// The hand-written due dates are measured against this moment, so the results do not depend on the
// day the tests run.
const QDateTime kNow(QDate(2026, 12, 17), QTime(10, 0));

BorrowItem shelfBook(int number, const QString &title = {}, const QString &author = {}, const QString &due = {})
{
    BorrowItem book;
    // Numbers are padded with zeros, so text order is number order: book 7 is BK-0007, "Buku 007"
    // by "Penulis 007".
    book.contentCode = QStringLiteral("BK-%1").arg(number, 4, 10, QLatin1Char('0'));
    // An empty title or author counts as not given, so a test cannot get a book without one from
    // here.
    book.title = title.isEmpty() ? QStringLiteral("Buku %1").arg(number, 3, 10, QLatin1Char('0')) : title;
    book.author = author.isEmpty() ? QStringLiteral("Penulis %1").arg(number, 3, 10, QLatin1Char('0')) : author;
    // An empty date is kept as it is and makes a book without a due line.
    book.returningDate = due;
    return book;
}

// Numbered from 100, so that the codes do not meet those of books a test numbers from 1. Forty of
// them are "Buku 100" to "Buku 139", all due at the same time in 2027, well after the fixed clock.
QList<BorrowItem> fillerBooks(int count, int from = 100)
{
    QList<BorrowItem> books;
    for (int i = 0; i < count; ++i)
        books << shelfBook(from + i, {}, {}, QStringLiteral("2027-02-01 10:00:00"));
    return books;
}

// A 300 x 450 cover, green with a red band at the top and the bottom: a cover cut at the
// bottom loses its lower band.
QByteArray bandedCover()
{
    QImage image(300, 450, QImage::Format_RGB32);
    image.fill(QColor(0, 160, 0));
    QPainter painter(&image);
    // Each band is 30 of 450 pixels high, the lower one from 420 to the last row.
    painter.fillRect(0, 0, 300, 30, Qt::red);
    painter.fillRect(0, 420, 300, 30, Qt::red);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// Thresholds rather than equal colours, because JPEG compression and scaling shift the pixels a
// little. The bands are pure red and pass here; the middle, with a green of 160, passes isGreen().
bool isRed(const QColor &c)
{
    return c.red() > 180 && c.green() < 90 && c.blue() < 90;
}
bool isGreen(const QColor &c)
{
    return c.green() > 120 && c.red() < 90 && c.blue() < 90;
}

// A shelf of books from a record written by hand, in a window of its own, on a fixed clock.
struct HandMadeShelf : ::testing::Test {
    HandMadeShelf() { test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), QStringLiteral("token"))); }
    ~HandMadeShelf() override
    {
        // A reader still held at the gate would keep the page's end waiting.
        gate.release(1000);
        window.reset();
    }
    void record(const QList<BorrowItem> &books)
    {
        // Replaces the whole record. The tests write it before open(), so that the page finds it
        // when it is made.
        env->preferences->setValue(DownloadedBooksRecord::kPreferencesKey,
                                   QString::fromStdString(encodeBorrowItems(books)));
    }
    void writeCovers(const QList<BorrowItem> &books)
    {
        const QString storage = storage::ensureDirectory(env->paths);
        QDir().mkpath(storage::coverFolder(storage));
        const QByteArray cover = bandedCover();
        for (const BorrowItem &book : books) {
            QFile file(storage::coverFile(storage, book.contentCode));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(cover);
        }
    }
    // Opening again ends the previous page along with its window and makes a new one over the same
    // preferences and files, which is how a test sees what outlives a page. It waits for cards, so
    // the record needs at least one book.
    void open(QSize size, ShelfOptions options = {})
    {
        // Replaces whatever clock the caller's options hold.
        options.now = [] { return kNow; };
        page.clear();
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ShelfPage(env.env(), window.get(), std::move(options));
        // The count goes on when a test opens a second page; nothing sets it back.
        QObject::connect(page, &ShelfPage::settled, page, [this] { ++settledTimes; });
        layout->addWidget(page);
        window->resize(size);
        window->show();
        ASSERT_TRUE(test::waitUntil([&] { return page->bodyState() == ShelfPage::Body::Grid; }, 20s))
            << toString(page->bodyState()).toStdString();
    }
    ShelfView *grid() { return page->grid(); }
    // Rows are those shown, after filter and sort, not those of the record.
    QModelIndex card(int row) { return grid()->model()->index(row, 0); }
    QString code(int row) { return card(row).data(BookCardDelegate::CodeRole).toString(); }
    QStringList titles()
    {
        QStringList shown;
        for (int row = 0; row < grid()->model()->rowCount(); ++row)
            shown << card(row).data(Qt::DisplayRole).toString();
        return shown;
    }
    // A card's rectangle in the view's own coordinates, where the scroll bar lies.
    QRect cardInView(int row)
    {
        // visualRect() is relative to the viewport; shifting it by the viewport's place makes it
        // comparable with the scroll bar's geometry.
        return BookCardDelegate::cardRect(grid()->visualRect(card(row))).translated(grid()->viewport()->pos());
    }
    void key(QWidget *to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(to, Qt::Key(key), modifiers);
    }

    // What the cover readers of a test share; it outlives the page, whose end waits for them.
    QMutex mutex;
    // The mutex guards this set and the count of reads, as the readers run on other threads.
    QSet<QThread *> threads;
    int reads = 0;
    // Holds no permits at first, so a reader that acquires one waits until the test releases it.
    QSemaphore gate;
    // Atomic because the test polls it without the mutex while readers count it up.
    std::atomic<int> started = 0;

    test::TestEnvironment env;
    std::unique_ptr<QWidget> window;
    QPointer<ShelfPage> page;
    int settledTimes = 0;
};

} // namespace

TEST(DueLines, textsAndHighlightsAgainstTheClock)
{
    // Soon goes by calendar days, not hours: from the 17th at 10:00, 72 hours end on the 20th at
    // 10:00, yet 20 December 23:59 is still Soon and midnight one minute later is Normal. Text
    // that is not a full date and time, such as a word, a month 13 or a date without a time, gives
    // no line.
    struct Case {
        const char *returning;
        const char *text; // nullptr: no line
        Urgency urgency;
    } cases[] = {
        {"2026-12-16 09:00:00", "Masa pinjam habis", Urgency::Past},
        {"2026-12-17 09:59:59", "Masa pinjam habis", Urgency::Past},
        {"2026-12-17 18:00:00", "Kembali 17 Des", Urgency::Soon},
        {"2026-12-20 23:59:00", "Kembali 20 Des", Urgency::Soon},
        {"2026-12-21 00:00:00", "Kembali 21 Des", Urgency::Normal},
        {"2027-05-03 10:00:00", "Kembali 3 Mei", Urgency::Normal},
        {"2027-08-09 10:00:00", "Kembali 9 Agu", Urgency::Normal},
        {"", nullptr, Urgency::Normal},
        {"besok", nullptr, Urgency::Normal},
        {"2026-13-40 10:00:00", nullptr, Urgency::Normal},
        {"2026-12-20", nullptr, Urgency::Normal},
    };
    auto activity = std::make_shared<SyncActivity>();
    ShelfModel model(activity, [] { return kNow; });
    QList<BorrowItem> books;
    // The model keeps the record's order, so row i belongs to case i.
    for (const Case &c : cases)
        books << shelfBook(int(books.size()) + 1, {}, {}, QString::fromLatin1(c.returning));
    model.setRecord(books);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.returning);
        const std::optional<DueLine> line = dueLine(QString::fromLatin1(c.returning), kNow);
        // ASSERT, because the rest of the round reads the line when one is expected.
        ASSERT_EQ(line.has_value(), c.text != nullptr);
        // The card shows what the function says, and the screen reader hears it.
        const QModelIndex index = model.index(i);
        EXPECT_EQ(index.data(BookCardDelegate::DueTextRole).toString(), line ? line->text : QString());
        EXPECT_EQ(index.data(BookCardDelegate::DueUrgencyRole).toInt(), int(c.urgency));
        if (!line)
            continue;
        EXPECT_EQ(line->text, QString::fromUtf8(c.text));
        EXPECT_EQ(line->urgency, c.urgency);
        // The urgency the colour shows is said too.
        const QString said = index.data(Qt::AccessibleTextRole).toString();
        // Only Soon needs extra words: an expired loan already says so in its text, and a normal
        // one has nothing to stress.
        EXPECT_TRUE(said.endsWith(c.urgency == Urgency::Soon ? line->text + QStringLiteral(", hampir jatuh tempo")
                                                             : line->text))
            << said.toStdString();
    }
}

// A hostile library's title of megabytes would hold the window up at every layout: a card lays
// out a bounded length, never half a character, and the record keeps the whole text.
TEST(ShelfModelTexts, aHugeTitleOrAuthorIsCutBeforeLayoutAndKeptWholeInTheRecord)
{
    // The emoji is two UTF-16 units, placed so that the limit falls between them. A cut at exactly
    // kMaxShownTextLength units would leave half of it; instead it goes as a whole and the
    // ellipsis takes the last place, so the shown text is exactly as long as the limit.
    const QString huge =
        QString(kMaxShownTextLength - 1, u'a') + QStringLiteral("\U0001F600") + QString(10'000'000, u'b');
    auto activity = std::make_shared<SyncActivity>();
    ShelfModel model(activity, [] { return kNow; });
    const BorrowItem book = shelfBook(1, huge, huge, {});
    model.setRecord({book});
    const QModelIndex index = model.index(0);
    for (const int role : {int(Qt::DisplayRole), int(BookCardDelegate::AuthorRole)}) {
        SCOPED_TRACE(role);
        const QString shown = index.data(role).toString();
        EXPECT_EQ(shown, QString(kMaxShownTextLength - 1, u'a') + QStringLiteral("\u2026"));
    }
    // Title and author take at most one limit each, which leaves a third for the words around
    // them.
    EXPECT_LT(index.data(Qt::AccessibleTextRole).toString().size(), 3 * kMaxShownTextLength);
    EXPECT_EQ(book.title.size(), huge.size());
}

TEST_F(HandMadeShelf, columnsFollowTheViewportAndNoCardLiesUnderTheScrollBarOrTheMargin)
{
    record(fillerBooks(40));
    open(QSize(1000, 700));
    // 700 is reached once from a narrower and once from a wider window, so columns have to be
    // taken away as well as added.
    for (const int width : {360, 700, 1000, 1400, 700, 1000}) {
        SCOPED_TRACE(width);
        window->resize(width, 700);
        QScrollBar *bar = grid()->verticalScrollBar();
        // A hidden bar still has a width, so it counts only while visible.
        const auto barWidth = [&] { return bar->isVisible() ? bar->width() : 0; };
        // Laid out anew: the first row holds the columns the viewport's width calls for.
        const auto firstRow = [&] {
            int cards = 0;
            // The cards with the same top as card 0 make up the first row; the comparison adds 0
            // or 1.
            for (int row = 0; row < grid()->model()->rowCount(); ++row)
                cards += grid()->visualRect(card(row)).top() == grid()->visualRect(card(0)).top();
            return cards;
        };
        // The number of columns can be right before the cards have moved, so the first row and the
        // cell's size are waited for too; measuring earlier would see the old layout.
        ASSERT_TRUE(test::waitUntil([&] {
            return grid()->columns() == shelfColumns(grid()->width() - barWidth()) && firstRow() == grid()->columns()
                   && grid()->visualRect(card(0)).size() == grid()->gridSize();
        })) << grid()->columns()
            << " columns, " << firstRow() << " in the first row, width " << grid()->width() << ", bar " << barWidth()
            << ", cell " << grid()->visualRect(card(0)).width() << " of " << grid()->gridSize().width() << ", viewport "
            << grid()->viewport()->width();
        EXPECT_TRUE(bar->isVisible()) << "40 books overflow 700 pixels";
        const int right = grid()->width() - barWidth() - ShelfView::kMargin;
        int widest = 0;
        for (int row = 0; row < grid()->model()->rowCount(); ++row) {
            const QRect shown = cardInView(row);
            ASSERT_GE(shown.left(), ShelfView::kMargin) << row;
            // left() + width() is the edge just past the card; QRect::right() would be one pixel
            // less.
            ASSERT_LE(shown.left() + shown.width(), right) << row;
            ASSERT_FALSE(bar->isVisible() && shown.intersects(bar->geometry())) << row;
            widest = std::max(widest, shown.left() + shown.width());
        }
        // The cards fill the width; what is left over is rounding.
        EXPECT_GE(widest, right - grid()->columns()) << "the cards leave a gap on the right";
    }
}

TEST_F(HandMadeShelf, keyboardNavigationScrollsTheCurrentCardIntoView)
{
    record(fillerBooks(40));
    open(QSize(1000, 700));
    grid()->setFocus();
    // The last card wholly in view.
    int last = 0;
    // Cards lie row by row, so this stops at the end of the last row that is wholly in view.
    while (grid()->viewport()->rect().contains(BookCardDelegate::cardRect(grid()->visualRect(card(last + 1)))))
        ++last;
    grid()->setCurrentIndex(card(last));
    // A card already in view must not scroll the grid when it becomes current; the first Down
    // therefore starts from the top.
    ASSERT_EQ(grid()->verticalScrollBar()->value(), 0);
    // Each move starts where the one before ended. With 5 columns and last at 9, the rows would be
    // 14, 19, then 39 as the last of 40 books, and 0.
    const QList<std::pair<int, int>> moves{{Qt::Key_Down, last + grid()->columns()},
                                           {Qt::Key_Down, last + 2 * grid()->columns()},
                                           {Qt::Key_End, 39},
                                           {Qt::Key_Home, 0}};
    for (const auto &[pressed, row] : moves) {
        SCOPED_TRACE(pressed);
        key(grid(), pressed);
        ASSERT_EQ(grid()->currentIndex().row(), row);
        EXPECT_TRUE(test::waitUntil([&] {
            return grid()->viewport()->rect().contains(BookCardDelegate::cardRect(grid()->visualRect(card(row))));
        })) << "the current card is out of sight";
    }
}

TEST_F(HandMadeShelf, filterAndSortOrderTheCardsAndTheSortIsRemembered)
{
    QList<BorrowItem> books = fillerBooks(40);
    // Put after the fillers, so that books.mid(40) below is just these three. The third has no due
    // date.
    books << shelfBook(1, QStringLiteral("Sejarah Jawa"), QStringLiteral("Ani Wijaya"),
                       QStringLiteral("2026-12-19 10:00:00"))
          << shelfBook(2, QStringLiteral("Kamus Sejarah"), QStringLiteral("Budi Santoso"),
                       QStringLiteral("2026-12-20 10:00:00"))
          << shelfBook(3, QStringLiteral("Atlas Dunia"), QStringLiteral("Citra Lestari"));
    record(books);
    open(QSize(1000, 700));
    ASSERT_TRUE(test::waitUntil([&] { return page->filterBar()->isVisible(); })) << "43 books overflow one screen";
    EXPECT_EQ(page->sort(), ShelfPage::Sort::Title) << "by title unless chosen";

    // The filter looks at title and author and ignores case: "santoso" finds "Kamus Sejarah"
    // through its author. By due date the 19th comes before the 20th, then the fillers of 2027,
    // which share one date and have "Buku 100" in front.
    struct Case {
        const char *filter;
        ShelfPage::Sort sort;
        QStringList first; // the first titles shown, in order
        const char *last;  // the last title shown
    } cases[] = {
        {"sejarah", ShelfPage::Sort::Title, {"Kamus Sejarah", "Sejarah Jawa"}, "Sejarah Jawa"},
        {"SEJARAH", ShelfPage::Sort::Due, {"Sejarah Jawa", "Kamus Sejarah"}, "Kamus Sejarah"},
        {"santoso", ShelfPage::Sort::Title, {"Kamus Sejarah"}, "Kamus Sejarah"},
        {"", ShelfPage::Sort::Title, {"Atlas Dunia", "Buku 100"}, "Sejarah Jawa"},
        {"", ShelfPage::Sort::Author, {"Sejarah Jawa", "Kamus Sejarah", "Atlas Dunia", "Buku 100"}, "Buku 139"},
        // Books without a date come last.
        {"", ShelfPage::Sort::Due, {"Sejarah Jawa", "Kamus Sejarah", "Buku 100"}, "Atlas Dunia"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " by " + std::to_string(int(c.sort)));
        // The choices stand in the order of the enum, so its value serves as the index.
        page->sortChoice()->setCurrentIndex(int(c.sort));
        page->filterField()->setText(QString::fromLatin1(c.filter));
        // Read without a wait: filter and sort have to take effect within the two calls above.
        const QStringList shown = titles();
        ASSERT_GE(shown.size(), c.first.size());
        EXPECT_EQ(shown.mid(0, c.first.size()), c.first);
        EXPECT_EQ(shown.last(), QString::fromLatin1(c.last));
        EXPECT_EQ(page->bodyState(), ShelfPage::Body::Grid);
    }

    // Nothing matches: the grid's place says so, and Escape clears the filter and goes back to
    // the cards.
    key(grid(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(window->focusWidget(), page->filterField());
    QTest::keyClicks(page->filterField(), QStringLiteral("tidak ada"));
    EXPECT_EQ(page->bodyState(), ShelfPage::Body::NoMatch);
    EXPECT_TRUE(page->findChild<QLabel *>(QStringLiteral("shelfNoMatch"))->isVisible());
    key(page->filterField(), Qt::Key_Escape);
    EXPECT_TRUE(page->filterField()->text().isEmpty());
    EXPECT_EQ(page->bodyState(), ShelfPage::Body::Grid);
    EXPECT_EQ(window->focusWidget(), grid());
    EXPECT_EQ(grid()->model()->rowCount(), 43);

    // The choice outlives the page.
    page->sortChoice()->setCurrentIndex(int(ShelfPage::Sort::Author));
    // Stored as a word, so the remembered choice does not hang on the enum's numbers.
    EXPECT_EQ(env->preferences->value(ShelfPage::kSortKey), QStringLiteral("author"));
    // The new page has to take the choice from the preferences, as nothing touches its sort box
    // before the checks.
    open(QSize(1000, 700));
    EXPECT_EQ(page->sort(), ShelfPage::Sort::Author);
    EXPECT_EQ(page->sortChoice()->currentIndex(), int(ShelfPage::Sort::Author));
    EXPECT_EQ(titles().first(), QStringLiteral("Sejarah Jawa"));

    // A shelf that fits on one screen has no bar.
    record(books.mid(40));
    open(QSize(1000, 700));
    EXPECT_FALSE(page->filterBar()->isVisible());
}

TEST_F(HandMadeShelf, onlyRowsNearTheViewportHoldACoverDecodedOffTheUiThreadAndFitted)
{
    const QList<BorrowItem> books = fillerBooks(300);
    record(books);
    writeCovers(books);
    ShelfOptions options;
    options.readCover = [&](const QString &file, QSize box) {
        {
            // The lock covers only the counting and not the decoding, so readers do not hold each
            // other up.
            QMutexLocker lock(&mutex);
            threads.insert(QThread::currentThread());
            ++reads;
        }
        return readCover(file, box);
    };
    open(QSize(1000, 700), options);
    ASSERT_TRUE(test::waitUntil([&] { return settledTimes == 1; }, 30s));
    const auto covered = [&](QPair<int, int> rows) {
        for (int row = rows.first; row <= rows.second; ++row)
            if (page->covers().state(code(row)) != ShelfCovers::State::Ready)
                return false;
        return true;
    };
    ASSERT_TRUE(covered(grid()->rowsInView())) << "settled before the covers in view were there";
    const auto nearCodes = [&] {
        QSet<QString> codes;
        const auto [first, last] = grid()->rowsNear();
        for (int row = first; row <= last; ++row)
            codes << code(row);
        return codes;
    };
    const auto heldAll = [&] {
        const QStringList held = page->covers().held();
        return QSet<QString>(held.begin(), held.end());
    };
    // The held covers must be a subset of the rows near the viewport. Fewer than 100 of the 300
    // rows may be near, or the check would hold merely because every row counted.
    EXPECT_TRUE(nearCodes().contains(heldAll()));
    EXPECT_LT(nearCodes().size(), 100);
    {
        QMutexLocker lock(&mutex);
        EXPECT_FALSE(threads.contains(QThread::currentThread())) << "a cover was decoded on the UI thread";
        EXPECT_LE(reads, nearCodes().size()) << "covers far from the viewport were read";
    }

    // Decoded to the card's box and drawn whole in it: both red bands show.
    const QRect box = BookCardDelegate::coverBox(grid()->visualRect(card(0)));
    // The box is in logical pixels and the cover is decoded in device pixels, hence the ratio. A
    // cover smaller than the box is not enlarged, hence the bound below.
    const QSize fitted = QSize(300, 450).scaled(box.size() * grid()->devicePixelRatioF(), Qt::KeepAspectRatio);
    EXPECT_EQ(page->covers().cover(code(0)).size(), fitted.boundedTo(QSize(300, 450)));
    const QImage shown = grid()->viewport()->grab(box).toImage();
    const QSize drawn = page->covers().cover(code(0)).size() / grid()->devicePixelRatioF();
    const int x = shown.width() / 2;
    // The cover sits in the middle of its box, so half the spare height is above it.
    const int top = (shown.height() - drawn.height()) / 2;
    // Both samples lie three pixels in from an edge, inside a band: a cover drawn 225 high has
    // bands of 15. The last row is top + height - 1, hence the 4 at the bottom.
    EXPECT_TRUE(isRed(shown.pixelColor(x, top + 3))) << "the top of the cover is cut off";
    EXPECT_TRUE(isRed(shown.pixelColor(x, top + drawn.height() - 4))) << "the bottom of the cover is cut off";
    EXPECT_TRUE(isGreen(shown.pixelColor(x, top + drawn.height() / 2)));

    // Far down, the first rows let go of their covers.
    grid()->scrollToBottom();
    ASSERT_TRUE(test::waitUntil([&] { return covered(grid()->rowsInView()); }, 30s));
    EXPECT_EQ(page->covers().state(code(0)), ShelfCovers::State::Missing);
    EXPECT_TRUE(nearCodes().contains(heldAll()));
}

TEST_F(HandMadeShelf, aCoverDecodedForAnEarlierCardSizeIsDropped)
{
    const QList<BorrowItem> books = fillerBooks(3);
    record(books);
    writeCovers(books);
    // The decoders wait until the card size has changed under them.
    ShelfOptions options;
    options.readCover = [&](const QString &file, QSize box) {
        // Counted before the wait, so the test knows that a reader is inside with the old size.
        ++started;
        gate.acquire();
        return readCover(file, box);
    };
    open(QSize(1000, 700), options);
    ASSERT_TRUE(test::waitUntil([&] { return started > 0; }, 20s));
    const QSize before = page->covers().size();
    window->resize(500, 700);
    ASSERT_TRUE(test::waitUntil([&] { return page->covers().size().isValid() && page->covers().size() != before; }));
    // More than enough for three covers read at the old and the new size, six reads in all.
    gate.release(100);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (int row = 0; row < 3; ++row)
                if (page->covers().state(code(row)) != ShelfCovers::State::Ready)
                    return false;
            return true;
        },
        20s));
    // A cover kept from the first round would have the size that belonged to the wider window.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(page->covers().cover(code(row)).size(),
                  QSize(300, 450).scaled(page->covers().size(), Qt::KeepAspectRatio))
            << row;
}

TEST_F(HandMadeShelf, rightToLeftTitlesAreDrawnFromTheRightEdge)
{
    // The shelf sorts by title, so the loop below goes by the title it finds in each row and not
    // by this order.
    record({shelfBook(1, QStringLiteral("كتاب الأيام")), shelfBook(2, QStringLiteral("Sejarah")),
            shelfBook(3, QStringLiteral("红楼梦"))});
    open(QSize(1000, 700));
    ASSERT_TRUE(test::waitUntil([&] { return settledTimes == 1; }, 20s));
    // The ink of the title's line, from the left and from the right of the caption.
    const auto inkEdges = [&](int row) {
        const QRect cell = grid()->visualRect(card(row));
        const QRect box = BookCardDelegate::coverBox(cell);
        // A strip of 16 pixels under the cover, where the title is drawn. bottom() is the box's
        // last row, so 8 rows are left between them. These numbers have to follow when the caption
        // moves.
        const QRect line(box.left(), box.bottom() + 9, box.width(), 16);
        const QImage shown = grid()->viewport()->grab(line).toImage();
        // Without ink these stay at the width and -1, which makes the distance from either side
        // the full width.
        int left = shown.width();
        int right = -1;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixelColor(x, y).lightness() < 110) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return std::pair{left, shown.width() - 1 - right};
    };
    for (int row = 0; row < 3; ++row) {
        const QString title = card(row).data(Qt::DisplayRole).toString();
        SCOPED_TRACE(title.toStdString());
        const auto [fromLeft, fromRight] = inkEdges(row);
        ASSERT_LT(fromLeft, 200) << "no title drawn";
        // The few pixels allow for the space a glyph leaves at its side. The Chinese title is not
        // right-to-left and belongs at the left edge like the Latin one.
        if (title.isRightToLeft())
            EXPECT_LT(fromRight, 4) << fromLeft;
        else
            EXPECT_LT(fromLeft, 4) << fromRight;
    }
}

TEST(ShelfSync, cardsFollowEachBookOfARealRunAndRetryFetchesAFailedOne)
{
    test::DemoLibrary demo;
    test::TestEnvironment env(demo.origin());
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), demo.login()));
    // Set before the first run, so that BK-0002 fails with status 500 while the other two books
    // are fetched.
    demo.setFaults(
        R"([{"path": "/api25/public/api/read-content/BK-0002", "fault": {"kind": "status", "status": 500}}])");
    BookSync sync(env.env());
    SyncActivity &activity = *env->syncActivity;
    // As the window does: a retry asked for anywhere starts a run.
    QObject::connect(&activity, &SyncActivity::retryRequested, &sync, [&] {
        startDetached(sync.synchronise(), env.capture().log(), QStringLiteral("the retried run"));
    });

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *page = new ShelfPage(env.env(), &window);
    layout->addWidget(page);
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return page->bodyState() == ShelfPage::Body::Empty; }, 20s));
    QAbstractItemModel *model = page->grid()->model();
    // Looked up by code on each call, so it does not matter in which row the book stands by then.
    const auto text = [&](const QString &code) {
        return page->indexOf(code).data(BookCardDelegate::SyncTextRole).toString();
    };
    // What each card said, as it changed, and how many cards there were meanwhile.
    QHash<QString, QStringList> said;
    QHash<QString, int> largestBar;
    int cardsWhileRunning = 0;
    int rowsPerChange = 0;
    QObject::connect(
        model, &QAbstractItemModel::dataChanged, page, [&](const QModelIndex &first, const QModelIndex &last) {
            rowsPerChange = std::max(rowsPerChange, last.row() - first.row() + 1);
            // Looking at the first row is enough as long as a change covers one row, which
            // rowsPerChange is checked for after the run.
            const QString code = first.data(BookCardDelegate::CodeRole).toString();
            const QString now = first.data(BookCardDelegate::SyncTextRole).toString();
            // Repeated texts are left out. The first text is taken even when it is empty, so the
            // list shows where a card began.
            if (said[code].isEmpty() || said[code].last() != now)
                said[code] << now;
            // The right side is evaluated first, so a code seen for the first time starts from -1
            // and not from the 0 that operator[] inserts.
            largestBar[code] = std::max(largestBar.value(code, -1), first.data(BookCardDelegate::ProgressRole).toInt());
            if (activity.isRunning())
                cardsWhileRunning = std::max(cardsWhileRunning, model->rowCount());
        });
    // A reset makes the view forget its current card and the widgets set on its cards, so changes
    // have to come row by row.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);

    startDetached(sync.synchronise(), env.capture().log(), QStringLiteral("the run"));
    // The queued books are cards before the record lists any.
    ASSERT_TRUE(test::waitUntil([&] { return model->rowCount() == 3; }, 30s));
    EXPECT_EQ(page->bodyState(), ShelfPage::Body::Grid);
    // The user moves to the third book while the run goes on; the end of the run keeps it.
    page->grid()->setFocus();
    page->grid()->setCurrentIndex(page->indexOf(QStringLiteral("BK-0003")));
    ASSERT_TRUE(test::waitUntil([&] { return !activity.isRunning(); }, 60s));
    ASSERT_TRUE(test::waitUntil([&] { return text(QStringLiteral("BK-0002")) == texts::shelfDownloadFailed(); }, 20s));

    EXPECT_EQ(cardsWhileRunning, 3);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(rowsPerChange, 1) << "a progress tick repaints one card";
    const QRegularExpression percent(QStringLiteral("^Mengunduh \\d+%$"));
    for (const QString &code : {QStringLiteral("BK-0001"), QStringLiteral("BK-0003")}) {
        SCOPED_TRACE(code.toStdString());
        ASSERT_FALSE(said[code].isEmpty());
        EXPECT_EQ(said[code].first(), QStringLiteral("Menunggu"));
        EXPECT_EQ(said[code].last(), QString()) << "a stored book says nothing more";
        // Between waiting and the final empty text at least one percentage must have been shown.
        EXPECT_FALSE(said[code].filter(percent).isEmpty()) << said[code].join(u'|').toStdString();
        EXPECT_GE(largestBar.value(code), 0) << "no bar";
        EXPECT_EQ(text(code), QString());
    }
    EXPECT_EQ(said[QStringLiteral("BK-0002")].first(), QStringLiteral("Menunggu"));
    EXPECT_EQ(page->grid()->currentIndex(), page->indexOf(QStringLiteral("BK-0003")));
    EXPECT_EQ(window.focusWidget(), page->grid());

    // The failed card offers a retry, by keyboard (the fault still there: it fails again) and by
    // mouse (it is fetched now).
    const auto retryButton = [&] {
        // Asked for anew each time, because the button goes once the book is fetched and a pointer
        // kept from before could dangle.
        return qobject_cast<QAbstractButton *>(page->grid()->indexWidget(page->indexOf(QStringLiteral("BK-0002"))));
    };
    ASSERT_NE(retryButton(), nullptr);
    EXPECT_EQ(retryButton()->text(), texts::retry());
    EXPECT_TRUE(retryButton()->focusPolicy() & Qt::TabFocus);
    // Counted over both retries: 1 after the key, 2 after the click.
    QSignalSpy retries(&activity, &SyncActivity::retryRequested);
    retryButton()->setFocus();
    QTest::keyClick(retryButton(), Qt::Key_Space);
    ASSERT_EQ(retries.count(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return !activity.isRunning() && retryButton(); }, 60s));
    ASSERT_EQ(demo.request("DELETE", QStringLiteral("/demo/api/faults")), 200);
    QTest::mouseClick(retryButton(), Qt::LeftButton);
    ASSERT_EQ(retries.count(), 2);
    ASSERT_TRUE(test::waitUntil(
        [&] { return !activity.isRunning() && text(QStringLiteral("BK-0002")).isEmpty() && !retryButton(); }, 60s))
        << text(QStringLiteral("BK-0002")).toStdString();
    // The retried book fills its old card instead of adding another.
    EXPECT_EQ(model->rowCount(), 3);
    // The card whose button was used is current, and keeps the focus when its button goes.
    EXPECT_EQ(page->grid()->currentIndex(), page->indexOf(QStringLiteral("BK-0002")));
    EXPECT_EQ(window.focusWidget(), page->grid());
    EXPECT_EQ(resets.count(), 0);
}
