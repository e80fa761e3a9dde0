#pragma once

#include <QList>
#include <QSize>
#include <QSizeF>
#include <QtGlobal>

#include <initializer_list>
#include <optional>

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

// The pages of a book one below another in a column, in pixels: where each page is, and which
// page a height of the column falls on. Sizes of pages come in PDF points; a zoom of 1 shows a
// page at its size in points at the screen's logical DPI (perPoint pixels a point).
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
    PageLayout(const PageSizes &points, double scale);

    int count() const { return m_count; }
    // Empty for a page of no size.
    QSize size(int page) const { return run(page).size; }
    qint64 top(int page) const;
    // The column's size with its margins; 0 without pages.
    qint64 width() const { return m_width; }
    qint64 height() const { return m_height; }
    // The page's left edge in a column shown centred in a viewport that wide.
    qint64 left(int page, int viewportWidth) const;
    // The page whose slot (the page and the gap below it) holds that height of the column: the
    // first page above its top, the last below the column's end; 0 without pages.
    int pageAtHeight(qint64 y) const;
    // The page that covers most of the column between top and bottom; the page at top when none
    // reaches below it.
    int pageCoveringMost(qint64 top, qint64 bottom) const;

private:
    // Pages of one size, each below the one before.
    struct Run {
        int first = 0;
        int count = 0;
        QSize size;
        qint64 top = 0; // of its first page
        qint64 step() const { return size.height() + kSpacing; }
    };
    const Run &run(int page) const;

    QList<Run> m_runs;
    int m_count = 0;
    qint64 m_width = 0;
    qint64 m_height = 0;
};

// A page's size as QtPdf gives it, or an empty size when it has none usable: such a page takes
// no room rather than an absurd one.
QSizeF usablePageSize(const QSizeF &points);

// The zoom at which the widest page fills a viewport's width inside the margins; none when no
// page has a width.
std::optional<double> fitWidthZoom(const PageSizes &points, double perPoint, QSize viewport);
// The zoom at which the whole page fits a viewport inside the margins; none for a page of no size.
std::optional<double> fitPageZoom(const QSizeF &page, double perPoint, QSize viewport);
// The highest zoom, at most kMaxZoom, at which every page's image stays within kMaxPagePixels on
// a screen of that device pixel ratio (below 1 for a book of huge pages) and the column within
// kMaxColumnHeight.
double maxZoom(const PageSizes &points, double perPoint, double devicePixelRatio);
// The zoom wanted held to [min(kMinZoom, most), most].
double boundedZoom(double wanted, double most);

} // namespace kovalin
