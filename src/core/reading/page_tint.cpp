/*
 * Holds the colours of each tint and recolours a rendered page in place. layOnPaper builds one
 * lookup table per channel from the palette's ink and paper, then blends each pixel that is not
 * opaque onto white and sends it through the tables. It must run once per rendering: a second
 * Night pass would take black from 216 on to 59.
 */
#include "core/reading/page_tint.h"

#include <array>

namespace kovalin {

namespace {

constexpr quint32 rgb(int red, int green, int blue)
{
    return 0xff000000u | quint32(red) << 16 | quint32(green) << 8 | quint32(blue);
}

} // namespace

TintPalette tintPalette(PageTint tint)
{
    switch (tint) {
    case PageTint::Night: return {rgb(0xd8, 0xd8, 0xd8), rgb(0x1e, 0x1e, 0x1e), rgb(0x0a, 0x0a, 0x0a)};
    case PageTint::Sepia: return {rgb(0x3b, 0x2a, 0x1a), rgb(0xf4, 0xec, 0xd8), rgb(0x6b, 0x63, 0x58)};
    case PageTint::Normal: break;
    }
    return {rgb(0, 0, 0), rgb(0xff, 0xff, 0xff), rgb(0x80, 0x80, 0x80)};
}

// The engine renders onto transparent ARGB: the page is laid on its paper and tinted where it was
// rendered, so the reader only ever draws opaque images and no second copy of a huge page is made.
void layOnPaper(uchar *pixels, int width, int height, qsizetype bytesPerLine, PageTint tint)
{
    const TintPalette palette = tintPalette(tint);
    const auto channel = [](quint32 colour, int shift) { return int(colour >> shift & 0xff); };
    std::array<std::array<quint8, 256>, 3> map;
    for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        const int ink = channel(palette.ink, shift);
        const int paper = channel(palette.paper, shift);
        // Black becomes the ink and white the paper. In Night, with ink 216 and paper 30, 0 gives
        // 216, 128 gives 123 and 255 gives 30.
        for (int value = 0; value < 256; ++value)
            map[c][value] = quint8(ink + (paper - ink) * value / 255);
    }
    const bool identity = tint == PageTint::Normal;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(pixels + y * bytesPerLine);
        for (int x = 0; x < width; ++x) {
            const quint32 pixel = line[x];
            const int alpha = int(pixel >> 24);
            // The Normal tables map each value to itself, so an opaque pixel would not change.
            if (alpha == 255 && identity)
                continue;
            int red = channel(pixel, 16);
            int green = channel(pixel, 8);
            int blue = channel(pixel, 0);
            // White shows through by what alpha leaves: alpha 0 gives 255, which the tables turn
            // into plain paper, and black at alpha 128 gives 127.
            if (alpha != 255) {
                red = (red * alpha + 255 * (255 - alpha)) / 255;
                green = (green * alpha + 255 * (255 - alpha)) / 255;
                blue = (blue * alpha + 255 * (255 - alpha)) / 255;
            }
            line[x] = rgb(map[0][red], map[1][green], map[2][blue]);
        }
    }
}

} // namespace kovalin
