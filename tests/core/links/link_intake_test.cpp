/*
 * Exercises LinkIntake directly, with no host channel. make() builds it with or without a start
 * link and collects what linkReceived emits. Links wait until open() is called, and even then they
 * come out on a later turn of the event loop, so the tests spin before they look at the list. The
 * log capture shows which links were dropped or could not be parsed.
 */
#include "core/links/link_intake.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

const QString kStart = QStringLiteral("kovalin://baca?content=START&token=T0KEN");

struct Links : ::testing::Test {
    void make(std::optional<QString> startLink)
    {
        intake = std::make_unique<LinkIntake>(capture.log(), std::move(startLink));
        // The intake is also the context object, so Qt cuts the connection when it is destroyed.
        QObject::connect(intake.get(), &LinkIntake::linkReceived, intake.get(),
                         [this](const QUrl &url) { links << url.toString(); });
    }

    test::LogCapture capture;
    std::unique_ptr<LinkIntake> intake;
    QStringList links;
};

} // namespace

TEST_F(Links, theStartLinkIsPublishedOnceAfterTheIntakeOpensAndNeverInsideTheCall)
{
    make(kStart);
    test::spinFor(30ms);
    EXPECT_TRUE(links.isEmpty()) << "published before the window was ready";
    intake->open();
    EXPECT_TRUE(links.isEmpty()) << "published inside the call that opened the intake";
    ASSERT_TRUE(test::waitUntil([&] { return !links.isEmpty(); }));
    // Opening twice must not publish the start link twice.
    intake->open();
    test::spinFor(30ms);
    EXPECT_EQ(links, QStringList{kStart});
    EXPECT_TRUE(capture.lines().isEmpty());
}

TEST_F(Links, laterLinksArriveInOrder)
{
    make(std::nullopt);
    intake->open();
    intake->receive(QStringLiteral("kovalin://baca?content=1"));
    intake->receive(QStringLiteral("kovalin://baca?content=2"));
    // With the intake open, receive() too returns before anything is published.
    EXPECT_TRUE(links.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return links.size() == 2; }));
    EXPECT_EQ(links,
              (QStringList{QStringLiteral("kovalin://baca?content=1"), QStringLiteral("kovalin://baca?content=2")}));
}

TEST_F(Links, aLinkBeforeTheIntakeOpensIsHeldAndANewerOneReplacesIt)
{
    make(kStart);
    intake->receive(QStringLiteral("kovalin://baca?content=older"));
    intake->receive(QStringLiteral("kovalin://baca?content=newer"));
    test::spinFor(30ms);
    EXPECT_TRUE(links.isEmpty());
    intake->open();
    ASSERT_TRUE(test::waitUntil([&] { return links.size() == 2; }));
    test::spinFor(30ms);
    // The start link does not share the place of the held one: of three links, only "older" is
    // lost, and it leaves the single log line below.
    EXPECT_EQ(links, (QStringList{kStart, QStringLiteral("kovalin://baca?content=newer")}));
    EXPECT_EQ(capture.lines(),
              QStringList{QStringLiteral("A held link was dropped: a newer one arrived before it was handled")});
}

TEST_F(Links, anUnparseableLinkIsLoggedWithoutAnyPartOfItAndLaterLinksStillArrive)
{
    make(QStringLiteral("kovalin://baca:pqrs?content=C0NTENT&token=S3CRET"));
    intake->open();
    intake->receive(QStringLiteral("kovalin://[::zz'quoted]/x?token=S3CRET"));
    intake->receive(QStringLiteral("kovalin://baca?content=1"));
    // The sound link was handed over last, so its arrival shows that the two bad ones did not stop
    // the intake. The start link and the first received link account for the two log lines.
    ASSERT_TRUE(test::waitUntil([&] { return !links.isEmpty(); }));
    EXPECT_EQ(links, QStringList{QStringLiteral("kovalin://baca?content=1")});
    ASSERT_EQ(capture.lines().size(), 2);
    for (const QString &line : capture.lines()) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("Error parsing deep link: FormatException: ")))
            << line.toStdString();
        for (const char *part : {"S3CRET", "C0NTENT", "baca", "pqrs", "zzz", "quoted", "kovalin"})
            EXPECT_FALSE(line.contains(QString::fromUtf8(part))) << line.toStdString();
    }
}

TEST_F(Links, aPendingDeliveryDiesWithTheIntake)
{
    make(kStart);
    intake->open();
    // open() has only scheduled the start link. Destroying the intake before the event loop turns
    // must cancel that delivery.
    intake.reset();
    test::spinFor(30ms);
    EXPECT_TRUE(links.isEmpty());
}
