#include "ui/viewer/page_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kovalin {

PageLayout::PageLayout(const QList<QSizeF> &points, double scale)
{
    m_sizes.resize(points.size());
    m_tops.resize(points.size());
    qint64 y = kMargin;
    qint64 widest = 0;
    for (int page = 0; page < count(); ++page) {
        const QSizeF size = points[page] * scale;
        // Beyond any bounded zoom; kept from int overflow should the bound be bypassed.
        m_sizes[page] = size.width() < INT_MAX / 4 && size.height() < INT_MAX / 4 ? size.toSize() : QSize();
        m_tops[page] = y;
        y += m_sizes[page].height() + kSpacing;
        widest = std::max<qint64>(widest, m_sizes[page].width());
    }
    m_height = count() > 0 ? y - kSpacing + kMargin : 0;
    m_width = count() > 0 ? widest + 2 * kMargin : 0;
}

qint64 PageLayout::left(int page, int viewportWidth) const
{
    return (std::max<qint64>(m_width, viewportWidth) - m_sizes[page].width()) / 2;
}

int PageLayout::pageAtHeight(qint64 y) const
{
    if (m_tops.isEmpty())
        return 0;
    const auto after = std::upper_bound(m_tops.cbegin(), m_tops.cend(), y);
    return int(std::max<qsizetype>(0, after - m_tops.cbegin() - 1));
}

int PageLayout::pageCoveringMost(qint64 top, qint64 bottom) const
{
    int best = pageAtHeight(top);
    qint64 bestCover = -1;
    for (int page = best; page < count() && m_tops[page] < bottom; ++page) {
        const qint64 cover = std::min(bottom, m_tops[page] + m_sizes[page].height()) - std::max(top, m_tops[page]);
        if (cover > bestCover) {
            best = page;
            bestCover = cover;
        }
    }
    return best;
}

QSizeF usablePageSize(const QSizeF &points)
{
    const bool usable =
        points.width() > 0 && points.height() > 0 && std::isfinite(points.width()) && std::isfinite(points.height());
    return usable ? points : QSizeF();
}

std::optional<double> fitWidthZoom(const QList<QSizeF> &points, double perPoint, QSize viewport)
{
    double widest = 0;
    for (const QSizeF &size : points)
        widest = std::max(widest, size.width() * perPoint);
    if (!(widest > 0))
        return std::nullopt;
    return (viewport.width() - 2.0 * PageLayout::kMargin) / widest;
}

std::optional<double> fitPageZoom(const QSizeF &page, double perPoint, QSize viewport)
{
    const QSizeF shown = page * perPoint;
    if (shown.isEmpty())
        return std::nullopt;
    const double width = viewport.width() - 2.0 * PageLayout::kMargin;
    const double height = viewport.height() - 2.0 * PageLayout::kMargin;
    return std::min(width / shown.width(), height / shown.height());
}

double maxZoom(const QList<QSizeF> &points, double perPoint, double devicePixelRatio)
{
    // A page is laid out as points x perPoint x zoom, rounded, and rendered at that size x the
    // device pixel ratio, rounded again: each side is counted one pixel longer to stay within the
    // bound whatever the rounding.
    const double pixels = PageLayout::kMaxPagePixels / (devicePixelRatio * devicePixelRatio);
    double zoom = PageLayout::kMaxZoom;
    double columnHeight = 0;
    for (const QSizeF &page : points) {
        const double width = page.width() * perPoint;
        const double height = page.height() * perPoint;
        if (!(width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height)))
            continue;
        columnHeight += height;
        // The largest zoom z with (width z + 1)(height z + 1) <= pixels.
        const double a = width * height;
        const double b = width + height;
        const double c = 1 - pixels;
        zoom = std::min(zoom, (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a));
    }
    if (columnHeight > 0)
        zoom = std::min(zoom, PageLayout::kMaxColumnHeight / columnHeight);
    return zoom;
}

double boundedZoom(double wanted, double most)
{
    return std::clamp(wanted, std::min(PageLayout::kMinZoom, most), most);
}

} // namespace kovalin
