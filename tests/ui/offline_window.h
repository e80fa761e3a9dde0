#pragma once

// The program's window offline, on the offscreen platform, over a shelf of books from a record
// written by hand: for the tests of what the window looks like (its palettes, text sizes, the
// sync card's place).
#include "core/library/borrow_records.h"
#include "core/store/downloaded_books.h"
#include "ui/offline/shelf_page.h"
#include "ui/shell/main_window.h"
#include "ui/widgets/book_card_delegate.h"

#include "fake_connectivity.h"
#include "fake_web_view.h"
#include "test_support.h"

#include <QApplication>
#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace kovalin::test {

// Books due at different times. The first three sort first by title: one due in a month, one in
// two days, one run out.
inline QList<BorrowItem> booksDue(int count)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QList<BorrowItem> books;
    for (int i = 0; i < count; ++i) {
        BorrowItem book;
        book.contentCode = QStringLiteral("BK-%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        book.title = QStringLiteral("%1 Buku %2").arg(QChar(u'A' + std::min(i, 3))).arg(i + 1, 3, 10, QLatin1Char('0'));
        book.author = QStringLiteral("Penulis %1").arg(i + 1);
        const int days = i == 1 ? 2 : i == 2 ? -1 : 30;
        book.returningDate = now.addDays(days).toString(format);
        books << book;
    }
    return books;
}

struct OfflineWindow : ::testing::Test {
    // Signed in (the shelf lists the books of a signed-in user), and offline: the start's
    // synchronisation fails against a library that is not there.
    OfflineWindow()
    {
        env->connectivity = std::make_shared<FakeConnectivity>(false);
        waitFor(env->secretStore->write(QStringLiteral("auth_token"), QStringLiteral("token")));
    }
    ~OfflineWindow() override
    {
        window.reset();
        QApplication::setFont(systemFont);
    }
    // The system's text size times the factor, as a reader who set a larger one has it.
    void scaleSystemText(double factor)
    {
        QFont font = systemFont;
        font.setPointSizeF(systemFont.pointSizeF() * factor);
        QApplication::setFont(font);
    }
    void open(ThemeSetting theme, QSize size, int books = 3)
    {
        env->settings.theme = theme;
        env->preferences->setValue(DownloadedBooksRecord::kPreferencesKey,
                                   QString::fromStdString(encodeBorrowItems(booksDue(books))));
        window.reset();
        window = std::make_unique<MainWindow>(env.env(), links, views);
        settled = false;
        QObject::connect(window.get(), &MainWindow::settled, window.get(), [this] { settled = true; });
        window->resize(size);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_TRUE(waitUntil([&] { return shelf() && shelf()->bodyState() == ShelfPage::Body::Grid; },
                              std::chrono::seconds(20)));
        ASSERT_TRUE(waitUntil([&] { return settled; }, std::chrono::seconds(20)));
        // The card of the start's failed run goes, so that each test shows what it means to.
        SyncActivity &activity = *env->syncActivity;
        ASSERT_TRUE(waitUntil([&] { return activity.hasFailed() && !activity.isRunning(); }, std::chrono::seconds(20)));
        activity.dismissFailure();
    }
    ShelfPage *shelf()
    {
        HomeScreen *home = window->homePage();
        return home ? home->shelf() : nullptr;
    }
    QModelIndex card(int row) { return shelf()->grid()->model()->index(row, 0); }
    // A widget's rectangle in the window's coordinates.
    QRect inWindow(const QWidget *widget) { return {widget->mapTo(window.get(), QPoint()), widget->size()}; }
    QRect cellInWindow(int row)
    {
        ShelfView *grid = shelf()->grid();
        return grid->visualRect(card(row)).translated(grid->viewport()->mapTo(window.get(), QPoint()));
    }
    QRect cardInWindow(int row) { return BookCardDelegate::cardRect(cellInWindow(row)); }
    // The grid's cells and the window's layouts are worked out in posted events: until they
    // have settled, nothing changes any more.
    void settle()
    {
        ShelfView *grid = shelf()->grid();
        for (int round = 0; round < 100; ++round) {
            const QSize cells = grid->gridSize();
            const QRect view = inWindow(grid->viewport());
            const QRect last = cellInWindow(grid->model()->rowCount() - 1);
            const QRect card = inWindow(&window->syncIndicator());
            const QSize size = window->size();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            window->centralWidget()->layout()->activate();
            if (cells == grid->gridSize() && view == inWindow(grid->viewport())
                && last == cellInWindow(grid->model()->rowCount() - 1) && card == inWindow(&window->syncIndicator())
                && size == window->size())
                return;
        }
        ADD_FAILURE() << "the window's layout never settled";
    }
    QImage shot() { return window->grab().toImage(); }

    TestEnvironment env;
    FakeWebViewFactory views;
    LinkIntake links{env.capture().log()};
    std::unique_ptr<MainWindow> window;
    bool settled = false;
    const QFont systemFont = QApplication::font();
};

} // namespace kovalin::test
