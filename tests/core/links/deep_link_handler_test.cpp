/*
 * Drives a DeepLinkHandler through a HostChannel whose other end is a fake host. start() sets the
 * host's answer to the start-link question, builds the handler and subscribes; send() then pushes
 * a link from the host side and turns the reply into a bool. Published links and log lines gather
 * in the fixture, and the tests compare both, so silence is checked as well as output. Where a
 * link is expected they wait for it; where none is, they let the event loop run a short while
 * before they look.
 */
#include "core/links/deep_link_handler.h"

#include "core/base/error.h"

#include "test_support.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

// What the fake host answers to "getInitialLink".
enum class Initial { Link, Nothing, PlatformFailure, NotText, NeverReplies, SlowNothing };

// The arguments come by value because a coroutine copies them into its frame: references to the
// caller's temporaries would dangle after the first co_await.
QCoro::Task<QVariant> fakeHost(Initial initial, QString method, QVariant)
{
    if (method != QLatin1String("getInitialLink"))
        co_return QVariant();
    switch (initial) {
    case Initial::Link:
        co_return QVariant(QStringLiteral("kovalin://baca?content=START&token=T0KEN"));
    case Initial::Nothing:
        co_return QVariant();
    case Initial::PlatformFailure:
        // The exception is kept in the task and is thrown again at whoever awaits it.
        throw PlatformError(QStringLiteral("UNAVAILABLE"), QStringLiteral("no start link here"));
    case Initial::NotText:
        co_return QVariant(42);
    case Initial::NeverReplies:
        // An hour is far beyond the 100 ms that the test spins, so the question is still open when
        // it checks.
        co_await QCoro::sleepFor(1h);
        co_return QVariant();
    case Initial::SlowNothing:
        co_await QCoro::sleepFor(100ms);
        co_return QVariant();
    }
    co_return QVariant();
}

class DeepLinks : public ::testing::Test {
protected:
    // Makes the handler and subscribes in the same step, as the root window does.
    void start(std::optional<Initial> initial)
    {
        // nullopt leaves the channel without a host handler. Otherwise the host is in place before
        // the handler exists, so the start-link question finds it ready.
        if (initial)
            channel.setHostHandler([i = *initial](QString method, QVariant argument) { return fakeHost(i, method, argument); });
        handler = std::make_unique<DeepLinkHandler>(channel, capture.log());
        subscription = handler->deepLinkStream().subscribe([this](const QUrl &url) { links << url.toString(); });
    }
    // Sends a link from the host and waits for its reply; true for an empty success.
    bool send(const QVariant &link)
    {
        try {
            // An empty success is an invalid QVariant, hence the negation. An error reply arrives
            // here as a thrown Error.
            return !test::waitFor(channel.callLogic(QStringLiteral("onDeepLink"), link), 2s).isValid();
        } catch (const Error &) {
            return false;
        }
    }

    // Members are destroyed in reverse order, so the subscription ends before the handler, and the
    // handler before the capture and the channel it was built on.
    HostChannel channel{DeepLinkHandler::kChannelName};
    test::LogCapture capture;
    std::unique_ptr<DeepLinkHandler> handler;
    BroadcastSource<QUrl>::Subscription subscription;
    QStringList links;
};

} // namespace

TEST_F(DeepLinks, theStartLinkIsPublishedOnceAfterTheRootSubscribed)
{
    start(Initial::Link);
    ASSERT_TRUE(test::waitUntil([&] { return !links.isEmpty(); }));
    // The wait above ends at the first link; this spin gives a second publication time to show
    // itself.
    test::spinFor(50ms);
    EXPECT_EQ(links, QStringList{QStringLiteral("kovalin://baca?content=START&token=T0KEN")});
    EXPECT_TRUE(capture.lines().isEmpty());
}

TEST_F(DeepLinks, withoutAStartLinkLaterLinksArriveInOrder)
{
    start(Initial::Nothing);
    EXPECT_TRUE(send(QStringLiteral("kovalin://baca?content=1")));
    EXPECT_TRUE(send(QStringLiteral("kovalin://baca?content=2")));
    ASSERT_TRUE(test::waitUntil([&] { return links.size() == 2; }));
    EXPECT_EQ(links, (QStringList{QStringLiteral("kovalin://baca?content=1"), QStringLiteral("kovalin://baca?content=2")}));
}

TEST_F(DeepLinks, anotherMethodGetsAnEmptySuccessAndPublishesNothing)
{
    start(Initial::Nothing);
    EXPECT_TRUE(send(QStringLiteral("kovalin://baca?content=1")));
    // The argument is a well-formed link, so the method name alone must keep it from being
    // published: the count stays at 1, from the link sent before.
    const QVariant reply = test::waitFor(channel.callLogic(QStringLiteral("somethingElse"), QStringLiteral("kovalin://x")));
    EXPECT_FALSE(reply.isValid());
    test::spinFor(30ms);
    EXPECT_EQ(links.size(), 1);
}

TEST_F(DeepLinks, aHostErrorOnTheStartLinkIsLoggedAndLaterLinksStillArrive)
{
    start(Initial::PlatformFailure);
    EXPECT_TRUE(send(QStringLiteral("kovalin://baca?content=1")));
    ASSERT_TRUE(test::waitUntil([&] { return links.size() == 1; }));
    // The line carries the error's message but not its code, UNAVAILABLE.
    EXPECT_EQ(capture.lines(), QStringList{QStringLiteral("Error getting initial link: PlatformException: no start link here")});
}

TEST_F(DeepLinks, anyOtherStartFailureIsReportedAndLaterLinksNeverArrive)
{
    struct Case {
        std::optional<Initial> initial; // nullopt: the host handles nothing on the channel
        // The beginning of the one line expected in the log, or nullptr when the log must stay
        // empty.
        const char *logged;
    } cases[] = {
        {std::nullopt, "Unhandled error in DeepLinkHandler._initPlatformState: MissingPluginException: "},
        {Initial::NotText, "Unhandled error in DeepLinkHandler._initPlatformState: TypeError: "},
        {Initial::NeverReplies, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged ? c.logged : "never replies");
        HostChannel otherChannel(DeepLinkHandler::kChannelName);
        test::LogCapture otherCapture;
        if (c.initial)
            otherChannel.setHostHandler([i = *c.initial](QString m, QVariant a) { return fakeHost(i, m, a); });
        DeepLinkHandler handler(otherChannel, otherCapture.log());
        QStringList seen;
        auto sub = handler.deepLinkStream().subscribe([&](const QUrl &url) { seen << url.toString(); });
        // The task is kept and not awaited, because in these cases no reply comes and a wait could
        // not succeed.
        auto pending = otherChannel.callLogic(QStringLiteral("onDeepLink"), QStringLiteral("kovalin://baca?content=late"));
        test::spinFor(100ms);
        EXPECT_TRUE(seen.isEmpty());
        // An error reply would make the task ready too, so this shows the call is held, neither
        // answered nor refused.
        EXPECT_FALSE(pending.isReady()) << "the held call was answered";
        if (c.logged) {
            // Must stop the test on failure: first() below may not be called on an empty list.
            ASSERT_EQ(otherCapture.lines().size(), 1);
            EXPECT_TRUE(otherCapture.lines().first().startsWith(QString::fromUtf8(c.logged))) << otherCapture.all().toStdString();
        } else {
            EXPECT_TRUE(otherCapture.lines().isEmpty());
        }
    }
}

TEST_F(DeepLinks, aNonTextLinkGetsAnErrorReplyAndNothingIsPublishedOrLogged)
{
    start(Initial::Nothing);
    // A number and a null are both refused. The sender learns of it from the reply, which is why
    // the log stays empty.
    EXPECT_THROW(test::waitFor(channel.callLogic(QStringLiteral("onDeepLink"), QVariant(7))), TypeError);
    EXPECT_THROW(test::waitFor(channel.callLogic(QStringLiteral("onDeepLink"), QVariant())), TypeError);
    test::spinFor(30ms);
    EXPECT_TRUE(links.isEmpty());
    EXPECT_TRUE(capture.lines().isEmpty());
}

TEST_F(DeepLinks, anUnparseableLinkIsLoggedWithoutAnyPartOfIt)
{
    start(Initial::Nothing);
    // The port is not a number here, and the next link has a malformed bracketed host, so QUrl
    // rejects both. The host still gets an empty success: the failure shows in the log alone.
    EXPECT_TRUE(send(QStringLiteral("kovalin://baca:pqrs?content=C0NTENT&token=S3CRET")));
    EXPECT_TRUE(send(QStringLiteral("kovalin://[::zz'quoted]/x?token=S3CRET")));
    test::spinFor(30ms);
    EXPECT_TRUE(links.isEmpty());
    ASSERT_EQ(capture.lines().size(), 2);
    for (const QString &line : capture.lines()) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("Error parsing deep link: FormatException: "))) << line.toStdString();
        // A URL parser's error text can quote its input, so pieces of scheme, host, port and
        // parameters are looked for.
        for (const char *part : {"S3CRET", "C0NTENT", "baca", "pqrs", "zzz", "quoted", "kovalin"})
            EXPECT_FALSE(line.contains(QString::fromUtf8(part))) << line.toStdString();
    }
}

TEST_F(DeepLinks, aLinkAfterDisposalIsReportedAndNotPublished)
{
    start(Initial::Nothing);
    EXPECT_TRUE(send(QStringLiteral("kovalin://baca?content=1")));
    handler->dispose();
    // After dispose() the host still gets a success; the link ends as a log line instead of a
    // publication.
    EXPECT_TRUE(send(QStringLiteral("kovalin://baca?content=2")));
    test::spinFor(30ms);
    EXPECT_EQ(links, QStringList{QStringLiteral("kovalin://baca?content=1")});
    ASSERT_EQ(capture.lines().size(), 1);
    EXPECT_TRUE(capture.lines().first().startsWith(QStringLiteral("Error parsing deep link: ")));
}

TEST_F(DeepLinks, aCallBeforeTheHandlerIsInstalledIsHeldAndANewerOneReplacesIt)
{
    start(Initial::SlowNothing);
    // Neither call is awaited yet. Waiting here would let the host's 100 ms pass, and the older
    // link would be handled before the newer one could replace it. As it is, the older call fails
    // with an Error and the newer one is answered once the handler is installed.
    auto older = channel.callLogic(QStringLiteral("onDeepLink"), QStringLiteral("kovalin://baca?content=older"));
    auto newer = channel.callLogic(QStringLiteral("onDeepLink"), QStringLiteral("kovalin://baca?content=newer"));
    EXPECT_THROW(test::waitFor(std::move(older)), Error);
    EXPECT_FALSE(test::waitFor(std::move(newer)).isValid());
    ASSERT_TRUE(test::waitUntil([&] { return !links.isEmpty(); }));
    EXPECT_EQ(links, QStringList{QStringLiteral("kovalin://baca?content=newer")});
}
