/*
 * Builds small PDF documents in memory as plain PDF 1.4 text, for tests that need pages of a known
 * size, text, outline or link. The objects are first collected in a list whose positions fix their
 * numbers, so references can be written before their targets exist. A second pass writes them out,
 * noting the byte offsets that the cross-reference table needs.
 */
#include "test_pdf.h"

namespace kovalin::test {

namespace {

// A PDF string in parentheses. Parentheses and backslashes get a backslash before them, or they
// would end or alter the string: a(b becomes (a\(b).
QByteArray literal(const QString &text)
{
    QByteArray out = "(";
    for (const char c : text.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

// The length counts the body alone, not the line breaks around it, so an empty body gives 0 and is
// still a valid stream.
QByteArray stream(const QByteArray &body)
{
    return "<< /Length " + QByteArray::number(body.size()) + " >>\nstream\n" + body + "\nendstream";
}

} // namespace

QByteArray pdf(const QList<PdfPage> &pages, const QList<PdfOutlineEntry> &outline, const QByteArray &link)
{
    // Objects: 1 catalog, 2 page tree, 3 font, 4 outline root, then per page: page, contents,
    // padding; then the outline entries.
    const qsizetype firstPage = 5;
    // Each page takes three numbers: with two pages, the page objects are 5 and 8, and the outline
    // entries start at 11.
    auto pageObject = [&](qsizetype i) { return QByteArray::number(firstPage + 3 * i); };
    const qsizetype firstEntry = firstPage + 3 * pages.size();
    QList<QByteArray> objects;
    QByteArray kids;
    for (qsizetype i = 0; i < pages.size(); ++i)
        kids += pageObject(i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R"
                   + (outline.isEmpty() ? QByteArray() : QByteArray(" /Outlines 4 0 R /PageMode /UseOutlines")) + " >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    // Without an outline an empty object still takes number 4, or every page after it would be off
    // by one.
    if (outline.isEmpty())
        objects << "<< >>";
    else
        objects << "<< /Type /Outlines /First " + QByteArray::number(firstEntry) + " 0 R /Last "
                       + QByteArray::number(firstEntry + outline.size() - 1) + " 0 R /Count "
                       + QByteArray::number(outline.size()) + " >>";
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const PdfPage &page = pages[i];
        const QList<QByteArray> box = page.mediaBox.split(' ');
        // The top edge is the box's fourth number; text starts 72 points below it, at 770 for a
        // top of 842.
        const QByteArray top = box.size() == 4 ? box[3] : "842";
        QByteArray content;
        if (page.filled)
            content += "0 g " + page.mediaBox + " re f\n";
        // T* moves down by the 28 points that TL sets, so each line lands below the last.
        if (!page.lines.isEmpty()) {
            content += "BT /F1 24 Tf 28 TL 72 " + QByteArray::number(top.toDouble() - 72) + " Td\n";
            for (const QString &line : page.lines)
                content += literal(line) + " Tj T*\n";
            content += "ET";
        }
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [" + page.mediaBox
                       + "] /Resources << /Font << /F1 3 0 R >> >> /Contents "
                       + QByteArray::number(firstPage + 3 * i + 1) + " 0 R"
                       + (link.isEmpty() ? QByteArray()
                                         : " /Annots [<< /Type /Annot /Subtype /Link /Rect [" + page.mediaBox
                                               + "] /Border [0 0 0] /A << /S /URI /URI "
                                               + literal(QString::fromLatin1(link)) + " >> >>]")
                       + " >>";
        // Contents and padding must follow their page in this order, as the page refers to the
        // number right after its own. Nothing refers to the padding.
        objects << stream(content);
        objects << stream(QByteArray(page.padding, 'x'));
    }
    for (qsizetype i = 0; i < outline.size(); ++i) {
        // The page index is not checked here, so it must be one of the given pages.
        QByteArray entry = "<< /Title " + literal(outline[i].title) + " /Parent 4 0 R /Dest ["
                           + pageObject(outline[i].page) + " 0 R /XYZ 0 842 0]";
        if (i > 0)
            entry += " /Prev " + QByteArray::number(firstEntry + i - 1) + " 0 R";
        if (i + 1 < outline.size())
            entry += " /Next " + QByteArray::number(firstEntry + i + 1) + " 0 R";
        objects << entry + " >>";
    }

    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        // The number is the list position plus one, which is what ties the references above to
        // these objects.
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Readers rely on entries of exactly 20 bytes: ten digits of offset, then ten more characters
    // including the space before the line break.
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray pdfWithPages(const QList<QByteArray> &mediaBoxes)
{
    QList<PdfPage> pages;
    for (const QByteArray &box : mediaBoxes)
        pages.append(PdfPage{box, {}, true, 0});
    return pdf(pages);
}

} // namespace kovalin::test
