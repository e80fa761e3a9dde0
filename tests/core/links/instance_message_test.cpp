/*
 * Checks both directions of the message format: encoding puts a 4-byte big-endian length before
 * the body, and decoding takes the body without that length and gives back the message, or nothing
 * when it is malformed.
 */
#include "core/links/instance_channel.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace kovalin;

TEST(InstanceMessage, roundTripsLinksAndRaise)
{
    // nullopt asks for a raise, while QString() is a link with empty text; the two must not turn
    // into each other.
    const InstanceMessage cases[] = {
        {std::nullopt},
        {QStringLiteral("kovalin://baca?content=A&token=x.y.z")},
        {QString()},
        {QStringLiteral("kovalin://baca?content=é \"quoted\"\r\n-x")},
        {QStringLiteral("\uFEFFkovalin://baca?content=A")}, // a leading byte-order mark is text like any other
    };
    for (const InstanceMessage &message : cases) {
        const QByteArray frame = encodeInstanceMessage(message);
        ASSERT_GE(frame.size(), 4);
        EXPECT_EQ(qFromBigEndian<quint32>(frame.constData()), quint32(frame.size() - 4));
        EXPECT_EQ(decodeInstanceMessage(frame.mid(4)), message);
    }
}

TEST(InstanceMessage, refusesMalformedBodies)
{
    // The last body is five bytes over the limit, since "link\n" comes on top of
    // kMaxInstanceMessageBytes.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("raise\n"),
        QByteArray("link"),
        QByteArray("LINK\nkovalin://x"),
        QByteArray("link\n\xff\xfe"),
        QByteArray("link\n") + QByteArray(kMaxInstanceMessageBytes, 'a'),
    };
    for (const QByteArray &body : cases)
        EXPECT_FALSE(decodeInstanceMessage(body)) << body.left(20).toStdString();
}
