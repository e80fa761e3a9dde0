// Where a book's files live and which content codes may name them.
#include "core/store/storage_layout.h"

#include "core/base/error.h"

#include <gtest/gtest.h>

using namespace kovalin;

TEST(StorageLayout, aContentCodeIsOnePlainFileName)
{
    for (const char *good : {"BK-0001", "a.b", "..x", "ü-1", "x y"})
        EXPECT_NO_THROW(storage::checkContentCode(QString::fromUtf8(good))) << good;
    // Windows would drop the last dot of a new file's name; one already stored is still named.
    EXPECT_NO_THROW(storage::checkStoredContentCode(QStringLiteral("..")));
    // Separators, the colon, control characters and the empty code are refused.
    for (const QString &bad : {QString(), QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral("C:x"),
                               QStringLiteral("a\nb"), QString(QChar(0)) + u'x', QStringLiteral("a\x7f")})
        EXPECT_THROW(storage::checkContentCode(bad), Error) << bad.toStdString();
    // The extension is appended to the code, so ".." becomes the ordinary name "...enc" and does
    // not lead to the parent folder.
    EXPECT_EQ(storage::bookFile(QStringLiteral("/d/KovalinEdu"), QStringLiteral("..")),
              QStringLiteral("/d/KovalinEdu/...enc"));
    EXPECT_EQ(storage::coverFile(QStringLiteral("C:/D/KovalinEdu"), QStringLiteral("B1")),
              QStringLiteral("C:/D/KovalinEdu/covers/B1.jpg"));
}

TEST(StorageLayout, aContentCodeMustNameTheSameFileOnEveryPlatform)
{
    // Leaves room within 255 for the longest addition to a code, so one more L must be refused.
    const QString longest(255 - storage::kLongestNameExtra, u'L');
    // The portable rule is the stricter one: no row passes it and fails the stored rule. The 80
    // euro signs take 240 bytes, which fit in 255 only until the additions are counted. Device
    // names count in any case and by the part before the first dot, so "Con.x" is refused while
    // "x.nul" and "COM10" pass.
    struct Case {
        QString code;
        bool portable;
        bool stored; // usable for what an earlier version stored
    } cases[] = {
        {QStringLiteral("B1"), true, true},
        {longest, true, true},
        {longest + u'L', false, true},
        // Few UTF-16 units, but more UTF-8 bytes than a name may have.
        {QString(80, QChar(0x20AC)), false, true},
        {QStringLiteral("nul"), false, true},
        {QStringLiteral("Con.x"), false, true},
        {QStringLiteral("aux .pdf"), false, true},
        {QStringLiteral("COM1"), false, true},
        {QStringLiteral("lpt9"), false, true},
        {QStringLiteral("com\u00B9"), false, true},
        {QStringLiteral("x."), false, true},
        {QStringLiteral("x "), false, true},
        {QStringLiteral("NULL"), true, true},
        {QStringLiteral("COM10"), true, true},
        {QStringLiteral("x.nul"), true, true},
        {QStringLiteral("a/b"), false, false},
        {QStringLiteral("a\u001B]0;x"), false, false},
        {QString(), false, false},
    };
    for (const Case &c : cases) {
        // Shortened because some codes run to hundreds of characters.
        SCOPED_TRACE(c.code.left(20).toStdString());
        for (const bool portableRule : {true, false}) {
            const bool accepted = portableRule ? c.portable : c.stored;
            try {
                portableRule ? storage::checkContentCode(c.code) : storage::checkStoredContentCode(c.code);
                // Reached only when the check did not throw; a refusal goes to the handler below,
                // so each row is tested in both directions.
                EXPECT_TRUE(accepted) << "accepted";
            } catch (const Error &error) {
                EXPECT_FALSE(accepted) << error.text().toStdString();
                EXPECT_TRUE(error.message().startsWith(QStringLiteral("The content code cannot name a file (")));
                // Every string contains the empty one, so the empty code is left out of this
                // check.
                EXPECT_TRUE(c.code.isEmpty() || !error.message().contains(c.code)) << "the message quotes the code";
            }
        }
    }
}
