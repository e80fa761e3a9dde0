#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kovalin::test {

// One page of a PDF written by hand. Lines of Latin-1 text in Helvetica, 24 points, one below
// another from the top-left; `filled` paints the whole page black; `padding` bytes of a
// stream the page never shows make the book as large as wanted.
struct PdfPage {
    QByteArray mediaBox = "0 0 595 842";
    QStringList lines;
    bool filled = false;
    qsizetype padding = 0;
};

// An entry of the book's outline, pointing at the top of a page (0-based).
struct PdfOutlineEntry {
    QString title;
    int page = 0;
};

// `link`, when given, is a web address every page links to as a whole, as a book's link to a
// site does.
QByteArray pdf(const QList<PdfPage> &pages, const QList<PdfOutlineEntry> &outline = {}, const QByteArray &link = {});
// One black page per media box.
QByteArray pdfWithPages(const QList<QByteArray> &mediaBoxes);

} // namespace kovalin::test
