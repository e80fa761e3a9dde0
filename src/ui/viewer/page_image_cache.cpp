/*
 * Holds one rendered image for each page number in a hash, beside a running sum of their device
 * pixels that has to change with every insertion and removal. Storing an image does not enforce
 * the budget; dropFar() does, given the pixels about to come as room. Emptying the hash also
 * advances the generation, which makes renders asked for earlier stale.
 */
#include "ui/viewer/page_image_cache.h"

#include <QList>

#include <algorithm>
#include <cstdlib>

namespace kovalin {

namespace {

double pixelsOf(const QImage &image)
{
    return double(image.width()) * image.height();
}

} // namespace

void PageImageCache::reset()
{
    ++m_generation;
    m_images.clear();
    m_pixels = 0;
}

const PageImageCache::Entry *PageImageCache::find(int page) const
{
    const auto found = m_images.constFind(page);
    // The pointer leads into the hash, so a later keep(), dropFar() or reset() may leave it
    // dangling.
    return found == m_images.cend() ? nullptr : &*found;
}

bool PageImageCache::keep(int page, QImage image, PageTint tint, bool current)
{
    const auto found = m_images.find(page);
    if (found != m_images.end()) {
        if (!current)
            return false;
        // The old image leaves the sum before insert() overwrites it, or a page rendered again
        // would be counted twice.
        m_pixels -= pixelsOf(found->image);
    }
    m_pixels += pixelsOf(image);
    m_images.insert(page, {std::move(image), tint});
    return true;
}

void PageImageCache::dropFar(int first, int last, double room, const IsCurrent &isCurrent)
{
    // Images of another zoom or tint off screen will never be shown again as they are.
    for (auto it = m_images.begin(); it != m_images.end();) {
        const bool shown = it.key() >= first && it.key() <= last;
        if (!shown && !isCurrent(it.key(), it->image.size(), it->tint)) {
            m_pixels -= pixelsOf(it->image);
            it = m_images.erase(it);
        } else {
            ++it;
        }
    }
    if (m_pixels + room <= m_budget)
        return;
    QList<int> far;
    for (auto it = m_images.cbegin(); it != m_images.cend(); ++it)
        if (it.key() < first || it.key() > last)
            far.append(it.key());
    const int middle = (first + last) / 2;
    // Farthest first: for pages 4 to 7 the middle is 5, so page 8 (distance 3) goes before page 3
    // (distance 2).
    std::sort(far.begin(), far.end(), [middle](int a, int b) { return std::abs(a - middle) > std::abs(b - middle); });
    for (const int page : std::as_const(far)) {
        if (m_pixels + room <= m_budget)
            break;
        const auto it = m_images.find(page);
        m_pixels -= pixelsOf(it->image);
        m_images.erase(it);
    }
}

} // namespace kovalin
