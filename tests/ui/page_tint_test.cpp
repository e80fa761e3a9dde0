// Tints laid on rendered pages: QtPdf leaves the paper transparent, and what reaches the screen
// is opaque, ink and paper in the tint's colours and everything between mapped linearly.
#include "core/reading/page_tint.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

using namespace kovalin;

TEST(PageTint, pagesAreLaidOnTheirPaperInTheTintsColours)
{
    for (const PageTint tint : {PageTint::Normal, PageTint::Night, PageTint::Sepia}) {
        SCOPED_TRACE(int(tint));
        const TintPalette palette = tintPalette(tint);
        const QColor ink = QColor::fromRgb(palette.ink);
        const QColor paper = QColor::fromRgb(palette.paper);
        QImage image(4, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, qRgba(0, 0, 0, 0));         // bare paper
        image.setPixel(1, 0, qRgba(0, 0, 0, 255));       // ink
        image.setPixel(2, 0, qRgba(255, 255, 255, 255)); // white drawn on the page
        image.setPixel(3, 0, qRgba(0, 0, 0, 128));       // ink's anti-aliased edge
        layOnPaper(image.bits(), image.width(), image.height(), image.bytesPerLine(), tint);
        image.reinterpretAsFormat(QImage::Format_RGB32);
        EXPECT_EQ(image.pixelColor(0, 0), paper);
        EXPECT_EQ(image.pixelColor(1, 0), ink);
        EXPECT_EQ(image.pixelColor(2, 0), paper);
        const QColor edge = image.pixelColor(3, 0);
        for (const auto channel : {&QColor::red, &QColor::green, &QColor::blue}) {
            const int middle = ((ink.*channel)() + (paper.*channel)()) / 2;
            EXPECT_NEAR((edge.*channel)(), middle, 2);
        }
    }
    // Normal leaves an opaque colour as drawn.
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(200, 30, 90, 255));
    layOnPaper(image.bits(), image.width(), image.height(), image.bytesPerLine(), PageTint::Normal);
    EXPECT_EQ(image.pixel(0, 0), qRgb(200, 30, 90));
}
