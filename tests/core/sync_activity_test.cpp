// BookSync runs reporting to the environment's SyncActivity, against the demo library.
#include "core/store/book_sync.h"
#include "core/sync_activity.h"

#include "demo_library.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

// Counts how often the activity went quiet, i.e. what an indicator would take for the end.
struct Quiet {
    // The connection holds this object's address, so a Quiet must stay where it was made for as
    // long as the activity can report changes.
    explicit Quiet(SyncActivity &activity)
    {
        QObject::connect(&activity, &SyncActivity::changed, &activity, [this, &activity] {
            // Only the step from running to quiet counts. The exchange clears the flag, so further
            // signals while idle add no second end.
            if (activity.isRunning())
                running = true;
            else if (std::exchange(running, false))
                ++ends;
        });
    }
    bool running = false;
    int ends = 0;
};

} // namespace

TEST(SyncActivity, runsOfEveryInstanceAndOneCutShortAllEnd)
{
    test::DemoLibrary demo;
    test::TestEnvironment env(demo.origin());
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), demo.login()));
    SyncActivity &activity = *env->syncActivity;
    Quiet quiet(activity);

    // Two instances at once (the start-up run and one after a sign-in): one end, after both.
    BookSync first(env.env());
    BookSync second(env.env());
    auto one = first.synchronise();
    auto two = second.synchronise();
    // Both runs must already have registered when synchronise() returns, before anything has been
    // awaited.
    ASSERT_TRUE(activity.isRunning());
    test::waitFor(std::move(one), 60s);
    // Either run may finish first, so the expected value is taken from the second instance and not
    // fixed.
    EXPECT_EQ(activity.isRunning(), second.isRunning()) << "quiet while a run goes on, or busy after both";
    test::waitFor(std::move(two), 60s);
    EXPECT_FALSE(activity.isRunning());
    EXPECT_EQ(quiet.ends, 1);
    EXPECT_FALSE(activity.hasFailed()) << env.capture().all().toStdString();

    // An instance closed in the middle of a run (its screen went away): the run still ends, as
    // one that ended early.
    QByteArray answer;
    // With the list's answer held back, the run is sure to be unfinished when its instance is
    // deleted.
    ASSERT_EQ(demo.request("POST", QStringLiteral("/demo/api/faults"),
                           R"([{"path": "/api25/public/api/borrow-list", "fault": {"kind": "stall"}}])", {}, &answer),
              200)
        << answer.data();
    // Made with new so that the test picks the moment of destruction.
    auto *closing = new BookSync(env.env());
    // Nobody awaits this run, since its instance goes away underneath it.
    startDetached(closing->synchronise(), env.capture().log(), QStringLiteral("the run cut short"));
    ASSERT_TRUE(test::waitUntil([&] { return activity.isRunning(); }));
    delete closing;
    EXPECT_TRUE(test::waitUntil([&] { return !activity.isRunning(); }, 30s)) << "the run never ended";
    // The count is cumulative: one end for the pair above and one for the run cut short.
    EXPECT_EQ(quiet.ends, 2);
    EXPECT_TRUE(activity.failure().endedEarly);
    ASSERT_EQ(demo.request("DELETE", QStringLiteral("/demo/api/faults")), 200);
}

TEST(SyncActivity, eachBookWaitsDownloadsAndIsStoredOrFailsAndOnlyFailuresOutliveTheRun)
{
    test::DemoLibrary demo;
    test::TestEnvironment env(demo.origin());
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), demo.login()));
    SyncActivity &activity = *env->syncActivity;
    using State = SyncActivity::Book::State;
    // Holds each book's states in order, with repeats folded: many progress signals while
    // downloading leave a single Downloading entry.
    QHash<QString, QList<State>> seen;
    QHash<QString, qint64> largestReceived;
    QObject::connect(&activity, &SyncActivity::bookChanged, &activity, [&](const QString &code) {
        // A signal may come for a book the activity no longer holds; there is then no state to
        // note.
        if (const auto book = activity.book(code)) {
            EXPECT_EQ(book->item.contentCode, code);
            if (seen[code].isEmpty() || seen[code].last() != book->state)
                seen[code].append(book->state);
            // A code not seen before starts from 0, so the maximum needs no special first case.
            largestReceived[code] = std::max(largestReceived[code], book->received);
        }
    });
    // Only the read token of BK-0002 fails, so that book gets as far as Downloading and the others
    // are untouched.
    demo.setFaults(
        R"([{"path": "/api25/public/api/read-content/BK-0002", "fault": {"kind": "status", "status": 500}}])");
    BookSync sync(env.env());
    test::waitFor(sync.synchronise(), 60s);
    const QList<State> stored{State::Waiting, State::Downloading, State::Stored};
    EXPECT_EQ(seen.value(QStringLiteral("BK-0001")), stored);
    EXPECT_EQ(seen.value(QStringLiteral("BK-0003")), stored);
    EXPECT_EQ(seen.value(QStringLiteral("BK-0002")), (QList<State>{State::Waiting, State::Downloading, State::Failed}));
    EXPECT_GT(largestReceived.value(QStringLiteral("BK-0001")), 0) << "the bytes as they arrive";
    // Stored books are dropped when the run ends, while a failed one stays so that it can still be
    // shown.
    ASSERT_EQ(activity.books().size(), 1) << "only the failure outlives its run";
    EXPECT_EQ(activity.books().first().item.contentCode, QStringLiteral("BK-0002"));

    // A later run takes the failed book up again; once it is stored nothing is left.
    ASSERT_EQ(demo.request("DELETE", QStringLiteral("/demo/api/faults")), 200);
    // Without this the second run's states would be appended to those of the first.
    seen.clear();
    test::waitFor(sync.synchronise(), 60s);
    EXPECT_EQ(seen.value(QStringLiteral("BK-0002")), stored);
    // A book already on disk goes from Waiting straight to Stored, with no Downloading between.
    EXPECT_EQ(seen.value(QStringLiteral("BK-0001")), (QList<State>{State::Waiting, State::Stored})) << "already there";
    EXPECT_TRUE(activity.books().isEmpty());
}
