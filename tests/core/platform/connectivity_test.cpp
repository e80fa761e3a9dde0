#include "core/platform/connectivity.h"

#include "test_support.h"

#include <gtest/gtest.h>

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
