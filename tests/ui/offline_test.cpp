// The shelf and the viewer on the offscreen platform, with real encrypted books that the
// store synchronised from the demo library.
#include "core/store/book_sync.h"
#include "core/store/storage_layout.h"
#include "ui/offline/book_viewer_page.h"
#include "ui/offline/shelf_page.h"
#include "ui/shell/home_screen.h"
#include "ui/shell/page_flow.h"
#include "ui/widgets/book_card.h"
#include "ui/widgets/navigation_stack.h"
#include "ui/widgets/overlay_dialog.h"

#include "demo_library.h"
#include "fake_connectivity.h"
#include "fake_web_view.h"
#include "test_support.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPdfDocument>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

struct Shelf : ::testing::Test {
    Shelf() : env(demo.origin())
    {
        env->connectivity = probe;
        test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), demo.login()));
        BookSync manager(env.env());
        test::waitFor(manager.synchronise(), 60s);
        window.resize(1000, 700);
        stack = new NavigationStack(&window);
        stack->resize(1000, 700);
        flow = new PageFlow(*stack, env.env(), views, stack);
        shelf = flow->makeShelf();
        flow->setExitProgram([this](int code) { exitCodes << code; });
        stack->pushRemovingAll(shelf);
        window.show();
    }
    bool messageShown(const QString &text)
    {
        for (QLabel *label : window.findChildren<QLabel *>(QStringLiteral("snackbar")))
            if (label->text() == text)
                return true;
        return false;
    }
    QList<QWidget *> cards() { return shelf->grid()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly); }

    test::DemoLibrary demo;
    test::TestEnvironment env;
    std::shared_ptr<test::FakeConnectivity> probe = std::make_shared<test::FakeConnectivity>(false);
    test::FakeWebViewFactory views;
    QWidget window;
    NavigationStack *stack;
    PageFlow *flow;
    QPointer<ShelfPage> shelf;
    QList<int> exitCodes;
};

} // namespace

TEST(ShelfColumns, strictComparisonsByWidth)
{
    const std::pair<double, int> cases[] = {{300, 2}, {400, 2}, {401, 3},  {600, 3},  {601, 4},
                                            {900, 4}, {901, 5}, {1200, 5}, {1201, 6}, {2000, 6}};
    for (const auto &[width, columns] : cases)
        EXPECT_EQ(shelfColumns(width), columns) << width;
}

TEST_F(Shelf, showsTheBooksAndOpensOneInTheViewer)
{
    ASSERT_TRUE(test::waitUntil([&] { return shelf->bodyState() == QStringLiteral("grid"); }, 20s))
        << shelf->bodyState().toStdString();
    ASSERT_EQ(cards().size(), 3);
    EXPECT_FALSE(cards().first()->accessibleName().isEmpty());

    // Arrow keys move between cards; Enter opens one.
    window.activateWindow();
    cards().first()->setFocus();
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(cards().first(), &right);
    EXPECT_TRUE(cards()[1]->hasFocus() || QApplication::focusWidget() == cards()[1]);
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(cards()[1], &left);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(cards().first(), &enter);
    ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<BookViewerPage *>(stack->top()) != nullptr; }, 20s));
    EXPECT_TRUE(shelf->isOpening());
    auto *viewer = qobject_cast<BookViewerPage *>(stack->top());
    ASSERT_TRUE(test::waitUntil([&] { return viewer->bodyState() != QStringLiteral("loading"); }, 30s));
    ASSERT_EQ(viewer->bodyState(), QStringLiteral("viewer")) << viewer->errorText().toStdString();
    EXPECT_GE(viewer->document()->pageCount(), 3);
    const QImage page = viewer->document()->render(0, QSize(300, 400));
    bool inked = false;
    for (int y = 0; y < page.height() && !inked; y += 2)
        for (int x = 0; x < page.width() && !inked; x += 2)
            inked = page.pixelColor(x, y).lightness() < 128;
    EXPECT_TRUE(inked) << "page 1 renders blank";

    // Back returns to the shelf, which reloads.
    stack->pop();
    ASSERT_TRUE(
        test::waitUntil([&] { return !shelf->isOpening() && shelf->bodyState() == QStringLiteral("grid"); }, 20s));
}

TEST_F(Shelf, aMissingBookFileOrMissingKeysAreReported)
{
    ASSERT_TRUE(test::waitUntil([&] { return shelf->bodyState() == QStringLiteral("grid"); }, 20s));
    const QString storage = storage::directoryPath(env->paths);
    QFile::remove(storage::bookFile(storage, QStringLiteral("BK-0001")));
    test::waitFor(env->secretStore->remove(storage::ivEntry(QStringLiteral("BK-0002"))));
    BookSync reader(env.env());
    const QList<BorrowItem> books = test::waitFor(reader.downloadedBooks());

    shelf->openBook(books[0]);
    EXPECT_TRUE(messageShown(QStringLiteral("Book file not found")));
    EXPECT_EQ(stack->top(), shelf.data());

    shelf->openBook(books[1]);
    ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<BookViewerPage *>(stack->top()) != nullptr; }, 20s));
    auto *viewer = qobject_cast<BookViewerPage *>(stack->top());
    ASSERT_TRUE(test::waitUntil([&] { return viewer->bodyState() == QStringLiteral("error"); }, 20s));
    EXPECT_EQ(viewer->errorText(), QStringLiteral("Error: Exception: Encryption keys not found for file: BK-0002"));
    stack->pop();
}

TEST_F(Shelf, emptyWithoutATokenAndTheOnlineButtonNeedsTheNetwork)
{
    ASSERT_TRUE(test::waitUntil([&] { return shelf->bodyState() == QStringLiteral("grid"); }, 20s));
    test::waitFor(env->secretStore->remove(QStringLiteral("auth_token")));
    window.resize(500, 700);
    stack->resize(500, 700);
    ASSERT_TRUE(test::waitUntil([&] { return shelf->bodyState() == QStringLiteral("empty"); }, 20s));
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
    ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<HomeScreen *>(stack->top()) != nullptr; }));
    EXPECT_EQ(stack->depth(), 1);
}

TEST_F(Shelf, aBackRequestAsksBeforeEndingTheProgram)
{
    stack->requestBack();
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(&window) != nullptr; }));
    OverlayDialog::current(&window)->choose(1);
    ASSERT_TRUE(test::waitUntil([&] { return !exitCodes.isEmpty(); }));
    EXPECT_EQ(exitCodes, QList<int>{0});
}

TEST(LibraryText, titlesFromTheLibraryShowAsTheyAreNeverAsMarkup)
{
    // A title that, taken as markup, would paint a warning of the server's choosing in red.
    BorrowItem book;
    book.contentCode = QStringLiteral("BK-X");
    book.title = QStringLiteral("<b style='color:#ff0000'>YOUR ACCOUNT IS LOCKED</b> & more");

    BookCard card(book, nullptr);
    QTextDocument tooltip;
    tooltip.setHtml(card.toolTip());
    EXPECT_EQ(tooltip.toPlainText(), book.title);

    test::TestEnvironment env;
    BookViewerPage viewer(env.env(), book);
    viewer.resize(900, 600);
    viewer.show();
    ASSERT_TRUE(test::waitUntil([&] { return viewer.bodyState() == QStringLiteral("error"); }, 20s));
    auto *title = viewer.findChild<QLabel *>(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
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
