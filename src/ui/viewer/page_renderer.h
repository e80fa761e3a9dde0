#pragma once

#include "core/reading/page_tint.h"

#include <QImage>
#include <QList>
#include <QMutex>
#include <QRgb>
#include <QSize>
#include <QThreadPool>

#include <functional>
#include <optional>

class QPdfDocument;

namespace kovalin {

// The colours of a tint: what black ink and white paper become, and the view's background
// around the pages.
struct TintPalette {
    QRgb ink;
    QRgb paper;
    QRgb background;
};

TintPalette tintPalette(PageTint tint);

// Lays a page rendered onto transparent ARGB on its paper and tints it in place, leaving an
// opaque RGB32 image: everything between ink and paper is mapped linearly, channel by channel,
// so Night is an inversion onto a dark grey paper.
void layOnPaper(QImage &image, PageTint tint);

// One page wanted at a size in device pixels and a tint. The generation tells the wishes of one
// document from those of the one before.
struct RenderRequest {
    quint64 generation = 0;
    int page = 0;
    QSize pixels;
    PageTint tint = PageTint::Normal;

    bool operator==(const RenderRequest &) const = default;
};

// Renders the pages wanted most recently, one at a time on a pool of one thread of its own: QtPdf
// serialises every call into its engine anyway, and a newer wish list replaces what was not
// started yet.
class PageRenderer {
public:
    // Called on the renderer's thread with each page's image, tinted; a null image when the
    // document could not render it.
    using Delivery = std::function<void(RenderRequest, QImage)>;

    explicit PageRenderer(Delivery deliver);
    // Returns once the page being rendered, if any, is done; nothing is delivered after.
    ~PageRenderer();
    PageRenderer(const PageRenderer &) = delete;
    PageRenderer &operator=(const PageRenderer &) = delete;

    // Returns once no page of the old document is being rendered, so that its owner may delete it.
    void setDocument(QPdfDocument *document);
    // Replaces the pages still waiting, first wanted first; the one being rendered is not asked twice.
    void request(QList<RenderRequest> wanted);

private:
    // Renders what is wanted until nothing is.
    void drain();

    Delivery m_deliver;
    QMutex m_mutex;
    QList<RenderRequest> m_queue;
    std::optional<RenderRequest> m_busy;
    QPdfDocument *m_document = nullptr;
    bool m_draining = false;
    QThreadPool m_pool;
};

} // namespace kovalin
