#pragma once

#include <QtGlobal>

namespace kovalin {

// How the reader colours its pages: as printed, light on dark, or on warm paper. The reader
// keeps the choice across books.
enum class PageTint { Normal, Night, Sepia };

// The colours of a tint, as 0xffRRGGBB: what black ink and white paper become, and the view's
// background around the pages.
struct TintPalette {
    quint32 ink;
    quint32 paper;
    quint32 background;
};

TintPalette tintPalette(PageTint tint);

// Lays a page rendered onto transparent ARGB32 (premultiplied or not: the engine leaves colour
// only where it drew) on its paper and tints it in place, leaving opaque 0xffRRGGBB pixels:
// everything between ink and paper is mapped linearly, channel by channel, so Night is an
// inversion onto a dark grey paper.
void layOnPaper(uchar *pixels, int width, int height, qsizetype bytesPerLine, PageTint tint);

} // namespace kovalin
