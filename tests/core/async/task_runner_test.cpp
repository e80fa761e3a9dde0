#include "core/async/broadcast_source.h"
#include "core/async/task_runner.h"

#include "test_support.h"

#include <QCoroTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

QCoro::Task<> failLater(bool &reached)
{
    co_await QCoro::sleepFor(10ms);
    reached = true;
    throw Error(QStringLiteral("boom"));
}

QCoro::Task<int> valueLater(bool &reached)
{
    co_await QCoro::sleepFor(10ms);
    reached = true;
    co_return 7;
}

} // namespace

TEST(StartDetached, keepsTheTaskRunningAndLogsAnEscapedFailure)
{
    test::LogCapture capture;
    bool failed = false;
    bool succeeded = false;
    startDetached(failLater(failed), capture.log(), QStringLiteral("the test's work"));
    startDetached(valueLater(succeeded), capture.log(), QStringLiteral("other work"));
    ASSERT_TRUE(test::waitUntil([&] { return failed && succeeded && !capture.lines().isEmpty(); }));
    test::spinFor(20ms);
    EXPECT_EQ(capture.lines(), QStringList{QStringLiteral("Unhandled error in the test's work: Exception: boom")});
}

TEST(RunOnWorker, runsOffTheCallingThreadAndBringsBackResultOrFailure)
{
    QThread *const caller = QThread::currentThread();
    QThread *worker = nullptr;
    const int value = test::waitFor(runOnWorker([&worker] {
        worker = QThread::currentThread();
        return 41 + 1;
    }));
    EXPECT_EQ(value, 42);
    EXPECT_NE(worker, caller);

    EXPECT_THROW(test::waitFor(runOnWorker([] { throw std::runtime_error("bad block"); })), std::runtime_error);
    EXPECT_NO_THROW(test::waitFor(runOnWorker([] {})));
}

TEST(TestWaitFor, rethrowsAndTimesOut)
{
    bool reached = false;
    EXPECT_THROW(test::waitFor(failLater(reached)), Error);
    EXPECT_THROW(test::waitFor(QCoro::sleepFor(5s), 50ms), std::runtime_error);
}

TEST(BroadcastSource, deliversAfterThePublishingStepInOrderToCurrentSubscribers)
{
    BroadcastSource<int> source;
    source.publish(0); // nobody listens: dropped
    QList<int> first;
    QList<int> second;
    auto a = source.subscribe([&](const int &v) { first << v; });
    source.publish(1);
    EXPECT_TRUE(first.isEmpty()) << "delivered inside the publish call";
    auto b = source.subscribe([&](const int &v) { second << v; });
    source.publish(2);
    source.publish(3);
    ASSERT_TRUE(test::waitUntil([&] { return first.size() == 3 && second.size() == 2; }));
    EXPECT_EQ(first, (QList<int>{1, 2, 3}));
    EXPECT_EQ(second, (QList<int>{2, 3}));

    a.cancel();
    source.publish(4);
    ASSERT_TRUE(test::waitUntil([&] { return second.size() == 3; }));
    EXPECT_EQ(first.size(), 3);
}

TEST(BroadcastSource, closeEndsSubscribersAndRefusesLaterValues)
{
    BroadcastSource<int> source;
    bool ended = false;
    QList<int> seen;
    auto subscription = source.subscribe([&](const int &v) { seen << v; }, [&] { ended = true; });
    source.publish(1);
    source.close();
    EXPECT_THROW(source.publish(2), Error);
    ASSERT_TRUE(test::waitUntil([&] { return ended; }));
    EXPECT_EQ(seen, QList<int>{1});
}

TEST(BroadcastSource, aPendingDeliveryDiesWithTheSource)
{
    bool delivered = false;
    {
        BroadcastSource<int> source;
        auto subscription = source.subscribe([&](const int &) { delivered = true; });
        source.publish(1);
    }
    test::spinFor(30ms);
    EXPECT_FALSE(delivered);
}
