// The synchronisation indicator of the window: fed by hand for its states, and watching real
// runs against the demo library, failing ones included.
#include "core/base/control_text.h"
#include "core/store/book_sync.h"
#include "ui/shell/main_window.h"
#include "ui/widgets/sync_indicator.h"

#include "demo_library.h"
#include "fake_connectivity.h"
#include "fake_web_view.h"
#include "offline_window.h"
#include "test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kovalin;
using namespace std::chrono_literals;
using SyncCardPlace = test::OfflineWindow;

namespace {

// What the indicator showed at one change of the activity.
struct Shown {
    bool visible;
    QString text;
    QString title;
};

// Records what the indicator shows after each change; connected after the indicator, it sees
// the indicator's own update of that change.
class Recorder {
public:
    Recorder(SyncActivity &activity, SyncIndicator &indicator)
    {
        QObject::connect(&activity, &SyncActivity::changed, &indicator, [this, &activity, &indicator] {
            runs += activity.isRunning() && !wasRunning ? 1 : 0;
            wasRunning = activity.isRunning();
            shown.push_back({!indicator.isHidden(), indicator.text(), indicator.bookTitle()});
        });
    }
    bool saw(const QString &text, const QString &title) const
    {
        return std::any_of(shown.begin(), shown.end(),
                           [&](const Shown &s) { return s.visible && s.text == text && s.title == title; });
    }
    std::vector<Shown> shown;
    int runs = 0;
    bool wasRunning = false;
};

} // namespace

TEST(SyncIndicator, showsTheRunUnderWayAndOneLineForAFailedOne)
{
    QWidget window;
    window.resize(900, 600);
    auto activity = std::make_shared<SyncActivity>();
    SyncIndicator indicator(activity);
    indicator.layOutBeneath(new QWidget, &window);
    window.show();
    int retries = 0;
    QObject::connect(&indicator, &SyncIndicator::retryRequested, &window, [&] { ++retries; });
    EXPECT_TRUE(indicator.isHidden()) << "nothing to show before any run";

    struct Case {
        const char *what;
        SyncActivity::Step step; // count 0: no step reported
        const char *text;
        const char *title;
    } steps[] = {
        {"before the borrow list", {}, "Menyiapkan sinkronisasi buku…", ""},
        {"size unknown", {1, 3, "BK-1", "Lanterns", 0, -1}, "Mengunduh buku 1 dari 3", "Lanterns"},
        {"part of a book", {2, 3, "BK-2", "Orbit", 512, 2048}, "Mengunduh buku 2 dari 3 (25%)", "Orbit"},
        {"no title: the code", {3, 3, "BK-3", "  ", 10, 10}, "Mengunduh buku 3 dari 3 (100%)", "BK-3"},
        {"a title on one line",
         {3, 3, "BK-3", "Two\nlines\x1b[2J", 0, -1},
         "Mengunduh buku 3 dari 3",
         "Two lines\\x1B[2J"},
    };
    const quint64 run = activity->runStarted();
    for (const Case &c : steps) {
        SCOPED_TRACE(c.what);
        if (c.step.count)
            activity->runStepped(run, c.step);
        EXPECT_FALSE(indicator.isHidden());
        EXPECT_EQ(indicator.text(), QString::fromUtf8(c.text));
        EXPECT_EQ(indicator.bookTitle(), QString::fromUtf8(c.title));
        EXPECT_FALSE(indicator.retryButton()->isVisibleTo(&indicator));
        window.layout()->activate();
        EXPECT_TRUE(window.rect().contains(indicator.geometry())) << "the card left the window";
    }
    activity->runEnded(run, false, 0);
    EXPECT_TRUE(indicator.isHidden()) << "a run that went well leaves nothing behind";

    struct Ending {
        bool endedEarly;
        int failedBooks;
        const char *line;
    } endings[] = {
        {true, 0, "Sinkronisasi buku gagal."},
        {false, 2, "Sinkronisasi belum lengkap: 2 buku gagal diunduh."},
    };
    for (const Ending &e : endings) {
        SCOPED_TRACE(e.line);
        activity->runEnded(activity->runStarted(), e.endedEarly, e.failedBooks);
        ASSERT_FALSE(indicator.isHidden());
        EXPECT_TRUE(indicator.showsFailure());
        EXPECT_EQ(indicator.text(), QString::fromUtf8(e.line));
        EXPECT_EQ(indicator.bookTitle(), QString());
        ASSERT_TRUE(indicator.retryButton()->isVisibleTo(&indicator));
        EXPECT_EQ(indicator.retryButton()->text(), QStringLiteral("Coba Lagi"));

        // A run under way shows itself over the failure; the failure stays until one goes well.
        const quint64 next = activity->runStarted();
        EXPECT_FALSE(indicator.showsFailure());
        activity->runEnded(next, e.endedEarly, e.failedBooks);
        EXPECT_TRUE(indicator.showsFailure());
    }
    QTest::mouseClick(indicator.retryButton(), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    QTest::mouseClick(indicator.dismissButton(), Qt::LeftButton);
    EXPECT_TRUE(indicator.isHidden()) << "dismissed";
    activity->runEnded(activity->runStarted(), true, 0);
    EXPECT_TRUE(indicator.showsFailure()) << "a new failure shows again";
    activity->runEnded(activity->runStarted(), false, 0);
    EXPECT_TRUE(indicator.isHidden()) << "a run that went well clears the failure";
}

// A failure is said to a screen reader as it comes, once; closing it from the keyboard puts the
// focus back where the reader was working.
TEST(SyncIndicator, aFailureIsSaidOnceAndClosingItGivesTheFocusBack)
{
    QWidget window;
    window.resize(900, 600);
    auto *work = new QLineEdit(&window);
    auto activity = std::make_shared<SyncActivity>();
    SyncIndicator indicator(activity, &window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    work->setFocus();
    const auto saidAlerts = [&] {
        QStringList said;
        for (const QLabel *label : window.findChildren<QLabel *>(QStringLiteral("announcement"))) {
            QAccessibleInterface *readable = QAccessible::queryAccessibleInterface(const_cast<QLabel *>(label));
            if (readable && readable->role() == QAccessible::AlertMessage)
                said << readable->text(QAccessible::Name);
        }
        return said;
    };
    activity->runEnded(activity->runStarted(), true, 0);
    EXPECT_EQ(saidAlerts(), QStringList{QStringLiteral("Sinkronisasi buku gagal.")});
    activity->dismissFailure();
    activity->runEnded(activity->runStarted(), true, 0);
    EXPECT_EQ(saidAlerts().size(), 2) << "a new failure is said again";
    Q_EMIT activity->changed();
    EXPECT_EQ(saidAlerts().size(), 2) << "the same failure is said once";

    indicator.dismissButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(indicator.dismissButton(), Qt::Key_Space);
    EXPECT_TRUE(indicator.isHidden());
    EXPECT_EQ(QApplication::focusWidget(), work);
}

// A run is heard as it goes, by its named bar (each value it takes is an event a screen reader
// hears) described by the card's line, as often as the line changes and no more however small
// the pieces that arrive; its outcome is said as it comes, once.
TEST(SyncIndicator, aRunIsHeardAsItGoesAndAsItEndsWithoutAStormOfEvents)
{
    QWidget window;
    window.resize(900, 600);
    auto activity = std::make_shared<SyncActivity>();
    SyncIndicator indicator(activity);
    indicator.layOutBeneath(new QWidget, &window);
    window.show();
    auto *bar = indicator.findChild<QProgressBar *>(QStringLiteral("thinProgress"));
    ASSERT_TRUE(bar);
    QAccessibleInterface *readable = QAccessible::queryAccessibleInterface(bar);
    EXPECT_EQ(readable->text(QAccessible::Name), QStringLiteral("Sinkronisasi buku"));
    int values = 0;
    QObject::connect(bar, &QProgressBar::valueChanged, &window, [&] { ++values; });

    // Three books of 1000 bytes arriving 7 bytes at a time.
    const quint64 run = activity->runStarted();
    QStringList lines;
    int steps = 0;
    for (int book = 1; book <= 3; ++book) {
        for (qint64 received = 0;; received = std::min<qint64>(received + 7, 1000)) {
            activity->runStepped(run,
                                 {book, 3, QStringLiteral("BK-%1").arg(book), QStringLiteral("Judul"), received, 1000});
            ++steps;
            if (lines.isEmpty() || lines.last() != indicator.text())
                lines << indicator.text();
            EXPECT_EQ(readable->text(QAccessible::Description), indicator.text());
            if (received == 1000)
                break;
        }
    }
    ASSERT_EQ(lines.size(), 3 * 101) << "every percent of each book shown";
    EXPECT_GT(values, lines.size() / 2) << "the bar stands still";
    EXPECT_LE(values, lines.size()) << "the bar moves more often than the line changes, in " << steps << " steps";
    EXPECT_EQ(bar->value(), bar->maximum());

    const auto saidAlerts = [&] {
        QStringList said;
        for (QLabel *label : window.findChildren<QLabel *>(QStringLiteral("announcement")))
            if (QAccessibleInterface *alert = QAccessible::queryAccessibleInterface(label);
                alert && alert->role() == QAccessible::AlertMessage)
                said << alert->text(QAccessible::Name);
        said.sort();
        return said;
    };
    EXPECT_TRUE(saidAlerts().isEmpty()) << "the progress is the bar's to tell";
    activity->runEnded(run, false, 0);
    EXPECT_EQ(saidAlerts(), QStringList{QStringLiteral("Sinkronisasi buku selesai.")});
    activity->runEnded(activity->runStarted(), true, 0);
    EXPECT_EQ(saidAlerts(),
              (QStringList{QStringLiteral("Sinkronisasi buku gagal."), QStringLiteral("Sinkronisasi buku selesai.")}));
    Q_EMIT activity->changed();
    EXPECT_EQ(saidAlerts().size(), 2) << "an outcome is said once";
}

// A title of megabytes is cut before it is laid out: one elided line under the step's line.
TEST(SyncIndicator, aHugeTitleTakesOneLineBelowTheStep)
{
    QWidget window;
    window.resize(900, 600);
    auto activity = std::make_shared<SyncActivity>();
    SyncIndicator indicator(activity);
    indicator.layOutBeneath(new QWidget, &window);
    window.show();
    activity->runStepped(activity->runStarted(), {1, 2, "BK-1", QString(10'000'000, u'x'), 0, -1});
    auto *text = indicator.findChild<QLabel *>(QStringLiteral("syncText"));
    auto *title = indicator.findChild<QLabel *>(QStringLiteral("syncTitle"));
    ASSERT_TRUE(text && title);
    EXPECT_LT(indicator.bookTitle().size(), kMaxShownTextLength);
    EXPECT_TRUE(indicator.bookTitle().endsWith(QStringLiteral("\u2026")));
    EXPECT_LE(text->geometry().bottom(), title->geometry().top()) << "the lines overlap";
    EXPECT_LE(title->sizeHint().height(), 2 * title->fontMetrics().height());
    window.layout()->activate();
    EXPECT_TRUE(window.rect().contains(indicator.geometry())) << "the card left the window";
}

// The card takes its own room at the foot of the window and the page above shrinks: at a phone's
// width and at a desktop's, at the system's text size and twice it, the last book's card can be
// scrolled wholly into view clear of the card, and the card's lines are whole inside the window.
TEST_F(SyncCardPlace, neverCoversTheLastBookAndStaysInsideTheWindow)
{
    // Twice the text needs a taller window for a card to fit in view at all.
    struct Case {
        QSize size;
        double text;
    } cases[] = {{{360, 700}, 1.0}, {{1100, 700}, 1.0}, {{360, 1000}, 2.0}, {{1100, 1000}, 2.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << " pixels wide, text x" << c.text);
        scaleSystemText(c.text);
        open(ThemeSetting::Light, c.size, 7);
        ShelfView *grid = shelf()->grid();
        const int last = grid->model()->rowCount() - 1;
        SyncActivity &activity = *env->syncActivity;
        const quint64 run = activity.runStarted();
        activity.runStepped(run, {2, 3, QStringLiteral("BK-0002"),
                                  QStringLiteral("Sejarah Panjang Kota-Kota Pelabuhan di Nusantara Bagian Kedua"), 512,
                                  2048});
        for (const bool failed : {false, true}) {
            SCOPED_TRACE(failed ? "failed" : "under way");
            if (failed)
                activity.runEnded(run, true, 0);
            // The current card is the one the grid keeps in view when its cells change.
            grid->setCurrentIndex(card(last));
            grid->scrollTo(card(last));
            settle();
            // The window is never narrower than its page needs (at twice the text, the shelf's
            // bar of filter and sort).
            const QRect whole = window->rect();
            if (c.text == 1.0) {
                EXPECT_EQ(whole.width(), c.size.width()) << "the window would not be as narrow";
            }
            SyncIndicator &indicator = window->syncIndicator();
            ASSERT_TRUE(indicator.isVisible());
            const QRect shown = inWindow(&indicator);
            EXPECT_TRUE(whole.contains(shown)) << "the card left the window";
            const QRect view = inWindow(grid->viewport());
            EXPECT_FALSE(view.intersects(shown)) << "the card lies over the grid";
            EXPECT_TRUE(view.contains(cardInWindow(last))) << "the last book's card is not wholly in view";
            // Every line whole: wrapped to the card's width, never cut at its foot.
            for (QLabel *label : indicator.findChildren<QLabel *>()) {
                if (!label->isVisible())
                    continue;
                SCOPED_TRACE(label->objectName().toStdString());
                EXPECT_TRUE(shown.contains(inWindow(label)));
                EXPECT_GE(label->height(),
                          label->wordWrap() ? label->heightForWidth(label->width()) : label->fontMetrics().height());
            }
            // The filter's placeholder, its only visible label, is whole: the sort goes beneath
            // it where both do not fit on one line.
            QLineEdit *filter = shelf()->findChild<QLineEdit *>(QStringLiteral("shelfFilter"));
            if (filter->isVisible()) {
                EXPECT_GE(filter->width(), filter->fontMetrics().horizontalAdvance(filter->placeholderText()));
                EXPECT_TRUE(whole.contains(inWindow(shelf()->sortChoice())));
            }
            if (failed) {
                EXPECT_TRUE(shown.contains(inWindow(indicator.retryButton())));
                EXPECT_GE(indicator.retryButton()->width(), indicator.retryButton()->sizeHint().width());
            }
        }
        activity.runEnded(activity.runStarted(), false, 0);
        settle();
        EXPECT_TRUE(window->syncIndicator().isHidden());
        EXPECT_EQ(inWindow(&window->navigation()).bottom(), inWindow(window->centralWidget()).bottom())
            << "the card's room stayed behind it";
    }
}

namespace {

struct RealSync : ::testing::Test {
    RealSync() : env(demo.origin())
    {
        env->connectivity = std::make_shared<test::FakeConnectivity>(true);
        token = demo.login();
        test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), token));
    }
    // Shows a new window, whose start-up synchronisation runs, and waits until it has ended.
    std::unique_ptr<MainWindow> showWindowAndSync(std::unique_ptr<Recorder> &recorder)
    {
        auto app = std::make_unique<MainWindow>(env.env(), links, views);
        recorder = std::make_unique<Recorder>(*env->syncActivity, app->syncIndicator());
        app->show();
        EXPECT_TRUE(test::waitUntil([&] { return recorder->runs == 1 && !env->syncActivity->isRunning(); }, 60s));
        return app;
    }
    void setFaults(const QByteArray &rules) { demo.setFaults(rules); }
    QList<BorrowItem> downloaded()
    {
        BookSync reader(env.env());
        return test::waitFor(reader.downloadedBooks());
    }

    test::DemoLibrary demo;
    test::TestEnvironment env;
    test::FakeWebViewFactory views;
    LinkIntake links{env.capture().log()};
    QString token;
};

} // namespace

TEST_F(RealSync, theIndicatorFollowsEachBookAndLeavesWhenTheRunEnds)
{
    std::unique_ptr<Recorder> recorder;
    const auto app = showWindowAndSync(recorder);
    const QList<BorrowItem> books = downloaded();
    ASSERT_EQ(books.size(), 3) << env.capture().all().toStdString();
    for (int i = 0; i < books.size(); ++i) {
        SCOPED_TRACE(books[i].contentCode.toStdString());
        ASSERT_FALSE(books[i].title.isEmpty());
        EXPECT_TRUE(recorder->saw(QStringLiteral("Mengunduh buku %1 dari 3").arg(i + 1), books[i].title));
        EXPECT_TRUE(recorder->saw(QStringLiteral("Mengunduh buku %1 dari 3 (100%)").arg(i + 1), books[i].title))
            << "the percent of the book as it arrived";
    }
    for (const Shown &s : recorder->shown) {
        EXPECT_FALSE(s.text.contains(token) || s.title.contains(token));
        EXPECT_EQ(s.visible, &s != &recorder->shown.back()) << s.text.toStdString();
    }
    EXPECT_TRUE(app->syncIndicator().isHidden());
    EXPECT_FALSE(app->syncIndicator().isAncestorOf(QApplication::focusWidget())) << "the indicator took the focus";
}

TEST_F(RealSync, aFailedRunSaysSoAndRetryRunsAgainAndClearsIt)
{
    struct Case {
        const char *what;
        const char *fault;
        const char *line;
    } cases[] = {
        // Fresh folders: the first case downloads the other books, the second finds them there.
        {"one book cannot be fetched",
         R"([{"path": "/api25/public/api/read-content/BK-0002", "fault": {"kind": "status", "status": 500}}])",
         "Sinkronisasi belum lengkap: 1 buku gagal diunduh."},
        {"the borrow list cannot be fetched",
         R"([{"path": "/api25/public/api/borrow-list", "fault": {"kind": "status", "status": 500}}])",
         "Sinkronisasi buku gagal."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setFaults(c.fault);
        std::unique_ptr<Recorder> recorder;
        const auto app = showWindowAndSync(recorder);
        SyncIndicator &indicator = app->syncIndicator();
        ASSERT_TRUE(indicator.showsFailure()) << env.capture().all().toStdString();
        EXPECT_FALSE(indicator.isHidden());
        EXPECT_EQ(indicator.text(), QString::fromUtf8(c.line));
        EXPECT_FALSE(indicator.text().contains(token));

        ASSERT_EQ(demo.request("DELETE", QStringLiteral("/demo/api/faults")), 200);
        QTest::mouseClick(indicator.retryButton(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return recorder->runs == 2 && !env->syncActivity->isRunning(); }, 60s));
        EXPECT_FALSE(indicator.showsFailure());
        EXPECT_TRUE(indicator.isHidden());
        EXPECT_EQ(downloaded().size(), 3) << "the retry fetched what the failed run left out";
    }
}
