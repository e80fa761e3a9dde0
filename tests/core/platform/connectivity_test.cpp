#include "core/platform/connectivity.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace kovalin;

TEST(Connectivity, trueWhenTheProbeHostResolvesFalseWhenItDoesNot)
{
    struct Case {
        const char *host;
        bool online;
    } cases[] = {
        {"localhost", true},
        {"127.0.0.1", true},
        {"kovalin-probe.invalid", false}, // .invalid never resolves
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        Connectivity probe(QString::fromUtf8(c.host));
        EXPECT_EQ(test::waitFor(probe.isOnline()), c.online);
    }
}

TEST(Connectivity, probesInFlightDoNotDisturbEachOther)
{
    Connectivity online(QStringLiteral("localhost"));
    Connectivity offline(QStringLiteral("kovalin-probe.invalid"));
    auto a = online.isOnline();
    auto b = offline.isOnline();
    auto c = online.isOnline();
    EXPECT_TRUE(test::waitFor(std::move(a)));
    EXPECT_FALSE(test::waitFor(std::move(b)));
    EXPECT_TRUE(test::waitFor(std::move(c)));
}

// A resolver whose answer the test switches, and which can hold a lookup until released.
struct SwitchableResolver {
    std::mutex mutex;
    std::condition_variable changed;
    bool reachable = true;
    bool held = false;
    int lookups = 0;
    int running = 0;

    bool resolve()
    {
        std::unique_lock lock(mutex);
        ++lookups;
        ++running;
        changed.notify_all();
        const bool answer = reachable; // what the network says when the lookup starts
        changed.wait(lock, [this] { return !held; });
        --running;
        return answer;
    }
    void set(bool isReachable, bool hold)
    {
        const std::lock_guard lock(mutex);
        reachable = isReachable;
        held = hold;
        changed.notify_all();
    }
    void waitUntilRunning()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return running > 0; });
    }
};

TEST(Connectivity, everyAnswerComesFromALookupStartedAfterTheQuestion)
{
    auto resolver = std::make_shared<SwitchableResolver>();
    Connectivity probe(QStringLiteral("probe.example"), [resolver](const QString &) { return resolver->resolve(); });

    EXPECT_TRUE(test::waitFor(probe.isOnline()));
    // The network drops: the very next probe says so, with no grace period of a cached answer.
    resolver->set(false, false);
    EXPECT_FALSE(test::waitFor(probe.isOnline()));
    resolver->set(true, false);
    EXPECT_TRUE(test::waitFor(probe.isOnline()));
    EXPECT_EQ(resolver->lookups, 3);

    // Probes asked while a lookup that began online still runs are not answered by it: they share
    // one lookup that starts after it.
    resolver->set(true, true);
    auto first = probe.isOnline();
    resolver->waitUntilRunning();
    resolver->set(false, true);
    auto second = probe.isOnline();
    auto third = probe.isOnline();
    resolver->set(false, false);
    EXPECT_TRUE(test::waitFor(std::move(first)));
    EXPECT_FALSE(test::waitFor(std::move(second)));
    EXPECT_FALSE(test::waitFor(std::move(third)));
    EXPECT_EQ(resolver->lookups, 5);
}
