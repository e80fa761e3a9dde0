#pragma once

#include "core/reading/page_tint.h"

#include <QHash>
#include <QImage>
#include <QSize>

#include <functional>

namespace kovalin {

// The rendered images of a book's pages, within a budget of pixels. The budget counts every
// image kept, those of the pages in sight included; it is met by dropping the images of the
// pages farthest from those in sight first, and never theirs, so the pages in sight keep their
// images even when they alone take more.
class PageImageCache {
public:
    struct Entry {
        QImage image;
        PageTint tint = PageTint::Normal;
    };
    // Whether an image of that size and tint shows the page as it looks now.
    using IsCurrent = std::function<bool(int page, QSize pixels, PageTint tint)>;

    // Device pixels (4 million, 16 MB: the pages in sight and a few just read, for paging back,
    // while an open book stays well within 64 MB at ordinary zooms).
    static constexpr double kBudget = 4.0 * 1024 * 1024;

    explicit PageImageCache(double budget = kBudget) : m_budget(budget) {}

    // Forgets every image; renders asked for before are of an old generation from now on.
    void reset();
    // The generation a render must be asked for with to be kept.
    quint64 generation() const { return m_generation; }
    // Device pixels of the images kept now.
    double pixels() const { return m_pixels; }
    // Null when the page has no image.
    const Entry *find(int page) const;
    // Keeps a page's image, replacing the page's earlier one unless this one is not current and
    // the earlier is there; false when it was not kept.
    bool keep(int page, QImage image, PageTint tint, bool current);
    // Drops the images that are not current of pages outside first..last, then those farthest
    // from the middle of first..last until `room` more pixels fit within the budget.
    void dropFar(int first, int last, double room, const IsCurrent &isCurrent);

private:
    double m_budget;
    QHash<int, Entry> m_images;
    double m_pixels = 0;
    quint64 m_generation = 0;
};

} // namespace kovalin
