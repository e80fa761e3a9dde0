/*
 * Checks what becomes of coroutine work that nobody awaits, that moves to a worker thread, or that
 * a test waits for. The two helper tasks set a flag after 10 ms and then throw or return, which
 * shows that they ran to that point. waitFor brings results and exceptions back into the plain
 * test bodies.
 */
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
    // Leaves time for a surplus log line to arrive, which the exact comparison below would then
    // catch.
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
    // The 50 ms limit runs out long before the 5 s sleep, so waitFor itself has to throw.
    EXPECT_THROW(test::waitFor(QCoro::sleepFor(5s), 50ms), std::runtime_error);
}
