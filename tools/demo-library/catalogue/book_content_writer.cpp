/*
 * Produces the files behind each catalogue entry: a painted multi-page PDF or a padded PDF of a
 * chosen size, and a JPEG cover. The public write method sets the paths, looks at what is already
 * on disk and calls a writer only for what is absent, empty or of the wrong size. Each writer
 * fills a temporary file and puts it in place at the end, so an interrupted run does not leave a
 * partial file under the final name. Failures surface as exceptions.
 */
#include "catalogue/book_content_writer.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace kovalin::demo {

namespace {

[[noreturn]] void fail(const QString &what, const QString &path)
{
    throw std::runtime_error(QStringLiteral("%1 %2").arg(what, QDir::toNativeSeparators(path)).toStdString());
}

QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

// A stable colour per book, so that covers tell books apart at a glance.
QColor coverColour(const Book &book)
{
    int hue = 0;
    // Taking the remainder at each step keeps the value within the 0 to 359 that fromHsv expects
    // and stops the int from overflowing: for "BK" it is 66, then 66 * 31 + 75 = 2121, which
    // leaves 321.
    for (const char c : book.contentCode)
        hue = (hue * 31 + static_cast<unsigned char>(c)) % 360;
    return QColor::fromHsv(hue, 150, 150);
}

QString pageText(const Book &book, int page)
{
    // The page number goes in first; the five texts then fill %2 to %6 in one call, so a percent
    // sign and digit inside a title or synopsis is not taken for a placeholder.
    return QStringLiteral(
               "This is page %1 of \u201c%2\u201d, a book that kovalin-demo-library generated so that Kovalin Edu "
               "has something to open. %3 Its subject is %4, its author %5 and its publisher %6. "
               "The words carry no meaning beyond showing that the right pages of the right book arrived "
               "whole, that they render, and that the reader can move from one page to the next.")
        .arg(page)
        .arg(qs(book.title), qs(book.synopsis), qs(book.subCategory), qs(book.author), qs(book.publisher));
}

// Text for a PDF string literal: backslashes and parentheses escaped, anything outside ASCII dropped.
std::string pdfLiteral(const std::string &text)
{
    std::string literal;
    for (const char c : text) {
        // Unescaped, a lone parenthesis would end the string early or leave it open. "Tides (2)"
        // becomes "Tides \(2\)".
        if (c == '\\' || c == '(' || c == ')')
            literal += '\\';
        // The escaped characters lie in this range as well, so an added backslash is followed by
        // its character. A multi-byte UTF-8 letter loses all its bytes.
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f)
            literal += c;
    }
    return literal;
}

} // namespace

BookContentWriter::BookContentWriter(QString folder) : m_folder(std::move(folder))
{
    // mkpath also succeeds when the folder already exists, so a folder from an earlier run can be
    // used again.
    if (!QDir().mkpath(m_folder))
        fail(QStringLiteral("cannot make the folder"), m_folder);
}

void BookContentWriter::write(Book &book) const
{
    // Content codes are plain letters, digits and dashes, so they are safe as file names.
    const QString base = QDir(m_folder).filePath(qs(book.contentCode));
    // Both names derive from the content code alone, so two books with the same code would share
    // their files.
    book.pdfFile = base + QStringLiteral(".pdf");
    book.coverFile = base + QStringLiteral(".jpg");
    const QFileInfo pdf(book.pdfFile);
    if (book.syntheticSize > 0) {
        // The file is measured against the layout's total, not the requested size: when the
        // request is smaller than the fixed parts, the total is larger than the request, and
        // comparing with the request would rewrite the file on every run.
        if (!pdf.exists() || std::uint64_t(pdf.size()) != syntheticLayout(book, book.syntheticSize).total())
            writeSyntheticPdf(book, book.pdfFile);
    } else if (!pdf.exists() || pdf.size() == 0) {
        writePdf(book, book.pdfFile);
    }
    const QFileInfo cover(book.coverFile);
    if (!cover.exists() || cover.size() == 0)
        writeCover(book, book.coverFile);
}

void BookContentWriter::writePdf(const Book &book, const QString &path) const
{
    // QSaveFile writes to a temporary file and replaces the target on commit(). If an exception
    // leaves this method earlier, the temporary file is discarded and the target stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write"), path);
    {
        // The inner block destroys the painter and then the writer, both of which use `file`,
        // before the commit below.
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A5));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        // This has to come before width() and height() are read, as both are counted in units of
        // this resolution. At 96 per inch, A5 less the 15 mm margins is roughly 446 by 680 units,
        // and the fixed offsets below assume that scale.
        writer.setResolution(96);
        writer.setTitle(qs(book.title));
        writer.setCreator(QStringLiteral("kovalin-demo-library"));
        QPainter painter(&writer);
        if (!painter.isActive())
            fail(QStringLiteral("cannot paint the PDF"), path);
        const int width = writer.width();
        const int height = writer.height();
        QFont heading = painter.font();
        heading.setPointSize(18);
        heading.setBold(true);
        QFont small = painter.font();
        small.setPointSize(9);
        QFont body = painter.font();
        body.setPointSize(11);
        for (int page = 1; page <= book.pages; ++page) {
            // The writer starts with one page open, so a new one is requested only between pages;
            // otherwise the PDF would begin with a blank page.
            if (page > 1)
                writer.newPage();
            int y = 0;
            if (page == 1) {
                painter.setFont(heading);
                // The title is measured before it is drawn, because a long one wraps and the lines
                // below have to start under its real height.
                const QRect title =
                    painter.boundingRect(QRect(0, 0, width, height / 3), Qt::TextWordWrap, qs(book.title));
                painter.drawText(QRect(0, 0, width, title.height()), Qt::TextWordWrap, qs(book.title));
                y = title.height() + 12;
                painter.setFont(body);
                painter.drawText(
                    QRect(0, y, width, 60), Qt::TextWordWrap,
                    QStringLiteral("by %1\n%2, %3").arg(qs(book.author), qs(book.publisher)).arg(book.year));
                y += 72;
            } else {
                painter.setFont(small);
                painter.drawText(QRect(0, 0, width, 20), Qt::AlignLeft,
                                 qs(book.title) + QStringLiteral(" \u2014 ") + qs(book.author));
                y = 36;
            }
            painter.setFont(heading);
            painter.drawText(QRect(0, y, width, 40), Qt::AlignLeft, QStringLiteral("Page %1").arg(page));
            y += 52;
            painter.setFont(body);
            painter.drawText(QRect(0, y, width, height - y - 30), Qt::TextWordWrap, pageText(book, page));
            painter.setFont(small);
            painter.drawText(QRect(0, height - 20, width, 20), Qt::AlignHCenter,
                             QStringLiteral("%1 \u00b7 %2 / %3").arg(qs(book.contentCode)).arg(page).arg(book.pages));
        }
        if (!painter.end())
            fail(QStringLiteral("cannot finish the PDF"), path);
    }
    if (!file.commit())
        fail(QStringLiteral("cannot write"), path);
}

// The synthetic book is a complete one-page PDF whose sixth object is a stream that no page
// uses; that stream holds the random padding, so readers open the file and the size is exact.
BookContentWriter::SyntheticLayout BookContentWriter::syntheticLayout(const Book &book, std::uint64_t size)
{
    // Each Td moves relative to the start of the previous line, so the four lines sit at heights
    // 540, 512, 472 and 452 on a page 595 high. Title, author and code pass through pdfLiteral
    // because they stand inside parentheses.
    const std::string text = "BT /F1 20 Tf 40 540 Td (" + pdfLiteral(book.title) + ") Tj 0 -28 Td /F1 12 Tf (by "
                             + pdfLiteral(book.author) + ") Tj 0 -40 Td (Page 1) Tj 0 -20 Td ("
                             + pdfLiteral(book.contentCode) + ": one readable page followed by random data.) Tj ET";
    // An object's number is its position here plus one, and references such as "3 0 R" rely on
    // that, so reordering or inserting entries means renumbering them.
    const std::vector<std::string> fixedObjects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 595] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R "
        ">>",
        "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    // Builds both fixed parts for one padding length. The padding itself is not held in memory,
    // but its length counts in the stream's /Length and in the position of the cross-reference
    // table.
    const auto build = [&](std::uint64_t padding) {
        SyntheticLayout layout;
        layout.paddingSize = padding;
        // The comment line with four bytes above 127 is the PDF convention for marking a file as
        // binary.
        layout.head = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        std::vector<std::uint64_t> offsets;
        for (std::size_t i = 0; i < fixedObjects.size(); ++i) {
            offsets.push_back(layout.head.size());
            layout.head += std::to_string(i + 1) + " 0 obj\n" + fixedObjects[i] + "\nendobj\n";
        }
        offsets.push_back(layout.head.size());
        layout.head += "6 0 obj\n<< /Length " + std::to_string(padding) + " >>\nstream\n";
        layout.tail = "\nendstream\nendobj\n";
        // This is the position of the word "xref", so it has to be taken before the table is
        // appended to the tail.
        const std::uint64_t xref = layout.head.size() + padding + layout.tail.size();
        layout.tail += "xref\n0 7\n0000000000 65535 f \n";
        for (const std::uint64_t offset : offsets) {
            char entry[24];
            // PDF requires entries of exactly 20 bytes, as readers compute an entry's place from
            // its number; the space before the newline makes up the length.
            std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(offset));
            layout.tail += entry;
        }
        layout.tail += "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return layout;
    };
    // The fixed parts grow by a digit or two with the padding, so settle the padding in a few rounds.
    SyntheticLayout layout = build(0);
    // For a size of 1000000, the first build writes /Length as the single digit 0, and the next
    // needs six digits, so its total overshoots; the round after that subtracts the grown parts. A
    // size below the fixed parts ends with no padding and a total above the request.
    for (int round = 0; round < 4 && layout.total() != size; ++round) {
        const std::uint64_t fixed = layout.head.size() + layout.tail.size();
        layout = build(size > fixed ? size - fixed : 0);
    }
    return layout;
}

void BookContentWriter::writeSyntheticPdf(const Book &book, const QString &path) const
{
    const SyntheticLayout layout = syntheticLayout(book, book.syntheticSize);
    // Written beside the target and renamed at the end, so a run stopped halfway leaves no
    // file that a later run would take for complete.
    const QString partial = path + QStringLiteral(".part");
    QFile file(partial);
    // Without Qt's buffer, a failed write shows in the return value of write(), whereas close()
    // returns nothing that could be checked. The chunks are large enough not to need buffering.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        fail(QStringLiteral("cannot write"), partial);
    if (file.write(layout.head.data(), qint64(layout.head.size())) != qint64(layout.head.size()))
        fail(QStringLiteral("cannot write"), partial);
    // Memory use stays at one chunk of 4 MiB however large the book is, and `n` fits the int that
    // RAND_bytes takes.
    std::vector<unsigned char> chunk(std::size_t(4) << 20);
    for (std::uint64_t left = layout.paddingSize; left > 0;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(left, chunk.size()));
        if (RAND_bytes(chunk.data(), int(n)) != 1)
            throw std::runtime_error("no random bytes from OpenSSL");
        if (file.write(reinterpret_cast<const char *>(chunk.data()), qint64(n)) != qint64(n))
            fail(QStringLiteral("cannot write"), partial);
        left -= n;
    }
    if (file.write(layout.tail.data(), qint64(layout.tail.size())) != qint64(layout.tail.size()))
        fail(QStringLiteral("cannot write"), partial);
    file.close();
    // QFile::rename refuses to overwrite, so a file of the wrong size has to be removed first.
    QFile::remove(path);
    if (!QFile::rename(partial, path))
        fail(QStringLiteral("cannot rename"), partial);
}

void BookContentWriter::writeCover(const Book &book, const QString &path) const
{
    const QColor colour = coverColour(book);
    QImage image(300, 450, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.fillRect(QRect(0, 310, 300, 140), colour.darker(160));
    painter.setPen(QPen(colour.lighter(150), 3));
    painter.drawRect(QRect(12, 12, 276, 426));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(30);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(28, 40, 244, 250), Qt::AlignCenter | Qt::TextWordWrap, qs(book.title));
    font.setPixelSize(18);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(28, 325, 244, 50), Qt::AlignCenter | Qt::TextWordWrap, qs(book.author));
    font.setPixelSize(13);
    painter.setFont(font);
    painter.drawText(QRect(28, 390, 244, 30), Qt::AlignCenter, qs(book.contentCode));
    // Painting has to be finished before the image is encoded.
    painter.end();

    QSaveFile file(path);
    // The order counts: commit() runs only after the whole JPEG was encoded, so a failed save does
    // not replace the target.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "JPEG", 85) || !file.commit())
        fail(QStringLiteral("cannot write the cover"), path);
}

} // namespace kovalin::demo
