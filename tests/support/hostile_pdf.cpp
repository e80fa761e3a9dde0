#include "hostile_pdf.h"

#include <QList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace kovalin::test {

namespace {

void appendNumber(QByteArray &out, qint64 value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

QByteArray number(qint64 value)
{
    QByteArray out;
    appendNumber(out, value);
    return out;
}

QByteArray reference(qint64 object)
{
    return number(object) + " 0 R";
}

// A PDF written object by object straight into one buffer, so that a book of a million objects
// takes a fraction of a second; objects may come in any order, gaps are free entries.
class PdfWriter {
public:
    explicit PdfWriter(qsizetype expectedBytes = 4096)
    {
        m_out.reserve(expectedBytes + 1024);
        m_out += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    }

    // The object's body goes into the returned buffer, until the next object or finish().
    QByteArray &begin(qint64 object)
    {
        closeObject();
        if (m_offsets.size() <= object)
            m_offsets.resize(object + 1, -1);
        m_offsets[object] = m_out.size();
        appendNumber(m_out, object);
        m_out += " 0 obj\n";
        m_open = true;
        return m_out;
    }
    void object(qint64 object, QByteArrayView body) { begin(object).append(body); }
    void stream(qint64 object, QByteArrayView body)
    {
        QByteArray &out = begin(object);
        out += "<< /Length ";
        appendNumber(out, body.size());
        out += " >>\nstream\n";
        out += body;
        out += "\nendstream";
    }

    // Whether the table tells where each object is, or gives each the offset of the next one.
    enum class Xref { Right, Shifted };
    QByteArray finish(qint64 root, Xref xref = Xref::Right)
    {
        closeObject();
        const qsizetype objects = std::max<qsizetype>(m_offsets.size(), 1);
        QList<qsizetype> offsets = m_offsets;
        if (xref == Xref::Shifted)
            std::rotate(offsets.begin() + 1, offsets.begin() + std::min<qsizetype>(2, objects), offsets.end());
        const qsizetype table = m_out.size();
        m_out.reserve(table + 20 * objects + 128);
        m_out += "xref\n0 ";
        appendNumber(m_out, objects);
        m_out += "\n0000000000 65535 f \n";
        for (qsizetype i = 1; i < objects; ++i) {
            // Each entry is exactly 20 bytes: ten digits of offset, five of generation, a type.
            char entry[21] = "0000000000 00000 n \n";
            if (offsets[i] < 0)
                entry[17] = 'f';
            else
                for (qsizetype value = offsets[i], at = 9; value > 0 && at >= 0; value /= 10, --at)
                    entry[at] = char('0' + value % 10);
            m_out.append(entry, 20);
        }
        m_out += "trailer\n<< /Size ";
        appendNumber(m_out, objects);
        m_out += " /Root ";
        m_out += reference(root);
        m_out += " >>\nstartxref\n";
        appendNumber(m_out, table);
        m_out += "\n%%EOF\n";
        return std::move(m_out);
    }

private:
    void closeObject()
    {
        if (m_open)
            m_out += "\nendobj\n";
        m_open = false;
    }

    QByteArray m_out;
    QList<qsizetype> m_offsets;
    bool m_open = false;
};

// Every book but two: 1 catalog, 2 page tree, 3 font, 4 page 1, 5 its contents, 6 the outline
// root; the book's own objects from 7 on.
constexpr qint64 kCatalog = 1, kPages = 2, kFont = 3, kPage = 4, kContents = 5, kOutline = 6, kOwn = 7;

void writeOnePage(PdfWriter &writer, QByteArrayView contents, QByteArrayView resources = {},
                  QByteArrayView catalogEntries = {})
{
    writer.begin(kCatalog).append("<< /Type /Catalog /Pages 2 0 R ").append(catalogEntries).append(" >>");
    writer.object(kPages, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    writer.object(kFont, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    writer.begin(kPage)
        .append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> ")
        .append(resources)
        .append(" >> /Contents 5 0 R >>");
    writer.stream(kContents, contents);
}

QByteArray outlineEntry(qint64 index, qint64 parent)
{
    return "<< /Title (Bab " + number(index) + ") /Parent " + reference(parent) + " /Dest [4 0 R /Fit]";
}

constexpr QByteArrayView kOutlineCatalog = "/Outlines 6 0 R /PageMode /UseOutlines";

// The page tree: `pages` pages, the first at object `first` and each `stride` objects after the one
// before.
void writePageTree(PdfWriter &writer, int pages, qint64 first, qint64 stride)
{
    QByteArray &tree = writer.begin(kPages);
    tree += "<< /Type /Pages /Count ";
    appendNumber(tree, pages);
    tree += " /Kids [";
    for (int i = 0; i < pages; ++i) {
        appendNumber(tree, first + stride * i);
        tree += " 0 R ";
    }
    tree += "] >>";
}

} // namespace

QByteArray loopingOutlinePdf()
{
    PdfWriter writer;
    writeOnePage(writer, "BT /F1 24 Tf 72 770 Td (Daftar isi berputar) Tj ET", {}, kOutlineCatalog);
    writer.object(kOutline, "<< /Type /Outlines /First 7 0 R /Last 8 0 R /Count 2 >>");
    writer.begin(kOwn) += outlineEntry(1, kOutline) + " /Next 8 0 R >>";
    writer.begin(kOwn + 1) += outlineEntry(2, kOutline) + " /Prev 7 0 R /Next 7 0 R >>";
    return writer.finish(kCatalog);
}

QByteArray deepOutlinePdf(int depth)
{
    PdfWriter writer(qsizetype(depth) * 150);
    writeOnePage(writer, "BT /F1 24 Tf 72 770 Td (Daftar isi dalam) Tj ET", {}, kOutlineCatalog);
    writer.begin(kOutline) += "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count " + number(depth) + " >>";
    for (int i = 0; i < depth; ++i) {
        QByteArray &out = writer.begin(kOwn + i);
        out += outlineEntry(i + 1, i == 0 ? kOutline : kOwn + i - 1);
        if (i + 1 < depth) {
            out += " /First ";
            out += reference(kOwn + i + 1);
            out += " /Last ";
            out += reference(kOwn + i + 1);
            out += " /Count ";
            appendNumber(out, depth - i - 1);
        }
        out += " >>";
    }
    return writer.finish(kCatalog);
}

QByteArray wideOutlinePdf(int entries)
{
    PdfWriter writer(qsizetype(entries) * 130);
    writeOnePage(writer, "BT /F1 24 Tf 72 770 Td (Daftar isi lebar) Tj ET", {}, kOutlineCatalog);
    writer.begin(kOutline) +=
        "<< /Type /Outlines /First 7 0 R /Last " + reference(kOwn + entries - 1) + " /Count " + number(entries) + " >>";
    for (int i = 0; i < entries; ++i) {
        QByteArray &out = writer.begin(kOwn + i);
        out += outlineEntry(i + 1, kOutline);
        if (i > 0) {
            out += " /Prev ";
            out += reference(kOwn + i - 1);
        }
        if (i + 1 < entries) {
            out += " /Next ";
            out += reference(kOwn + i + 1);
        }
        out += " >>";
    }
    return writer.finish(kCatalog);
}

QByteArray manyGlyphsPdf(int glyphs)
{
    // A thousand glyphs of 1-point Helvetica fill a line of the page, and a thousand lines at
    // 0.8 points fill its height.
    static constexpr QByteArrayView kWords = "lorem ipsum dolor sit amet elit sed do eiusmod kata ";
    constexpr int kLine = 1000;
    QByteArray contents;
    contents.reserve(glyphs + glyphs / kLine * 8 + 64);
    contents += "BT /F1 1 Tf 0.8 TL 8 834 Td\n";
    for (int start = 0; start < glyphs; start += kLine) {
        contents += '(';
        for (int i = start; i < std::min(glyphs, start + kLine); ++i)
            contents += kWords[i % kWords.size()];
        contents += ") Tj T*\n";
    }
    contents += "ET";
    PdfWriter writer(contents.size());
    writeOnePage(writer, contents);
    return writer.finish(kCatalog);
}

QByteArray dashedLinesPdf(int lines, double dash)
{
    // Fans of lines from the corners across the whole page: each is hundreds of points long,
    // so tens of thousands of dashes each.
    QByteArray contents = "0.1 w [" + QByteArray::number(dash) + "] 0 d\n";
    contents.reserve(lines * 24 + 64);
    for (int i = 0; i < lines; ++i) {
        const int x = 595 * (i % 500) / 500;
        contents += i % 2 ? "0 0 m " : "595 0 m ";
        appendNumber(contents, x);
        contents += " 842 l S\n";
    }
    PdfWriter writer(contents.size());
    writeOnePage(writer, contents);
    return writer.finish(kCatalog);
}

QByteArray nestedFormsPdf(int depth, int fanOut)
{
    // The page and each form but the last draw the next form fanOut times, each turned a little
    // about the page's centre, the turns of every level adding up to a different angle for each
    // of the fanOut^depth lines of text at the bottom. Every line is drawn at a new angle, so
    // none of its glyphs is among those the engine has rasterised and kept before: it rasterises
    // and keeps 26 more each time. At 26 points the glyphs stay small enough, at any angle, for
    // the engine to keep them rather than draw them as paths.
    const double step = 2 * std::numbers::pi / std::pow(double(fanOut), depth);
    const auto drawings = [&](int level) {
        QByteArray body;
        const double turn = step * std::pow(double(fanOut), level);
        for (int i = 0; i < fanOut; ++i) {
            const QByteArray cos = QByteArray::number(std::cos(i * turn), 'f', 8);
            const QByteArray sin = QByteArray::number(std::sin(i * turn), 'f', 8);
            body += "q " + cos + ' ' + sin + " -" + sin + ' ' + cos + " 0 0 cm /X Do Q\n";
        }
        return body;
    };
    PdfWriter writer;
    writeOnePage(writer, "1 0 0 1 297 421 cm\n" + drawings(0), "/XObject << /X 7 0 R >>");
    for (int level = 1; level <= depth; ++level) {
        const bool last = level == depth;
        const QByteArray body =
            last ? QByteArray("BT /F1 26 Tf 40 0 Td (ABCDEFGHIJKLMNOPQRSTUVWXYZ) Tj ET") : drawings(level);
        QByteArray &out = writer.begin(kOwn + level - 1);
        out += "<< /Type /XObject /Subtype /Form /BBox [-842 -842 842 842] /Resources << /Font << /F1 3 0 R >>";
        if (!last)
            out += " /XObject << /X " + reference(kOwn + level) + " >>";
        out += " >> /Length ";
        appendNumber(out, body.size());
        out += " >>\nstream\n" + body + "\nendstream";
    }
    return writer.finish(kCatalog);
}

QByteArray manyPagesPdf(int pages)
{
    // 1 catalog, 2 page tree, 3 font, 4 the contents all pages share, then the pages.
    constexpr qint64 kShared = 4, kFirst = 5;
    PdfWriter writer(qsizetype(pages) * 170);
    writer.object(kCatalog, "<< /Type /Catalog /Pages 2 0 R >>");
    writePageTree(writer, pages, kFirst, 1);
    writer.object(kFont, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    writer.stream(kShared, "BT /F1 24 Tf 72 770 Td (Satu dari sejuta halaman) Tj ET");
    for (int i = 0; i < pages; ++i)
        writer.begin(kFirst + i) += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                                    "/Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>";
    return writer.finish(kCatalog);
}

QByteArray brokenXrefPdf(qint64 bytes, int pages)
{
    // 1 catalog, 2 page tree, 3 font, then per page: the page, its contents, its padding.
    constexpr qint64 kFirst = 4;
    const qint64 padding = std::max<qint64>(0, bytes / pages - 300);
    PdfWriter writer(bytes);
    writer.object(kCatalog, "<< /Type /Catalog /Pages 2 0 R >>");
    writePageTree(writer, pages, kFirst, 3);
    writer.object(kFont, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (int i = 0; i < pages; ++i) {
        const qint64 page = kFirst + 3 * i;
        writer.begin(page) += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                              "/Resources << /Font << /F1 3 0 R >> >> /Contents "
                              + reference(page + 1) + " >>";
        writer.stream(page + 1, "BT /F1 24 Tf 72 770 Td (Halaman " + number(i + 1) + ") Tj ET");
        // Without a length, a reader finds the stream's end only by reading all of it.
        QByteArray &out = writer.begin(page + 2);
        out += "<< >>\nstream\n";
        out.append(padding, 'x');
        out += "\nendstream";
    }
    return writer.finish(kCatalog, PdfWriter::Xref::Shifted);
}

} // namespace kovalin::test
