#include "ui/viewer/pdf_page_view.h"

#include <QPdfDocument>

#include <algorithm>

namespace kovalin {

// A placeholder that keeps state only: the rendering view replaces it.
struct PdfPageView::Private {
    QPdfDocument *document = nullptr;
    int page = 0;
    double zoom = 1.0;
    Fit fit = Fit::None;
    Tint tint = Tint::Normal;
    QList<PdfHit> hits;
    int current = -1;
};

PdfPageView::PdfPageView(QWidget *parent) : QAbstractScrollArea(parent), d(std::make_unique<Private>()) {}

PdfPageView::~PdfPageView() = default;

void PdfPageView::setDocument(QPdfDocument *document)
{
    d->document = document;
    d->page = 0;
    d->zoom = 1.0;
}

QPdfDocument *PdfPageView::document() const
{
    return d->document;
}

int PdfPageView::pageCount() const
{
    return d->document ? d->document->pageCount() : 0;
}

int PdfPageView::currentPage() const
{
    return d->page;
}

void PdfPageView::goToPage(int page)
{
    const int clamped = std::clamp(page, 0, std::max(0, pageCount() - 1));
    if (clamped != d->page) {
        d->page = clamped;
        Q_EMIT currentPageChanged(clamped);
    }
}

void PdfPageView::showLocation(int page, QPointF)
{
    goToPage(page);
}

double PdfPageView::zoom() const
{
    return d->zoom;
}

void PdfPageView::setZoom(double zoom)
{
    d->zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    Q_EMIT zoomChanged(d->zoom);
}

void PdfPageView::zoomBy(double factor, std::optional<QPoint>)
{
    setZoom(d->zoom * factor);
}

double PdfPageView::maxZoom() const
{
    return kMaxZoom;
}

PdfPageView::Fit PdfPageView::fit() const
{
    return d->fit;
}

void PdfPageView::setFit(Fit fit)
{
    d->fit = fit;
    Q_EMIT fitChanged(fit);
}

PdfPageView::Tint PdfPageView::tint() const
{
    return d->tint;
}

void PdfPageView::setTint(Tint tint)
{
    d->tint = tint;
}

void PdfPageView::setHits(QList<PdfHit> hits, int current)
{
    d->hits = std::move(hits);
    d->current = current;
    if (current >= 0 && current < d->hits.size())
        goToPage(d->hits[current].page);
}

bool PdfPageView::hasSelection() const
{
    return false;
}

QString PdfPageView::selectedText() const
{
    return {};
}

void PdfPageView::clearSelection() {}

bool PdfPageView::copySelection()
{
    return false;
}

double PdfPageView::keptPixels() const
{
    return 0;
}

void PdfPageView::paintEvent(QPaintEvent *event)
{
    QAbstractScrollArea::paintEvent(event);
}
void PdfPageView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
}
void PdfPageView::scrollContentsBy(int dx, int dy)
{
    QAbstractScrollArea::scrollContentsBy(dx, dy);
}
void PdfPageView::keyPressEvent(QKeyEvent *event)
{
    QAbstractScrollArea::keyPressEvent(event);
}
void PdfPageView::wheelEvent(QWheelEvent *event)
{
    QAbstractScrollArea::wheelEvent(event);
}
void PdfPageView::mousePressEvent(QMouseEvent *event)
{
    QAbstractScrollArea::mousePressEvent(event);
}
void PdfPageView::mouseMoveEvent(QMouseEvent *event)
{
    QAbstractScrollArea::mouseMoveEvent(event);
}
void PdfPageView::mouseReleaseEvent(QMouseEvent *event)
{
    QAbstractScrollArea::mouseReleaseEvent(event);
}
void PdfPageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

} // namespace kovalin
