// The page view's arithmetic without a widget: where pages sit in the column, which page a
// height falls on, the zoom that fits a viewport, and the zoom bound that the pixel cap gives.
#include "ui/viewer/page_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

using namespace kovalin;

namespace {

constexpr int kMargin = PageLayout::kMargin;
constexpr int kSpacing = PageLayout::kSpacing;
// A4 in points, and the pixels a point at 96 DPI.
const QSizeF kA4(595, 842);
constexpr double kPerPoint96 = 96.0 / 72.0;

// Two tall pages and a small one at a scale of 1: tops at 6, 210 and 414, the column 112 x 520.
PageLayout threePages()
{
    return PageLayout({QSizeF(100, 200), QSizeF(100, 200), QSizeF(50, 100)}, 1.0);
}

} // namespace

TEST(PageLayout, pagesArePlacedOneBelowAnotherInsideTheMargins)
{
    const PageLayout layout({QSizeF(100, 200), QSizeF(50, 100), QSizeF(100, 50)}, 2.0);
    ASSERT_EQ(layout.count(), 3);
    const QSize sizes[] = {{200, 400}, {100, 200}, {200, 100}};
    const qint64 tops[] = {kMargin, kMargin + 400 + kSpacing, kMargin + 600 + 2 * kSpacing};
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(layout.size(page), sizes[page]);
        EXPECT_EQ(layout.top(page), tops[page]);
    }
    EXPECT_EQ(layout.height(), tops[2] + 100 + kMargin);
    EXPECT_EQ(layout.width(), 200 + 2 * kMargin);
    // Narrower pages are centred in the column, and the column in a wider viewport.
    EXPECT_EQ(layout.left(0, 100), kMargin);
    EXPECT_EQ(layout.left(1, 100), kMargin + 50);
    EXPECT_EQ(layout.left(0, 412), 106);

    const PageLayout empty({}, 1.0);
    EXPECT_EQ(empty.width(), 0);
    EXPECT_EQ(empty.height(), 0);
    EXPECT_EQ(empty.pageAtHeight(100), 0);
    // A size beyond int pixels takes no room rather than overflowing.
    EXPECT_TRUE(PageLayout({QSizeF(1e9, 1e9)}, 1.0).size(0).isEmpty());
}

TEST(PageLayout, theHeightOfTheColumnFallsOnThePageOrTheGapBelowIt)
{
    const PageLayout layout = threePages();
    struct Case {
        qint64 y;
        int expected;
        const char *where;
    };
    const Case cases[] = {
        {-50, 0, "above the column"},
        {0, 0, "in the top margin"},
        {kMargin, 0, "the first page's top edge"},
        {205, 0, "the first page's bottom row"},
        {206, 0, "the gap below the first page"},
        {209, 0, "the gap's last row"},
        {210, 1, "the second page's top edge"},
        {413, 1, "the gap below the second page"},
        {414, 2, "the last page's top edge"},
        {519, 2, "the bottom margin"},
        {1'000'000, 2, "below the column"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(layout.pageAtHeight(c.y), c.expected) << c.y;
    }
}

TEST(PageLayout, thePageCoveringMostOfASpanIsCurrent)
{
    const PageLayout layout = threePages();
    struct Case {
        qint64 top;
        qint64 bottom;
        int expected;
    };
    const Case cases[] = {
        {0, 150, 0},    {150, 300, 1}, // 56 rows of the first page, 90 of the second
        {180, 230, 0},                 // 26 rows against 20
        {207, 208, 0},                 // in a gap: no page reaches into it
        {300, 1000, 1},                // 110 rows against 100
        {420, 1000, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.top) + ".." + std::to_string(c.bottom));
        EXPECT_EQ(layout.pageCoveringMost(c.top, c.bottom), c.expected);
    }
}

TEST(PageLayout, fittingFillsTheViewportInsideTheMargins)
{
    const QSize room(200 + 2 * kMargin, 400 + 2 * kMargin);
    struct Case {
        const char *name;
        QList<QSizeF> pages;
        int page; // the one fitted whole
        double perPoint;
        QSize viewport;
        std::optional<double> width;
        std::optional<double> whole;
    };
    const Case cases[] = {
        {"a page of the room's shape", {QSizeF(100, 200)}, 0, 1.0, room, 2.0, 2.0},
        {"twice the pixels a point", {QSizeF(100, 200)}, 0, 2.0, room, 1.0, 1.0},
        {"a wide viewport: the height decides",
         {QSizeF(100, 200)},
         0,
         1.0,
         QSize(400 + 2 * kMargin, 200 + 2 * kMargin),
         4.0,
         1.0},
        {"a tall viewport: the width decides",
         {QSizeF(100, 200)},
         0,
         1.0,
         QSize(50 + 2 * kMargin, 800 + 2 * kMargin),
         0.5,
         0.5},
        {"the widest page fits the width, the current one the page",
         {QSizeF(100, 200), QSizeF(400, 100)},
         0,
         1.0,
         room,
         0.5,
         2.0},
        {"A4 at 96 DPI in 600 x 400",
         {kA4},
         0,
         kPerPoint96,
         QSize(600, 400),
         588 / (595 * kPerPoint96),
         388 / (842 * kPerPoint96)},
        {"a page of no size", {QSizeF()}, 0, 1.0, room, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> width = fitWidthZoom(c.pages, c.perPoint, c.viewport);
        const std::optional<double> whole = fitPageZoom(c.pages[c.page], c.perPoint, c.viewport);
        ASSERT_EQ(width.has_value(), c.width.has_value());
        ASSERT_EQ(whole.has_value(), c.whole.has_value());
        if (c.width) {
            EXPECT_DOUBLE_EQ(*width, *c.width);
            EXPECT_DOUBLE_EQ(*whole, *c.whole);
        }
    }
    EXPECT_FALSE(fitWidthZoom({}, 1.0, room).has_value());
}

TEST(PageLayout, theZoomIsBoundedByThePixelCapOfTheLargestPage)
{
    const double cap = PageLayout::kMaxPagePixels;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The largest page PDF allows: 200 inches a side.
    const QSizeF huge(14400, 14400);
    QList<QSizeF> longColumn(1000, QSizeF(10, 1'000'000));
    struct Case {
        const char *name;
        QList<QSizeF> pages;
        double ratio;
        double expected;
    };
    const Case cases[] = {
        {"A4 keeps the whole range", {kA4}, 1.0, PageLayout::kMaxZoom},
        {"A4 on a screen of twice the pixels", {kA4}, 2.0, PageLayout::kMaxZoom},
        // (19200 z + 1)^2 <= 8192^2
        {"a huge page", {kA4, huge}, 1.0, (8192 - 1) / (14400 * kPerPoint96)},
        {"a huge page on a screen of twice the pixels", {huge}, 2.0, (4096 - 1) / (14400 * kPerPoint96)},
        {"pages of no usable size are left out",
         {QSizeF(), QSizeF(-1, 5), QSizeF(inf, 10), kA4},
         1.0,
         PageLayout::kMaxZoom},
        {"no pages", {}, 1.0, PageLayout::kMaxZoom},
        {"a column too long for int pixels", longColumn, 1.0, PageLayout::kMaxColumnHeight / 1e9 / kPerPoint96},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double zoom = maxZoom(c.pages, kPerPoint96, c.ratio);
        EXPECT_NEAR(zoom, c.expected, 1e-9);
        // Whatever the rounding, no page's image goes over the cap at that zoom.
        for (const QSizeF &page : c.pages) {
            if (page.isEmpty() || !std::isfinite(page.width()))
                continue;
            const double width = std::ceil(page.width() * kPerPoint96 * zoom) * c.ratio;
            const double height = std::ceil(page.height() * kPerPoint96 * zoom) * c.ratio;
            EXPECT_LE(width * height, cap);
        }
    }
    // An odd-shaped huge page: each side counted a pixel longer meets the cap.
    const double zoom = maxZoom({QSizeF(2000, 14400)}, 1.0, 1.0);
    EXPECT_NEAR((2000 * zoom + 1) * (14400 * zoom + 1), cap, 1.0);
}

TEST(PageLayout, aZoomIsHeldWithinTheBoundsOfTheBook)
{
    struct Case {
        double wanted;
        double most;
        double expected;
    };
    const Case cases[] = {
        {1.0, 3.0, 1.0},
        {10.0, 3.0, 3.0},
        {0.01, 3.0, PageLayout::kMinZoom},
        // Below the least zoom of an ordinary page, the bound is the only zoom left.
        {1.0, 0.2, 0.2},
        {0.01, 0.2, 0.2},
        {0.25, 0.2, 0.2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.wanted) + " within " + std::to_string(c.most));
        EXPECT_EQ(boundedZoom(c.wanted, c.most), c.expected);
    }
}

TEST(PageLayout, onlyAPositiveFiniteSizeIsUsable)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const QSizeF unusable[] = {QSizeF(), QSizeF(0, 842), QSizeF(595, -1), QSizeF(nan, 842), QSizeF(595, inf)};
    for (const QSizeF &size : unusable) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        EXPECT_TRUE(usablePageSize(size).isEmpty());
    }
    EXPECT_EQ(usablePageSize(kA4), kA4);
}

TEST(PageLayout, runsOfOneSizeAreLaidOutAsEveryPageWouldBe)
{
    // Runs of equal pages, one page at a time and all at once, give the same column.
    QList<QSizeF> pages;
    PageSizes runs;
    for (const auto &[size, count] : {std::pair{QSizeF(100, 200), 3}, std::pair{QSizeF(50, 100), 1},
                                      std::pair{QSizeF(100, 200), 2}, std::pair{QSizeF(80, 30), 4}}) {
        runs.append(size, count);
        for (int i = 0; i < count; ++i)
            pages.append(size);
    }
    ASSERT_EQ(runs.runs().size(), 4);
    EXPECT_EQ(PageSizes(pages), runs) << "equal neighbours share a run";
    const PageLayout layout(runs, 1.5);
    qint64 top = kMargin;
    for (int page = 0; page < pages.size(); ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(runs.at(page), pages[page]);
        const QSize size = (pages[page] * 1.5).toSize();
        EXPECT_EQ(layout.size(page), size);
        EXPECT_EQ(layout.top(page), top);
        // The page's top, its last pixel and the gap below it all fall on it.
        for (const qint64 y : {top, top + size.height() - 1, top + size.height() + kSpacing - 1})
            EXPECT_EQ(layout.pageAtHeight(y), page) << y;
        top += size.height() + kSpacing;
    }
    EXPECT_EQ(layout.height(), top - kSpacing + kMargin);
    EXPECT_EQ(layout.pageAtHeight(-5), 0);
    EXPECT_EQ(layout.pageAtHeight(layout.height() + 1000), int(pages.size()) - 1);

    // A million pages of one size are one run: their last page is where the arithmetic says.
    PageSizes million;
    million.append(kA4, 1'000'000);
    ASSERT_EQ(million.runs().size(), 1);
    const PageLayout tall(million, kPerPoint96);
    const qint64 step = tall.size(0).height() + kSpacing;
    EXPECT_EQ(tall.top(999'999), kMargin + 999'999 * step);
    EXPECT_EQ(tall.pageAtHeight(tall.top(999'999) + 1), 999'999);
    EXPECT_EQ(tall.pageCoveringMost(tall.top(500'000) + 10, tall.top(500'000) + step), 500'000);
}

TEST(PageLayout, spreadsPairThePagesAfterTheCoverAndCentreEachRow)
{
    // Runs of equal pages laid out in spreads equal the same pages set out by hand: the cover
    // alone and centred, then pairs side by side, a pair across two runs of its own, and a last
    // page alone.
    QList<QSizeF> pages;
    PageSizes runs;
    for (const auto &[size, count] : {std::pair{QSizeF(100, 200), 4}, std::pair{QSizeF(60, 100), 3},
                                      std::pair{QSizeF(100, 250), 1}, std::pair{QSizeF(80, 40), 4}}) {
        runs.append(size, count);
        for (int i = 0; i < count; ++i)
            pages.append(size);
    }
    const int count = int(pages.size());
    const PageLayout layout(runs, 1.0, PageArrangement::Spreads);
    ASSERT_EQ(layout.count(), count);
    const int viewport = 1000;
    qint64 top = kMargin;
    qint64 widest = 0;
    for (int first = 0; first < count;) {
        const int last = first == 0 ? 0 : std::min(first + 1, count - 1);
        SCOPED_TRACE(first);
        const QSize left = pages[first].toSize();
        const QSize right = pages[last].toSize();
        const qint64 rowWidth = last == first ? left.width() : left.width() + kSpacing + right.width();
        const qint64 height = std::max(left.height(), right.height());
        widest = std::max(widest, rowWidth);
        const qint64 rowLeft = (viewport - rowWidth) / 2;
        EXPECT_EQ(layout.row(first), std::pair(first, last));
        EXPECT_EQ(layout.row(last), std::pair(first, last));
        EXPECT_EQ(spreadOf(last, count), std::pair(first, last));
        EXPECT_EQ(layout.top(first), top);
        EXPECT_EQ(layout.top(last), top);
        EXPECT_EQ(layout.left(first, viewport), rowLeft);
        if (last != first) {
            EXPECT_EQ(layout.left(last, viewport), rowLeft + left.width() + kSpacing);
        }
        // The row's top, its last pixel and the gap below it fall on its first page.
        for (const qint64 y : {top, top + height - 1, top + height + kSpacing - 1})
            EXPECT_EQ(layout.pageAtHeight(y), first) << y;
        top += height + kSpacing;
        first = last + 1;
    }
    EXPECT_EQ(layout.height(), top - kSpacing + kMargin);
    EXPECT_EQ(layout.width(), widest + 2 * kMargin);

    // A book of one page is its cover; a million pages of one size are three runs of rows.
    EXPECT_EQ(PageLayout({kA4}, 1.0, PageArrangement::Spreads).row(0), std::pair(0, 0));
    PageSizes million;
    million.append(kA4, 1'000'000);
    const PageLayout tall(million, kPerPoint96, PageArrangement::Spreads);
    const qint64 step = tall.size(0).height() + kSpacing;
    EXPECT_EQ(tall.row(999'999), std::pair(999'999, 999'999));
    EXPECT_EQ(tall.top(999'998), kMargin + 499'999 * step);
    EXPECT_EQ(tall.pageAtHeight(tall.top(500'000) + 1), 499'999);
    EXPECT_EQ(tall.height(), kMargin + 500'001 * step - kSpacing + kMargin);
}

TEST(PageLayout, aSpreadFitsTheViewportSideBySide)
{
    struct Case {
        const char *name;
        QSizeF left;
        QSizeF right;
        QSize viewport;
        double expected;
    };
    const double room = 1000.0 - 2 * kMargin - kSpacing;
    const Case cases[] = {
        {"two A4 pages, the width binds", kA4, kA4, QSize(1000, 2000), room / (2 * 595)},
        {"two A4 pages, the height binds", kA4, kA4, QSize(1000, 500), (500.0 - 2 * kMargin) / 842},
        {"a wide and a narrow page", QSizeF(800, 600), QSizeF(200, 300), QSize(1000, 2000), room / 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> zoom = fitSpreadZoom(c.left, c.right, 1.0, c.viewport);
        ASSERT_TRUE(zoom);
        EXPECT_DOUBLE_EQ(*zoom, c.expected);
    }
    EXPECT_FALSE(fitSpreadZoom(QSizeF(), kA4, 1.0, QSize(1000, 1000)));
    // Fitting the width of spreads leaves room for two of the widest pages and the gap.
    EXPECT_DOUBLE_EQ(*fitWidthZoom(PageSizes{kA4, kA4, kA4}, 1.0, QSize(1000, 800), PageArrangement::Spreads),
                     room / (2 * 595));
    EXPECT_DOUBLE_EQ(*fitWidthZoom(PageSizes{kA4}, 1.0, QSize(1000, 800), PageArrangement::Spreads),
                     (1000.0 - 2 * kMargin) / 595);
}
