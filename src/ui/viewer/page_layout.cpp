/*
 * Turns page sizes in points into rows of pixels, finds where a page lies or which page a height
 * falls on, and works out the zooms that fit a viewport. Sizes are grouped into runs, the
 * constructor turns those into runs of identical rows, and position lookups search the runs and
 * divide by the row step, so their cost follows the number of runs and not of pages. The zoom
 * functions keep no state and use the layout's own margins and gap, so the two must change
 * together.
 */
#include "ui/viewer/page_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kovalin {

PageSizes::PageSizes(const QList<QSizeF> &sizes)
{
    for (const QSizeF &size : sizes)
        append(size);
}

void PageSizes::append(QSizeF size, int count)
{
    if (count <= 0)
        return;
    // Equal neighbours share a run: three pages and then two of the same size make one run of
    // five. m_count is still the index of the first page added here, so it grows last.
    if (!m_runs.isEmpty() && m_runs.last().size == size)
        m_runs.last().count += count;
    else
        m_runs.append({m_count, count, size});
    m_count += count;
}

QSizeF PageSizes::at(int page) const
{
    // The first run that starts after the page follows the one holding it: with runs at 0 and 4,
    // page 3 finds the run at 4 and steps back to 0. A page below 0 has no run before it and gets
    // an empty size.
    const auto after = std::upper_bound(m_runs.cbegin(), m_runs.cend(), page,
                                        [](int page, const Run &run) { return page < run.first; });
    return after == m_runs.cbegin() ? QSizeF() : std::prev(after)->size;
}

namespace {

// Beyond any bounded zoom; kept from int overflow should the bound be bypassed.
QSize pixelsOf(const QSizeF &points, double scale)
{
    const QSizeF size = points * scale;
    return size.width() < INT_MAX / 4 && size.height() < INT_MAX / 4 ? size.toSize() : QSize();
}

} // namespace

PageLayout::PageLayout(const PageSizes &points, double scale, PageArrangement arrangement)
{
    qint64 y = kMargin;
    m_count = points.count();
    if (arrangement == PageArrangement::Column || m_count < 2) {
        for (const PageSizes::Run &run : points.runs())
            addRows(run.first, run.count, 1, pixelsOf(run.size, scale), QSize(), y);
    } else {
        // The cover alone, then pairs: within a run of one size the pairs are rows of one kind;
        // a pair across two runs is a row of its own.
        addRows(0, 1, 1, pixelsOf(points.at(0), scale), QSize(), y);
        int page = 1;
        const QList<PageSizes::Run> &runs = points.runs();
        auto in = runs.cbegin();
        while (page + 1 < m_count) {
            // The runs cover the pages without gaps, so the one holding this page is found before
            // the list ends.
            while (in->first + in->count <= page)
                ++in;
            // Pages left in the run, halved. With runs of 4 and 3 pages, page 1 gives (0 + 4 - 1)
            // / 2 = 1 pair; page 3 gives 0 and is paired with page 4 of the next run; page 5 gives
            // (4 + 3 - 5) / 2 = 1.
            const int pairs = (in->first + in->count - page) / 2;
            if (pairs > 0) {
                const QSize size = pixelsOf(in->size, scale);
                addRows(page, pairs, 2, size, size, y);
                page += 2 * pairs;
            } else {
                addRows(page, 1, 2, pixelsOf(points.at(page), scale), pixelsOf(points.at(page + 1), scale), y);
                page += 2;
            }
        }
        // An even number of pages leaves the last without a partner, since the cover took a row by
        // itself.
        if (page < m_count)
            addRows(page, 1, 1, pixelsOf(points.at(page), scale), QSize(), y);
    }
    qint64 widest = 0;
    for (const Run &run : std::as_const(m_runs))
        widest = std::max(widest, run.rowWidth());
    // The gap added below the last row gives way to the bottom margin: a single page 100 high
    // gives 6 + 104 - 4 + 6 = 112.
    m_height = m_count > 0 ? y - kSpacing + kMargin : 0;
    m_width = m_count > 0 ? widest + 2 * kMargin : 0;
}

void PageLayout::addRows(int first, int count, int pagesPerRow, QSize size, QSize second, qint64 &y)
{
    m_runs.append({first, count, pagesPerRow, size, second, y});
    y += qint64(count) * m_runs.last().step();
}

const PageLayout::Run &PageLayout::run(int page) const
{
    // The page must lie in 0..count() - 1; with no run before it, stepping back would leave the
    // list.
    const auto after = std::upper_bound(m_runs.cbegin(), m_runs.cend(), page,
                                        [](int page, const Run &run) { return page < run.first; });
    return *std::prev(after);
}

QSize PageLayout::size(int page) const
{
    const Run &in = run(page);
    return (page - in.first) % in.pagesPerRow == 0 ? in.size : in.second;
}

qint64 PageLayout::top(int page) const
{
    const Run &in = run(page);
    return in.top + (page - in.first) / in.pagesPerRow * in.step();
}

qint64 PageLayout::left(int page, int viewportWidth) const
{
    const Run &in = run(page);
    // In a viewport narrower than the column the widest row starts right at the margin; in a wider
    // one the row is centred in the viewport, so a row of 200 in 800 starts at 300.
    const qint64 rowLeft = (std::max<qint64>(m_width, viewportWidth) - in.rowWidth()) / 2;
    return (page - in.first) % in.pagesPerRow == 0 ? rowLeft : rowLeft + in.size.width() + kSpacing;
}

std::pair<int, int> PageLayout::row(int page) const
{
    const Run &in = run(page);
    // With pairs starting at page 1, page 4 is (4 - 1) % 2 = 1 past the first page of its row,
    // which gives {3, 4}.
    const int first = page - (page - in.first) % in.pagesPerRow;
    return {first, first + in.pagesPerRow - 1};
}

int PageLayout::pageAtHeight(qint64 y) const
{
    if (m_runs.isEmpty())
        return 0;
    const auto after =
        std::upper_bound(m_runs.cbegin(), m_runs.cend(), y, [](qint64 y, const Run &run) { return y < run.top; });
    if (after == m_runs.cbegin())
        return 0;
    const Run &in = *std::prev(after);
    // Heights past the end are held to the last row. For pairs from page 1 at top 110 with a step
    // of 104, y = 215 falls in row 1, which starts with page 3.
    return in.first + int(std::min<qint64>((y - in.top) / in.step(), in.count - 1)) * in.pagesPerRow;
}

int PageLayout::pageCoveringMost(qint64 top, qint64 bottom) const
{
    int best = pageAtHeight(top);
    qint64 bestCover = -1;
    for (int page = best; page < count() && this->top(page) < bottom; ++page) {
        const qint64 pageTop = this->top(page);
        const qint64 cover = std::min(bottom, pageTop + size(page).height()) - std::max(top, pageTop);
        // Equal covers keep the earlier page, such as the left one of a spread.
        if (cover > bestCover) {
            best = page;
            bestCover = cover;
        }
    }
    return best;
}

QSizeF usablePageSize(const QSizeF &points)
{
    // Comparisons with NaN are false, which rules it out along with zero and negative sides;
    // infinity needs the isfinite() tests.
    const bool usable =
        points.width() > 0 && points.height() > 0 && std::isfinite(points.width()) && std::isfinite(points.height());
    return usable ? points : QSizeF();
}

std::optional<double> fitWidthZoom(const PageSizes &points, double perPoint, QSize viewport,
                                   PageArrangement arrangement)
{
    double widest = 0;
    for (const PageSizes::Run &run : points.runs())
        widest = std::max(widest, run.size.width() * perPoint);
    if (!(widest > 0))
        return std::nullopt;
    // A spread is two pages and the gap between them; the widest spread is taken as two of the
    // widest pages.
    if (arrangement == PageArrangement::Spreads && points.count() > 1)
        return (viewport.width() - 2.0 * PageLayout::kMargin - PageLayout::kSpacing) / (2 * widest);
    // The margins do not scale with the zoom, so they come off before dividing: a page 612 pixels
    // wide in a viewport of 624 gives 1.
    return (viewport.width() - 2.0 * PageLayout::kMargin) / widest;
}

std::optional<double> fitPageZoom(const QSizeF &page, double perPoint, QSize viewport)
{
    const QSizeF shown = page * perPoint;
    if (shown.isEmpty())
        return std::nullopt;
    const double width = viewport.width() - 2.0 * PageLayout::kMargin;
    const double height = viewport.height() - 2.0 * PageLayout::kMargin;
    // The tighter side decides: a page of 400 x 600 in a viewport of 812 x 612 could take 2 in
    // width but only 1 in height.
    return std::min(width / shown.width(), height / shown.height());
}

std::optional<double> fitSpreadZoom(const QSizeF &left, const QSizeF &right, double perPoint, QSize viewport)
{
    const QSizeF first = left * perPoint;
    const QSizeF second = right * perPoint;
    if (first.isEmpty() || second.isEmpty())
        return std::nullopt;
    const double width = viewport.width() - 2.0 * PageLayout::kMargin - PageLayout::kSpacing;
    const double height = viewport.height() - 2.0 * PageLayout::kMargin;
    return std::min(width / (first.width() + second.width()), height / std::max(first.height(), second.height()));
}

std::pair<int, int> spreadOf(int page, int pageCount)
{
    if (page <= 0 || pageCount <= 1)
        return {page, page};
    // Left pages have odd indices: 3 and 4 both give {3, 4}, while in a book of 4 pages, page 3
    // gives {3, 3}.
    const int first = page % 2 == 1 ? page : page - 1;
    return {first, std::min(first + 1, pageCount - 1)};
}

double maxZoom(const PageSizes &points, double perPoint, double devicePixelRatio)
{
    // A page is laid out as points x perPoint x zoom, rounded, and rendered at that size x the
    // device pixel ratio, rounded again: each side is counted one pixel longer to stay within the
    // bound whatever the rounding.
    const double pixels = PageLayout::kMaxPagePixels / (devicePixelRatio * devicePixelRatio);
    double zoom = PageLayout::kMaxZoom;
    double columnHeight = 0;
    for (const PageSizes::Run &run : points.runs()) {
        const double width = run.size.width() * perPoint;
        const double height = run.size.height() * perPoint;
        if (!(width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height)))
            continue;
        columnHeight += height * run.count;
        // The largest zoom z with (width z + 1)(height z + 1) <= pixels.
        const double a = width * height;
        const double b = width + height;
        const double c = 1 - pixels;
        // The positive root of a z^2 + b z + c = 0. As long as the bound exceeds one pixel, c is
        // negative, which makes the root real and positive.
        zoom = std::min(zoom, (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a));
    }
    // The sum is the height of the pages stacked at zoom 1: a million pages 1000 pixels high hold
    // the zoom to about 1.07.
    if (columnHeight > 0)
        zoom = std::min(zoom, PageLayout::kMaxColumnHeight / columnHeight);
    return zoom;
}

double boundedZoom(double wanted, double most)
{
    // std::clamp needs a low end no higher than the high end: with most at 0.1 the range is [0.1,
    // 0.1], not [0.25, 0.1].
    return std::clamp(wanted, std::min(PageLayout::kMinZoom, most), most);
}

} // namespace kovalin
