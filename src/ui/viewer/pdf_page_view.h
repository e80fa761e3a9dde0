#pragma once

#include "ui/viewer/document_service.h"
#include "ui/viewer/page_image_cache.h"
#include "ui/viewer/page_layout.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <memory>
#include <optional>
#include <utility>

namespace kovalin {

// One search hit: a page and the rectangles of its text, in page points.
struct PdfHit {
    int page = 0;
    QList<QRectF> rects;
};

// The pages of a PDF one below another, with the reader's own keys: paging, zoom, selection and
// copy. The view keeps input, painting and zoom; PageLayout places the pages, the document
// service renders them and answers clicks in its worker, and PageImageCache keeps their images
// within a memory bound. Nothing here waits for the engine: a page not rendered yet shows its
// paper, one that cannot be shown says so. Coordinates
// in pages are PDF points (1/72 inch) from the page's top-left corner, as QtPdf gives them.
class PdfPageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Fit { None, Width, Page };
    using Tint = PageTint;

    // The zoom range of an ordinary page; see maxZoom() for the bound of huge ones.
    static constexpr double kMinZoom = PageLayout::kMinZoom;
    static constexpr double kMaxZoom = PageLayout::kMaxZoom;
    // One step of zooming in by a key or a button.
    static constexpr double kZoomStep = 1.25;
    // The most device pixels one page's image may have (64 million, 256 MB as ARGB), and the
    // most the view keeps of page images in all, those of the pages in sight counted (4 million,
    // 16 MB): the images of the farthest pages are dropped first, and those of the pages in sight
    // never, so those alone may take more.
    static constexpr double kMaxPagePixels = PageLayout::kMaxPagePixels;
    static constexpr double kMaxKeptPixels = PageImageCache::kBudget;

    explicit PdfPageView(QWidget *parent = nullptr);
    ~PdfPageView() override;

    // Not owned, and open; the view lets go of it when given another or nullptr. Shows page 1 at
    // zoom 1.
    void setDocument(DocumentService *document);
    DocumentService *document() const;
    int pageCount() const;

    // The page that fills most of the viewport's upper half; 0 without a document.
    int currentPage() const;
    // The top of the page at the top of the viewport.
    void goToPage(int page);
    // Scrolls only as far as needed to show that spot of the page (a search hit, an outline entry).
    void showLocation(int page, QPointF point);

    // 1 shows a page at its size in points at the screen's logical DPI.
    double zoom() const;
    // Clamped to [min(kMinZoom, maxZoom()), maxZoom()]; leaves any fit mode.
    void setZoom(double zoom);
    // Keeps the document spot under anchor (viewport coordinates) where it is; the viewport's
    // centre without one.
    void zoomBy(double factor, std::optional<QPoint> anchor = std::nullopt);
    // The highest zoom at which the book's largest page stays within kMaxPagePixels on this
    // screen; below 1 for a book of huge pages.
    double maxZoom() const;
    Fit fit() const;
    // Width or Page follows the viewport's size until the zoom is set by hand.
    void setFit(Fit fit);

    // Pages one below another, or in spreads; the page in sight stays in sight.
    PageArrangement arrangement() const;
    void setArrangement(PageArrangement arrangement);

    Tint tint() const;
    void setTint(Tint tint);

    // Every hit is highlighted; the current one (an index into hits, or -1) stands out.
    void setHits(QList<PdfHit> hits, int current);

    // The current page's text, once the worker has read it (asked for when a screen reader is
    // active, or the keyboard selects); empty until then.
    QString pageText() const;
    // The keyboard's caret as an offset into pageText(); setting it ends the keyboard's selection.
    int caret() const;
    void setCaret(int offset);
    // The keyboard's selection as offsets into pageText() (equal without one), and the way to
    // make one; Ctrl+C copies it as it copies a drag's.
    std::pair<int, int> textSelection() const;
    void selectText(int start, int end);

    // The stretch of a page's text being read aloud: marked, apart from the selection, and
    // brought into sight once the worker gives its boxes. A length of 0 removes the mark.
    void markSpoken(int page, int start, int length);
    // The boxes of the stretch marked, one per line, in page points, once known.
    QList<QRectF> spokenBounds() const;

    bool hasSelection() const;
    QString selectedText() const;
    void clearSelection();
    // Copies the selected text to the clipboard; false when nothing is selected.
    bool copySelection();

    // Device pixels of the page images held now, for the memory bound's tests.
    double keptPixels() const;
    // Where the page is laid out now, in viewport coordinates; empty for a page of no size.
    QRect pageRect(int page) const;
    // The page could not be shown: it says so in its place.
    bool isPageFailed(int page) const;

Q_SIGNALS:
    void currentPageChanged(int page);
    void zoomChanged(double zoom);
    void fitChanged(PdfPageView::Fit fit);
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kovalin
