// The hostile books keep to the one fault each is made for: the engine can trust every book's
// table of objects but the one made to be broken, where no entry is right. A book whose table
// went wrong by accident would have the engine scan it, and a test of another fault would
// measure that scan instead.
#include "hostile_pdf.h"

#include <QList>

#include <gtest/gtest.h>

using namespace kovalin::test;

namespace {

struct XrefCount {
    qsizetype objects = 0;
    // Entries whose offset holds "<its number> 0 obj".
    qsizetype right = 0;
};

XrefCount countXref(const QByteArray &pdf)
{
    XrefCount count;
    const qsizetype startxref = pdf.lastIndexOf("startxref\n");
    if (startxref < 0)
        return count;
    const qsizetype table = pdf.mid(startxref + 10, 20).split('\n').first().toLongLong();
    const QList<QByteArray> header = pdf.mid(table, 64).split('\n');
    if (header.size() < 2 || header[0] != "xref" || !header[1].startsWith("0 "))
        return count;
    const qsizetype size = header[1].mid(2).toLongLong();
    const qsizetype entries = table + header[0].size() + header[1].size() + 2;
    for (qsizetype i = 1; i < size; ++i) {
        const QByteArray entry = pdf.mid(entries + 20 * i, 20);
        if (entry.size() != 20 || entry[17] != 'n')
            continue;
        ++count.objects;
        if (pdf.mid(entry.left(10).toLongLong()).startsWith(QByteArray::number(i) + " 0 obj\n"))
            ++count.right;
    }
    return count;
}

} // namespace

TEST(HostilePdf, onlyTheBrokenBookHasObjectsWhereItsTableDoesNotSay)
{
    const struct Case {
        const char *name;
        QByteArray pdf;
        bool tableRight;
    } cases[] = {
        {"looping outline", loopingOutlinePdf(), true}, {"deep outline", deepOutlinePdf(40), true},
        {"wide outline", wideOutlinePdf(40), true},     {"many glyphs", manyGlyphsPdf(2500), true},
        {"dashed lines", dashedLinesPdf(10), true},     {"nested forms", nestedFormsPdf(2, 3), true},
        {"many pages", manyPagesPdf(40), true},         {"broken table", brokenXrefPdf(1 << 20, 10), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const XrefCount count = countXref(c.pdf);
        EXPECT_GE(count.objects, 5);
        EXPECT_EQ(count.right, c.tableRight ? count.objects : 0);
        EXPECT_TRUE(c.pdf.endsWith("%%EOF\n"));
    }
}
