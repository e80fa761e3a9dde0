// The page images the view keeps: the budget counts every image, those of the pages in sight
// included, and is met by dropping the farthest first, never those in sight.
#include "ui/viewer/page_image_cache.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace kovalin;

namespace {

// Images of pages, `pixels` apiece, 10 pixels wide.
void keepPages(PageImageCache &cache, std::initializer_list<int> pages, int pixels)
{
    // The height is pixels / 10 in whole numbers, so the count must be a multiple of 10 for an
    // image to hold exactly that many pixels.
    for (const int page : pages)
        cache.keep(page, QImage(10, pixels / 10, QImage::Format_RGB32), PageTint::Normal, true);
}

// Only pages 0 to upTo are looked up, so upTo must reach the highest page kept, or a page left
// over by mistake would go unseen.
QSet<int> keptPages(const PageImageCache &cache, int upTo)
{
    QSet<int> pages;
    for (int page = 0; page <= upTo; ++page)
        if (cache.find(page))
            pages.insert(page);
    return pages;
}

} // namespace

TEST(PageImageCache, theFarthestPagesAreDroppedUntilTheBudgetHoldsThoseInSight)
{
    struct Case {
        const char *name;
        std::initializer_list<int> pages;
        int pixelsEach;
        int first;
        int last;
        // Pixels to leave free on top of those held: three images of 20 and a room of 50 make 110
        // against 100, so page 2 goes, and 40 + 50 fits.
        double room;
        QSet<int> stale; // pages whose image is of another zoom or tint
        QSet<int> expected;
    };
    // In the second case ten images of 20 must shrink to five. The middle of pages 4 and 5 is 4.5,
    // so 0, 9, 1 and 8 go; 2 and 7 are equally far, and the expected set settles the tie by
    // dropping the later page.
    const Case cases[] = {
        {"within the budget nothing goes", {0, 1, 2, 3, 4}, 20, 2, 2, 0, {}, {0, 1, 2, 3, 4}},
        {"the farthest from the middle of the pages in sight go first",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         20,
         4,
         5,
         0,
         {},
         {2, 3, 4, 5, 6}},
        // 80 pixels in sight leave room for none of the others.
        {"the budget counts the pages in sight", {0, 1, 2, 3, 4, 5}, 40, 2, 3, 0, {}, {2, 3}},
        {"the pages in sight keep theirs over the budget", {0, 1, 2, 3, 4}, 40, 1, 3, 0, {}, {1, 2, 3}},
        {"room is made for the page about to arrive", {0, 1, 2}, 20, 0, 0, 50, {}, {0, 1}},
        {"a stale image off screen goes within the budget, one in sight stays",
         {0, 1, 2, 3},
         10,
         1,
         2,
         0,
         {2, 3},
         {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is worked out against this budget of 100 pixels, with a new cache so that no
        // images carry over.
        PageImageCache cache(100);
        keepPages(cache, c.pages, c.pixelsEach);
        // Keeping alone drops nothing, even over the budget: the second case holds 200 pixels
        // here, until dropFar is called.
        ASSERT_EQ(cache.pixels(), double(c.pages.size() * c.pixelsEach));
        // The callback returns true for an image that is still current. It goes by the page number
        // alone, ignoring the size and tint passed in.
        cache.dropFar(c.first, c.last, c.room, [&](int page, QSize, PageTint) { return !c.stale.contains(page); });
        EXPECT_EQ(keptPages(cache, 20), c.expected);
        EXPECT_EQ(cache.pixels(), double(c.expected.size() * c.pixelsEach));
    }
}

TEST(PageImageCache, aStaleRenderReplacesNothingAndANewDocumentForgetsAll)
{
    PageImageCache cache(100);
    const QImage small(10, 2, QImage::Format_RGB32);
    const QImage large(10, 5, QImage::Format_RGB32);
    EXPECT_TRUE(cache.keep(3, small, PageTint::Normal, false)) << "better than no image at all";
    EXPECT_TRUE(cache.keep(3, large, PageTint::Sepia, true));
    // The 50 pixels of the new image replace the 20 of the old one; a sum of 70 would mean the
    // replaced image was still counted.
    EXPECT_EQ(cache.pixels(), 50);
    // The same kind of render was accepted above while page 3 had no image; now it is refused, and
    // the tint and total stay as they were.
    EXPECT_FALSE(cache.keep(3, small, PageTint::Normal, false));
    ASSERT_TRUE(cache.find(3));
    EXPECT_EQ(cache.find(3)->tint, PageTint::Sepia);
    EXPECT_EQ(cache.pixels(), 50);

    const quint64 before = cache.generation();
    cache.reset();
    EXPECT_NE(cache.generation(), before) << "renders asked for the last document are told apart";
    EXPECT_FALSE(cache.find(3));
    EXPECT_EQ(cache.pixels(), 0);
}
