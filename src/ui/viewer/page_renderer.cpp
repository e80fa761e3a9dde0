/*
 * Renders pages on one worker thread and hands over each image already flattened and tinted.
 * request() swaps the waiting list and starts drain() unless it is running; drain() takes one wish
 * at a time until the list is empty. The mutex guards the queue, the wish under way, the document
 * pointer and the draining flag, and is not held while a page renders or is delivered.
 */
#include "ui/viewer/page_renderer.h"

#include <QMutexLocker>
#include <QPdfDocument>

#include <array>

namespace kovalin {

TintPalette tintPalette(PageTint tint)
{
    switch (tint) {
    case PageTint::Night: return {qRgb(0xd8, 0xd8, 0xd8), qRgb(0x1e, 0x1e, 0x1e), qRgb(0x0a, 0x0a, 0x0a)};
    case PageTint::Sepia: return {qRgb(0x3b, 0x2a, 0x1a), qRgb(0xf4, 0xec, 0xd8), qRgb(0x6b, 0x63, 0x58)};
    case PageTint::Normal: break;
    }
    return {qRgb(0, 0, 0), qRgb(0xff, 0xff, 0xff), qRgb(0x80, 0x80, 0x80)};
}

// QtPdf renders onto transparent ARGB: the page is laid on its paper and tinted in place, so
// the UI thread only ever blits opaque images and no second copy of a huge page is made.
void layOnPaper(QImage &image, PageTint tint)
{
    const TintPalette palette = tintPalette(tint);
    std::array<std::array<quint8, 256>, 3> map;
    const int inks[] = {qRed(palette.ink), qGreen(palette.ink), qBlue(palette.ink)};
    const int papers[] = {qRed(palette.paper), qGreen(palette.paper), qBlue(palette.paper)};
    // Value 0 becomes the ink and 255 the paper. For Night's red, 128 gives 216 + (30 - 216) * 128
    // / 255 = 123.
    for (int channel = 0; channel < 3; ++channel)
        for (int value = 0; value < 256; ++value)
            map[channel][value] = quint8(inks[channel] + (papers[channel] - inks[channel]) * value / 255);
    const bool identity = tint == PageTint::Normal;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 255 && identity)
                continue;
            int red = qRed(pixel);
            int green = qGreen(pixel);
            int blue = qBlue(pixel);
            // Blended over white first, since the tables expect opaque colours: black at alpha 128
            // becomes 127.
            if (alpha != 255) {
                red = (red * alpha + 255 * (255 - alpha)) / 255;
                green = (green * alpha + 255 * (255 - alpha)) / 255;
                blue = (blue * alpha + 255 * (255 - alpha)) / 255;
            }
            line[x] = qRgb(map[0][red], map[1][green], map[2][blue]);
        }
    }
    // Each pixel has alpha 255 by now, so only the format changes and no pixel is converted.
    image.reinterpretAsFormat(QImage::Format_RGB32);
}

PageRenderer::PageRenderer(Delivery deliver) : m_deliver(std::move(deliver))
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("pdf page renderer"));
}

PageRenderer::~PageRenderer()
{
    {
        const QMutexLocker lock(&m_mutex);
        m_queue.clear();
    }
    // Waits without the mutex, which drain() needs to finish. The page under way is still
    // delivered meanwhile, so the delivery must not block on this thread.
    m_pool.waitForDone();
}

void PageRenderer::setDocument(QPdfDocument *document)
{
    {
        const QMutexLocker lock(&m_mutex);
        m_queue.clear();
        m_document = document;
    }
    // Only this thread adds work: once the page under way is done, nothing renders the old document.
    m_pool.waitForDone();
}

void PageRenderer::request(QList<RenderRequest> wanted)
{
    const QMutexLocker lock(&m_mutex);
    if (m_busy)
        wanted.removeAll(*m_busy);
    m_queue = std::move(wanted);
    // A running drain() picks up the new list by itself.
    if (m_queue.isEmpty() || m_draining)
        return;
    m_draining = true;
    m_pool.start([this] { drain(); });
}

void PageRenderer::drain()
{
    for (;;) {
        RenderRequest request;
        QPdfDocument *document = nullptr;
        {
            const QMutexLocker lock(&m_mutex);
            if (m_queue.isEmpty()) {
                // Lowered under the same lock as the check for an empty queue, so a request()
                // either has its list taken by this loop or finds the flag down and starts a new
                // one.
                m_draining = false;
                return;
            }
            request = m_queue.takeFirst();
            m_busy = request;
            document = m_document;
        }
        // Rendered outside the lock, so request() does not wait for a page to finish.
        QImage image = document ? document->render(request.page, request.pixels) : QImage();
        if (!image.isNull())
            layOnPaper(image, request.tint);
        {
            const QMutexLocker lock(&m_mutex);
            m_busy.reset();
        }
        m_deliver(request, std::move(image));
    }
}

} // namespace kovalin
