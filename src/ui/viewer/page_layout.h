#pragma once

#include <QList>
#include <QSize>
#include <QSizeF>
#include <QtGlobal>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

namespace kovalin {

// The sizes of a book's pages in points, as runs of equal sizes: a book of a million pages of one
// size is one run, not a million entries to allocate and walk whenever it is laid out.
class PageSizes {
public:
    struct Run {
        int first = 0;
        int count = 0;
        QSizeF size;
        bool operator==(const Run &) const = default;
    };

    PageSizes() = default;
    // One size a page, in order; for tables of pages.
    PageSizes(const QList<QSizeF> &sizes);
    PageSizes(std::initializer_list<QSizeF> sizes) : PageSizes(QList<QSizeF>(sizes)) {}
    // Adds `count` pages of that size after the last.
    void append(QSizeF size, int count = 1);
    int count() const { return m_count; }
    QSizeF at(int page) const;
    const QList<Run> &runs() const { return m_runs; }
    bool operator==(const PageSizes &) const = default;

private:
    QList<Run> m_runs;
    int m_count = 0;
};

// How the pages are set out: one below another, or side by side in pairs as a printed book's
// spreads, the cover alone (page 1, then 2–3, 4–5…).
enum class PageArrangement { Column, Spreads };

// The pages of a book in rows one below another, in pixels: a page to a row, or a spread to a
// row; where each page is, and which page a height of the column falls on. Sizes of pages come
// in PDF points; a zoom of 1 shows a page at its size in points at the screen's logical DPI
// (perPoint pixels a point).
class PageLayout {
public:
    // Around the column and between its pages, in pixels.
    static constexpr int kMargin = 6;
    static constexpr int kSpacing = 4;
    // The zoom range of an ordinary page; see maxZoom() for the bound of huge ones.
    static constexpr double kMinZoom = 0.25;
    static constexpr double kMaxZoom = 3.0;
    // The most device pixels one page's image may have (64 million, 256 MB as ARGB).
    static constexpr double kMaxPagePixels = 64.0 * 1024 * 1024;
    // Pages are laid out in int pixels, one below another: the whole column stays far from
    // overflowing.
    static constexpr double kMaxColumnHeight = 1 << 30;

    PageLayout() = default;
    // The pages at `scale` pixels a point.
    PageLayout(const PageSizes &points, double scale, PageArrangement arrangement = PageArrangement::Column);

    int count() const { return m_count; }
    // Empty for a page of no size.
    QSize size(int page) const;
    qint64 top(int page) const;
    // The column's size with its margins; 0 without pages.
    qint64 width() const { return m_width; }
    qint64 height() const { return m_height; }
    // The page's left edge in a column shown centred in a viewport that wide: a row's pages side
    // by side, the row centred.
    qint64 left(int page, int viewportWidth) const;
    // The first and last page of the page's row (the same page in a column).
    std::pair<int, int> row(int page) const;
    // The first page of the row whose slot (the row and the gap below it) holds that height of
    // the column: the first row above its top, the last below the column's end; 0 without pages.
    int pageAtHeight(qint64 y) const;
    // The page that covers most of the column between top and bottom; the page at top when none
    // reaches below it.
    int pageCoveringMost(qint64 top, qint64 bottom) const;

private:
    // Rows of the same pages, each below the one before: one page a row, or pairs of the same two
    // sizes.
    struct Run {
        int first = 0; // its first page
        int count = 0; // of rows
        int pagesPerRow = 1;
        QSize size;     // of a row's first page
        QSize second;   // of a pair's second page
        qint64 top = 0; // of its first row
        qint64 height() const { return std::max(size.height(), second.height()); }
        qint64 rowWidth() const { return pagesPerRow == 1 ? size.width() : size.width() + kSpacing + second.width(); }
        qint64 step() const { return height() + kSpacing; }
        int pages() const { return count * pagesPerRow; }
    };
    const Run &run(int page) const;
    void addRows(int first, int count, int pagesPerRow, QSize size, QSize second, qint64 &y);

    QList<Run> m_runs;
    int m_count = 0;
    qint64 m_width = 0;
    qint64 m_height = 0;
};

// A page's size as QtPdf gives it, or an empty size when it has none usable: such a page takes
// no room rather than an absurd one.
QSizeF usablePageSize(const QSizeF &points);

// The zoom at which the widest page (or spread) fills a viewport's width inside the margins;
// none when no page has a width.
std::optional<double> fitWidthZoom(const PageSizes &points, double perPoint, QSize viewport,
                                   PageArrangement arrangement = PageArrangement::Column);
// The zoom at which the whole page fits a viewport inside the margins; none for a page of no size.
std::optional<double> fitPageZoom(const QSizeF &page, double perPoint, QSize viewport);
// The same for a spread of two pages side by side.
std::optional<double> fitSpreadZoom(const QSizeF &left, const QSizeF &right, double perPoint, QSize viewport);
// The pages (0-based) of the spread that holds the page: page 0 alone, then 1–2, 3–4…, the last
// alone when the book ends on a left page.
std::pair<int, int> spreadOf(int page, int pageCount);
// The highest zoom, at most kMaxZoom, at which every page's image stays within kMaxPagePixels on
// a screen of that device pixel ratio (below 1 for a book of huge pages) and the column within
// kMaxColumnHeight.
double maxZoom(const PageSizes &points, double perPoint, double devicePixelRatio);
// The zoom wanted held to [min(kMinZoom, most), most].
double boundedZoom(double wanted, double most);

} // namespace kovalin
