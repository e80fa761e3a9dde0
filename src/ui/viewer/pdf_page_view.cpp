#include "ui/viewer/pdf_page_view.h"

#include "ui/texts.h"
#include "ui/viewer/page_view_accessible.h"

#include <QAccessible>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace kovalin {

namespace {

constexpr double kWheelZoomStep = 1.1;
constexpr int kLineStep = 20;

// Lines of a page's text as the engine gives it: ended by "\r\n" or "\n".
qsizetype lineStart(const QString &text, qsizetype at)
{
    return at <= 0 ? 0 : text.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
}

qsizetype lineEnd(const QString &text, qsizetype at)
{
    qsizetype end = text.indexOf(QLatin1Char('\n'), at);
    if (end < 0)
        return text.size();
    if (end > at && text.at(end - 1) == QLatin1Char('\r'))
        --end;
    return end;
}

// Where the keyboard's caret goes on a page's text for a key: a character, the same column of
// the line above or below, or an end of its line.
qsizetype caretMovedBy(const QString &text, qsizetype caret, int key)
{
    const qsizetype start = lineStart(text, caret);
    const qsizetype column = caret - start;
    switch (key) {
    case Qt::Key_Left: return caret - 1;
    case Qt::Key_Right: return caret + 1;
    case Qt::Key_Home: return start;
    case Qt::Key_End: return lineEnd(text, caret);
    case Qt::Key_Up: {
        if (start == 0)
            return 0;
        const qsizetype above = lineStart(text, start - 1);
        return std::min(above + column, lineEnd(text, above));
    }
    case Qt::Key_Down: {
        const qsizetype newline = text.indexOf(QLatin1Char('\n'), caret);
        if (newline < 0)
            return text.size();
        return std::min(newline + 1 + column, lineEnd(text, newline + 1));
    }
    default: return caret;
    }
}

// A spot of the document: a page and a point on it in points, possibly beyond its edges.
struct Spot {
    int page = 0;
    QPointF points;
};

// The boxes the engine gives a stretch of text (often one per glyph) joined into one per line,
// so that the mark reads as lines, not as a row of little boxes.
QList<QRectF> lineBoxes(const QList<QPolygonF> &bounds)
{
    QList<QRectF> lines;
    for (const QPolygonF &polygon : bounds) {
        const QRectF box = polygon.boundingRect();
        const double middle = box.center().y();
        const auto line = std::find_if(lines.begin(), lines.end(), [middle](const QRectF &shown) {
            return middle > shown.top() && middle < shown.bottom();
        });
        if (line == lines.end())
            lines.append(box);
        else
            *line |= box;
    }
    return lines;
}

} // namespace

struct PdfPageView::Private {
    explicit Private(PdfPageView *view) : q(view) {}

    double perPoint() const { return q->logicalDpiY() / 72.0; }
    double scale() const { return perPoint() * zoom; }
    double ratio() const { return std::max(1.0, q->devicePixelRatioF()); }
    int count() const { return points.count(); }
    QSize deviceSize(int page) const
    {
        const QSize size = layout.size(page);
        return QSize(qRound(size.width() * ratio()), qRound(size.height() * ratio()));
    }
    bool isCurrentImage(int page, QSize pixels, Tint of) const { return pixels == deviceSize(page) && of == tint; }
    qint64 pageLeft(int page) const { return layout.left(page, q->viewport()->width()); }
    QPoint scrolled() const { return QPoint(q->horizontalScrollBar()->value(), q->verticalScrollBar()->value()); }

    // Takes the sizes read so far; each page not read yet stands in with the last one's size.
    bool takePageSizes();
    void pageSizesRead();
    void layOut();
    void applyZoom(double wanted, QPoint anchor);
    void applyFit();
    double fitZoom() const;
    Spot spotAt(QPoint at) const;
    std::optional<int> pageUnder(QPoint at) const;
    QPointF toPoints(int page, QPoint at) const;
    QRectF toViewport(int page, const QRectF &points) const;
    void updateCurrent();
    void setCurrent(int page);
    void ensureVisible(int page, const QRectF &points);
    void requestShownPages(int first, int last);
    void dropFarImages(int first, int last, double room);
    void rendered(const RenderRequest &request, const QImage &image);
    void setSelection(int page, QString text, QList<QPolygonF> bounds);
    QPointF ontoText(int page, QPointF point) const;
    void requestSelection();
    const QString *currentText() const;
    void selectText(int from, int to);
    void pageChangedForReaders(int previous);

    PdfPageView *q;
    QPointer<DocumentService> document;
    QList<QMetaObject::Connection> connections;
    // Every page's size: those read, then the last one read standing in for the rest.
    PageSizes points;
    // The sizes read so far, and how many.
    PageSizes read;
    int pagesRead = 0;
    PageLayout layout;
    double zoom = 1.0;
    Fit fit = Fit::None;
    PageArrangement arrangement = PageArrangement::Column;
    bool fitting = false;
    Tint tint = Tint::Normal;
    int current = 0;
    // While goToPage() scrolls, the page it names is current even where the column cannot bring
    // it to the top (the last pages of a book).
    bool jumping = false;
    // The zoom a double-click left, and the one it came from, for the next to go back.
    std::optional<std::pair<double, double>> toggled;
    // Reset with every document change: a render asked for before is dropped.
    PageImageCache images;
    QSet<int> failedPages;
    QList<PdfHit> hits;
    QHash<int, QList<int>> hitsOfPage;
    int currentHit = -1;
    int selectionPage = -1;
    // Where the drag began on its page, in points, as pressed: moved onto the text once the
    // page's runs are known.
    QPointF pressedAt;
    // Where the drag is now on that page, in points.
    QPointF draggedTo;
    // A drag's selection is on its way from the worker; one that arrives otherwise is stale.
    bool selecting = false;
    // The keyboard's caret and the other end of its selection, as offsets into the current page's
    // text; equal without a selection. keySelecting: the selection shown is the keyboard's.
    int caret = 0;
    int anchor = 0;
    bool keySelecting = false;
    QString selectionText;
    QList<QPolygonF> selectionBounds;
    // The stretch read aloud: its page, offsets and boxes.
    int spokenPage = -1;
    int spokenStart = 0;
    int spokenLength = 0;
    QList<QRectF> spokenBounds;
    bool overPage = false;
};

bool PdfPageView::Private::takePageSizes()
{
    const QList<QSizeF> &sizes = document->pageSizes();
    const int pages = document->pageCount();
    for (; pagesRead < sizes.size() && pagesRead < pages; ++pagesRead)
        read.append(usablePageSize(sizes[pagesRead]));
    PageSizes all = read;
    all.append(pagesRead > 0 ? read.at(pagesRead - 1) : QSizeF(), pages - pagesRead);
    if (all == points)
        return false;
    points = std::move(all);
    return true;
}

void PdfPageView::Private::pageSizesRead()
{
    if (!document || !takePageSizes())
        return;
    // The spot at the viewport's top stays where it is, and the zoom within the bound that the
    // real sizes give.
    if (fit != Fit::None) {
        applyFit();
        return;
    }
    applyZoom(std::min(zoom, q->maxZoom()), QPoint(0, 0));
}

void PdfPageView::Private::layOut()
{
    layout = PageLayout(points, scale(), arrangement);
    const QSize viewport = q->viewport()->size();
    QScrollBar *vertical = q->verticalScrollBar();
    QScrollBar *horizontal = q->horizontalScrollBar();
    vertical->setPageStep(viewport.height());
    vertical->setSingleStep(kLineStep);
    vertical->setRange(0, int(std::clamp<qint64>(layout.height() - viewport.height(), 0, INT_MAX)));
    horizontal->setPageStep(viewport.width());
    horizontal->setSingleStep(kLineStep);
    horizontal->setRange(0, int(std::clamp<qint64>(layout.width() - viewport.width(), 0, INT_MAX)));
}

Spot PdfPageView::Private::spotAt(QPoint at) const
{
    if (count() == 0)
        return {};
    const QPoint content = at + scrolled();
    const int page = layout.pageAtHeight(content.y());
    const double factor = scale();
    return {page, QPointF((content.x() - pageLeft(page)) / factor, (content.y() - layout.top(page)) / factor)};
}

std::optional<int> PdfPageView::Private::pageUnder(QPoint at) const
{
    if (count() == 0)
        return std::nullopt;
    const auto [first, last] = layout.row(layout.pageAtHeight(at.y() + scrolled().y()));
    for (int page = first; page <= last; ++page)
        if (q->pageRect(page).contains(at))
            return page;
    return std::nullopt;
}

QPointF PdfPageView::Private::toPoints(int page, QPoint at) const
{
    const QRect rect = q->pageRect(page);
    const double factor = scale();
    return QPointF((at.x() - rect.left()) / factor, (at.y() - rect.top()) / factor);
}

QRectF PdfPageView::Private::toViewport(int page, const QRectF &area) const
{
    const QRect rect = q->pageRect(page);
    const double factor = scale();
    return QRectF(rect.left() + area.left() * factor, rect.top() + area.top() * factor, area.width() * factor,
                  area.height() * factor);
}

void PdfPageView::Private::applyZoom(double wanted, QPoint anchor)
{
    if (!std::isfinite(wanted))
        return;
    const double next = boundedZoom(wanted, q->maxZoom());
    const Spot spot = spotAt(anchor);
    const bool changed = next != zoom;
    zoom = next;
    layOut();
    if (count() > 0) {
        const double factor = scale();
        q->horizontalScrollBar()->setValue(qRound(pageLeft(spot.page) + spot.points.x() * factor - anchor.x()));
        q->verticalScrollBar()->setValue(qRound(layout.top(spot.page) + spot.points.y() * factor - anchor.y()));
    }
    updateCurrent();
    q->viewport()->update();
    if (changed)
        Q_EMIT q->zoomChanged(zoom);
}

double PdfPageView::Private::fitZoom() const
{
    const QSize viewport = q->viewport()->size();
    if (count() == 0)
        return zoom;
    const auto [first, last] = layout.row(current);
    const std::optional<double> fitted = fit == Fit::Width ? fitWidthZoom(points, perPoint(), viewport, arrangement)
                                         : first != last
                                             ? fitSpreadZoom(points.at(first), points.at(last), perPoint(), viewport)
                                             : fitPageZoom(points.at(current), perPoint(), viewport);
    return fitted.value_or(zoom);
}

void PdfPageView::Private::applyFit()
{
    if (fit == Fit::None || fitting || count() == 0)
        return;
    fitting = true;
    // A scroll bar that comes or goes with the new zoom changes the room once more.
    for (int round = 0; round < 3; ++round) {
        const QSize before = q->viewport()->size();
        const int page = current;
        applyZoom(fitZoom(), QPoint(before.width() / 2, 0));
        if (fit == Fit::Page) {
            q->verticalScrollBar()->setValue(int(layout.top(page) - PageLayout::kMargin));
            setCurrent(page);
        }
        if (q->viewport()->size() == before)
            break;
    }
    fitting = false;
}

void PdfPageView::Private::setCurrent(int page)
{
    if (page == current)
        return;
    const int previous = current;
    current = page;
    pageChangedForReaders(previous);
    Q_EMIT q->currentPageChanged(page);
}

const QString *PdfPageView::Private::currentText() const
{
    return document ? document->text(current) : nullptr;
}

// A screen reader hears the page's new name, and its text once read; the caret starts again at
// the top of the page.
void PdfPageView::Private::pageChangedForReaders(int previous)
{
    caret = anchor = 0;
    if (std::exchange(keySelecting, false))
        setSelection(-1, {}, {});
    if (!QAccessible::isActive() || !document)
        return;
    QAccessibleEvent named(q, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    if (const QString *old = document->text(previous); old && !old->isEmpty()) {
        QAccessibleTextRemoveEvent removed(q, 0, *old);
        QAccessible::updateAccessibility(&removed);
    }
    if (const QString *text = currentText()) {
        QAccessibleTextInsertEvent inserted(q, 0, *text);
        QAccessible::updateAccessibility(&inserted);
    } else {
        document->requestPageText(current);
    }
}

void PdfPageView::Private::selectText(int from, int to)
{
    const QString *text = currentText();
    if (!text)
        return;
    const int size = int(text->size());
    anchor = std::clamp(from, 0, size);
    caret = std::clamp(to, 0, size);
    const int start = std::min(anchor, caret);
    const int length = std::abs(caret - anchor);
    selecting = false;
    keySelecting = length > 0;
    // The text is copied at once; the boxes that show it come from the worker.
    setSelection(length > 0 ? current : -1, text->mid(start, length), {});
    if (length > 0)
        document->requestTextSelection(current, start, length);
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent moved(q, caret);
        QAccessible::updateAccessibility(&moved);
        QAccessibleTextSelectionEvent selected(q, start, start + length);
        QAccessible::updateAccessibility(&selected);
    }
}

void PdfPageView::Private::updateCurrent()
{
    if (jumping || count() == 0)
        return;
    const qint64 top = q->verticalScrollBar()->value();
    const qint64 half = top + std::max(1, q->viewport()->height() / 2);
    setCurrent(layout.pageCoveringMost(top, half));
}

void PdfPageView::Private::ensureVisible(int page, const QRectF &area)
{
    if (page < 0 || page >= count())
        return;
    const QRectF shown = toViewport(page, area);
    const QSize viewport = q->viewport()->size();
    const double marginX = std::min(48, viewport.width() / 8);
    const double marginY = std::min(48, viewport.height() / 8);
    auto bring = [](QScrollBar *bar, double low, double high, double length, double margin) {
        // The start of the area wins when it cannot all be shown.
        if (high + margin > length)
            bar->setValue(bar->value() + qRound(high + margin - length));
        if (low - margin < 0 || high - low > length)
            bar->setValue(bar->value() + qRound(low - margin));
    };
    bring(q->horizontalScrollBar(), shown.left(), shown.right(), viewport.width(), marginX);
    bring(q->verticalScrollBar(), shown.top(), shown.bottom(), viewport.height(), marginY);
}

void PdfPageView::Private::requestShownPages(int first, int last)
{
    if (!document)
        return;
    QList<int> wanted;
    for (int page = first; page <= last; ++page)
        wanted.append(page);
    // One ahead in reading order, then one behind.
    if (last + 1 < count())
        wanted.append(last + 1);
    if (first > 0)
        wanted.append(first - 1);
    QList<RenderRequest> requests;
    for (const int page : std::as_const(wanted)) {
        const QSize pixels = deviceSize(page);
        if (pixels.isEmpty() || failedPages.contains(page))
            continue;
        const PageImageCache::Entry *found = images.find(page);
        if (found && isCurrentImage(page, found->image.size(), found->tint))
            continue;
        requests.append({images.generation(), page, pixels, tint});
    }
    const double room =
        requests.isEmpty() ? 0.0 : double(requests.first().pixels.width()) * requests.first().pixels.height();
    dropFarImages(first, last, room);
    document->requestRenders(std::move(requests));
}

void PdfPageView::Private::dropFarImages(int first, int last, double room)
{
    images.dropFar(first, last, room,
                   [this](int page, QSize pixels, Tint of) { return isCurrentImage(page, pixels, of); });
}

void PdfPageView::Private::rendered(const RenderRequest &request, const QImage &image)
{
    if (request.generation != images.generation() || request.page >= count())
        return;
    if (!images.keep(request.page, image, request.tint, isCurrentImage(request.page, request.pixels, request.tint)))
        return;
    const qint64 top = q->verticalScrollBar()->value();
    dropFarImages(layout.pageAtHeight(top), layout.pageAtHeight(top + q->viewport()->height()), 0);
    q->viewport()->update(q->pageRect(request.page));
}

void PdfPageView::Private::setSelection(int page, QString text, QList<QPolygonF> bounds)
{
    if (page == selectionPage && text == selectionText && bounds == selectionBounds)
        return;
    const bool had = !selectionText.isEmpty() || !selectionBounds.isEmpty();
    selectionPage = page;
    selectionText = std::move(text);
    selectionBounds = std::move(bounds);
    q->viewport()->update();
    if (had || !selectionText.isEmpty() || !selectionBounds.isEmpty())
        Q_EMIT q->selectionChanged();
}

QPointF PdfPageView::Private::ontoText(int page, QPointF point) const
{
    const QList<QRectF> *runs = document ? document->textRuns(page) : nullptr;
    if (!runs)
        return point;
    // QtPdf finds no character more than a few points from a point, and then selects nothing: a
    // drag that starts in the margin or ends past a line's end is moved onto the nearest run,
    // preferring one of the same line, just inside its edge.
    const QRectF *nearest = nullptr;
    double best = 0;
    for (const QRectF &run : *runs) {
        const double dx = std::max({run.left() - point.x(), point.x() - run.right(), 0.0});
        const double dy = std::max({run.top() - point.y(), point.y() - run.bottom(), 0.0});
        const double distance = dy * 1e6 + dx;
        if (!nearest || distance < best) {
            nearest = &run;
            best = distance;
        }
    }
    if (!nearest || nearest->isEmpty())
        return point;
    const double inset = std::min(0.01, nearest->width() / 4);
    return QPointF(std::clamp(point.x(), nearest->left() + inset, nearest->right() - inset),
                   std::clamp(point.y(), nearest->top(), nearest->bottom()));
}

void PdfPageView::Private::requestSelection()
{
    const int page = selectionPage;
    selecting = true;
    document->requestSelection(page, ontoText(page, pressedAt), ontoText(page, draggedTo));
}

PdfPageView::PdfPageView(QWidget *parent) : QAbstractScrollArea(parent), d(std::make_unique<Private>(this))
{
    // Once for the program: screen readers read the pages through it.
    static const bool readable = [] {
        QAccessible::installFactory(&PageViewAccessible::create);
        return true;
    }();
    Q_UNUSED(readable);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

PdfPageView::~PdfPageView() = default;

void PdfPageView::setDocument(DocumentService *document)
{
    d->images.reset();
    for (const QMetaObject::Connection &connection : std::as_const(d->connections))
        disconnect(connection);
    d->connections.clear();
    d->document = document;
    if (document) {
        d->connections = {
            connect(document, &DocumentService::pageSizesRead, this, [this] { d->pageSizesRead(); }),
            connect(document, &DocumentService::pageRendered, this,
                    [this](RenderRequest request, QImage image) { d->rendered(request, image); }),
            connect(document, &DocumentService::pageFailed, this,
                    [this](int page) {
                        d->failedPages.insert(page);
                        viewport()->update(pageRect(page));
                    }),
            // A drag that began before its page's runs were known is asked again with them.
            connect(document, &DocumentService::pageTextRead, this,
                    [this](int page) {
                        if (d->selecting && page == d->selectionPage)
                            d->requestSelection();
                        if (page == d->current && QAccessible::isActive())
                            if (const QString *text = d->currentText()) {
                                QAccessibleTextInsertEvent inserted(this, 0, *text);
                                QAccessible::updateAccessibility(&inserted);
                            }
                    }),
            connect(document, &DocumentService::selected, this,
                    [this](int page, QString text, QList<QPolygonF> bounds) {
                        if ((d->selecting || d->keySelecting) && page == d->selectionPage)
                            d->setSelection(page, std::move(text), std::move(bounds));
                    }),
            connect(document, &DocumentService::stretchBounds, this,
                    [this](int page, int start, int length, QList<QPolygonF> bounds) {
                        if (page != d->spokenPage || start != d->spokenStart || length != d->spokenLength)
                            return;
                        d->spokenBounds = lineBoxes(bounds);
                        if (d->spokenBounds.isEmpty())
                            return;
                        QRectF area;
                        for (const QRectF &line : std::as_const(d->spokenBounds))
                            area |= line;
                        d->ensureVisible(page, area);
                        viewport()->update();
                    }),
        };
    }
    d->points = {};
    d->read = {};
    d->pagesRead = 0;
    if (document)
        d->takePageSizes();
    d->failedPages.clear();
    d->selecting = false;
    d->keySelecting = false;
    d->caret = d->anchor = 0;
    d->hits.clear();
    d->hitsOfPage.clear();
    d->currentHit = -1;
    d->toggled.reset();
    d->selectionPage = -1;
    d->setSelection(-1, {}, {});
    d->spokenPage = -1;
    d->spokenLength = 0;
    d->spokenBounds.clear();
    const bool leftFit = d->fit != Fit::None;
    d->fit = Fit::None;
    const double before = d->zoom;
    d->zoom = boundedZoom(1.0, maxZoom());
    d->layOut();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    const bool wasFirst = d->current == 0;
    d->setCurrent(0);
    if (wasFirst)
        d->pageChangedForReaders(-1);
    viewport()->update();
    if (leftFit)
        Q_EMIT fitChanged(Fit::None);
    if (d->zoom != before)
        Q_EMIT zoomChanged(d->zoom);
}

DocumentService *PdfPageView::document() const
{
    return d->document;
}

int PdfPageView::pageCount() const
{
    return d->count();
}

int PdfPageView::currentPage() const
{
    return d->current;
}

void PdfPageView::goToPage(int page)
{
    if (d->count() == 0)
        return;
    const int target = std::clamp(page, 0, d->count() - 1);
    d->jumping = true;
    verticalScrollBar()->setValue(int(std::min<qint64>(d->layout.top(target), INT_MAX)));
    d->jumping = false;
    d->setCurrent(target);
}

void PdfPageView::showLocation(int page, QPointF point)
{
    d->ensureVisible(page, QRectF(point, QSizeF(0, 0)));
}

double PdfPageView::zoom() const
{
    return d->zoom;
}

void PdfPageView::setZoom(double zoom)
{
    if (d->fit != Fit::None) {
        d->fit = Fit::None;
        Q_EMIT fitChanged(Fit::None);
    }
    d->applyZoom(zoom, viewport()->rect().center());
}

void PdfPageView::zoomBy(double factor, std::optional<QPoint> anchor)
{
    if (d->fit != Fit::None) {
        d->fit = Fit::None;
        Q_EMIT fitChanged(Fit::None);
    }
    d->applyZoom(d->zoom * factor, anchor.value_or(viewport()->rect().center()));
}

double PdfPageView::maxZoom() const
{
    return kovalin::maxZoom(d->points, d->perPoint(), d->ratio());
}

PdfPageView::Fit PdfPageView::fit() const
{
    return d->fit;
}

void PdfPageView::setFit(Fit fit)
{
    if (fit != d->fit) {
        d->fit = fit;
        Q_EMIT fitChanged(fit);
    }
    d->applyFit();
}

PageArrangement PdfPageView::arrangement() const
{
    return d->arrangement;
}

void PdfPageView::setArrangement(PageArrangement arrangement)
{
    if (arrangement == d->arrangement)
        return;
    const int page = d->current;
    d->arrangement = arrangement;
    d->layOut();
    if (d->fit != Fit::None)
        d->applyFit();
    goToPage(page);
    viewport()->update();
}

PdfPageView::Tint PdfPageView::tint() const
{
    return d->tint;
}

void PdfPageView::setTint(Tint tint)
{
    if (tint == d->tint)
        return;
    // Images of the old tint stay on screen until their pages arrive in the new one.
    d->tint = tint;
    viewport()->update();
}

void PdfPageView::setHits(QList<PdfHit> hits, int current)
{
    d->hits = std::move(hits);
    d->hitsOfPage.clear();
    for (int i = 0; i < d->hits.size(); ++i)
        d->hitsOfPage[d->hits[i].page].append(i);
    d->currentHit = current >= 0 && current < d->hits.size() ? current : -1;
    if (d->currentHit >= 0) {
        const PdfHit &hit = d->hits[d->currentHit];
        QRectF area;
        for (const QRectF &rect : hit.rects)
            area = area.isNull() ? rect : area.united(rect);
        d->ensureVisible(hit.page, area);
    }
    viewport()->update();
}

QString PdfPageView::pageText() const
{
    const QString *text = d->currentText();
    return text ? *text : QString();
}

int PdfPageView::caret() const
{
    return d->caret;
}

void PdfPageView::setCaret(int offset)
{
    d->selectText(offset, offset);
}

std::pair<int, int> PdfPageView::textSelection() const
{
    if (!d->keySelecting || d->selectionPage != d->current)
        return {d->caret, d->caret};
    return {std::min(d->anchor, d->caret), std::max(d->anchor, d->caret)};
}

void PdfPageView::selectText(int start, int end)
{
    d->selectText(start, end);
}

void PdfPageView::markSpoken(int page, int start, int length)
{
    if (page == d->spokenPage && start == d->spokenStart && length == d->spokenLength)
        return;
    const bool shown = !d->spokenBounds.isEmpty();
    d->spokenPage = length > 0 ? page : -1;
    d->spokenStart = start;
    d->spokenLength = length;
    d->spokenBounds.clear();
    if (shown)
        viewport()->update();
    if (length > 0 && d->document)
        d->document->requestStretchBounds(page, start, length);
}

QList<QRectF> PdfPageView::spokenBounds() const
{
    return d->spokenBounds;
}

bool PdfPageView::hasSelection() const
{
    return !d->selectionText.isEmpty();
}

QString PdfPageView::selectedText() const
{
    return d->selectionText;
}

void PdfPageView::clearSelection()
{
    d->keySelecting = false;
    d->anchor = d->caret;
    d->setSelection(-1, {}, {});
}

bool PdfPageView::copySelection()
{
    if (!hasSelection())
        return false;
    QGuiApplication::clipboard()->setText(d->selectionText);
    return true;
}

double PdfPageView::keptPixels() const
{
    return d->images.pixels();
}

bool PdfPageView::isPageFailed(int page) const
{
    return d->failedPages.contains(page);
}

QRect PdfPageView::pageRect(int page) const
{
    if (page < 0 || page >= d->count() || d->layout.size(page).isEmpty())
        return {};
    const QPoint offset = d->scrolled();
    return QRect(QPoint(int(d->pageLeft(page) - offset.x()), int(d->layout.top(page) - offset.y())),
                 d->layout.size(page));
}

void PdfPageView::paintEvent(QPaintEvent *event)
{
    // A window moved to a denser screen is held to the bound there before a page is rendered
    // (after this paint: scrolling now would paint over it).
    const bool overBound = d->zoom > maxZoom();
    if (overBound)
        QTimer::singleShot(0, this, [this] { d->applyZoom(d->zoom, viewport()->rect().center()); });
    const TintPalette palette = tintPalette(d->tint);
    const QColor ink = QColor::fromRgb(palette.ink);
    QPainter painter(viewport());
    painter.fillRect(event->rect(), QColor::fromRgb(palette.background));
    if (d->count() == 0)
        return;
    const qint64 top = verticalScrollBar()->value();
    const qint64 bottom = top + viewport()->height();
    const int first = d->layout.pageAtHeight(top);
    int last = first;
    const QRect exposed = event->rect();
    const QColor hitColour(255, 220, 0, 90);
    const QColor currentHitColour(255, 140, 0, 150);
    const QColor selectionColour(40, 110, 220, 90);
    // Apart from a selection, over any tint: a wash and a line under each of the lines read.
    const QColor spokenColour(0, 150, 110, 70);
    const QColor spokenLine(0, 120, 90);
    for (int page = first; page < d->count() && d->layout.top(page) < bottom; ++page) {
        last = page;
        const QRect rect = pageRect(page);
        const QRect target = rect.intersected(exposed);
        if (target.isEmpty())
            continue;
        const PageImageCache::Entry *found = d->images.find(page);
        if (!found) {
            painter.fillRect(target, QColor::fromRgb(palette.paper));
            if (d->failedPages.contains(page)) {
                painter.setPen(ink);
                // In the middle of what is in sight of the page, not of a page taller than the view.
                painter.drawText(rect.intersected(viewport()->rect()).adjusted(16, 16, -16, -16),
                                 Qt::AlignCenter | Qt::TextWordWrap, texts::pageCannotBeShown());
            }
        } else {
            // Only the exposed part is drawn; an image of another zoom is stretched until its
            // replacement arrives.
            const QImage &image = found->image;
            const double sx = double(image.width()) / rect.width();
            const double sy = double(image.height()) / rect.height();
            const QRectF source((target.left() - rect.left()) * sx, (target.top() - rect.top()) * sy,
                                target.width() * sx, target.height() * sy);
            painter.drawImage(QRectF(target), image, source);
        }
        for (const int index : d->hitsOfPage.value(page)) {
            for (const QRectF &area : d->hits[index].rects)
                painter.fillRect(d->toViewport(page, area), index == d->currentHit ? currentHitColour : hitColour);
        }
        if (page == d->selectionPage && !d->selectionBounds.isEmpty()) {
            painter.save();
            painter.setPen(Qt::NoPen);
            painter.setBrush(selectionColour);
            const QRect shown = pageRect(page);
            painter.translate(shown.topLeft());
            painter.scale(d->scale(), d->scale());
            for (const QPolygonF &polygon : std::as_const(d->selectionBounds))
                painter.drawPolygon(polygon);
            painter.restore();
        }
        if (page == d->spokenPage && !d->spokenBounds.isEmpty()) {
            const double factor = d->scale();
            for (const QRectF &line : std::as_const(d->spokenBounds)) {
                const QRectF area = d->toViewport(page, line);
                painter.fillRect(area, spokenColour);
                painter.fillRect(QRectF(area.left(), area.bottom(), area.width(), std::max(2.0, factor * 1.5)),
                                 spokenLine);
            }
        }
    }
    if (!overBound)
        d->requestShownPages(first, last);
}

void PdfPageView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    d->layOut();
    d->applyFit();
    d->updateCurrent();
}

void PdfPageView::scrollContentsBy(int dx, int dy)
{
    // A page that could not be shown says so in the middle of its part in sight, which moves
    // with every scroll: then the whole view is drawn again.
    if (d->failedPages.isEmpty())
        viewport()->scroll(dx, dy);
    else
        viewport()->update();
    d->updateCurrent();
}

void PdfPageView::keyPressEvent(QKeyEvent *event)
{
    const bool control = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Alt and Meta chords belong to the window (Alt+Left goes back).
    const bool other = event->modifiers() & (Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    if (other) {
        event->ignore();
    } else if (event->matches(QKeySequence::Copy)) {
        copySelection();
    } else if (shift && !control
               && (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down
                   || key == Qt::Key_Home || key == Qt::Key_End)) {
        // Shift and the arrows select from the caret, as in a text; the page's text is asked for
        // on the first press.
        if (const QString *text = d->currentText()) {
            const int from = d->keySelecting ? d->anchor : d->caret;
            d->selectText(from, int(caretMovedBy(*text, d->caret, key)));
        } else if (d->document) {
            d->document->requestPageText(d->current);
        }
    } else if (control && (key == Qt::Key_Plus || key == Qt::Key_Equal)) {
        zoomBy(kZoomStep);
    } else if (control && key == Qt::Key_Minus) {
        zoomBy(1 / kZoomStep);
    } else if (control && key == Qt::Key_0) {
        setZoom(1.0);
    } else if (control && key == Qt::Key_Home) {
        goToPage(0);
    } else if (control && key == Qt::Key_End) {
        goToPage(d->count() - 1);
    } else if (control) {
        QAbstractScrollArea::keyPressEvent(event);
    } else if (key == Qt::Key_PageDown || key == Qt::Key_Right || (key == Qt::Key_Space && !shift)) {
        // A row at a time: the next spread, or the next page.
        goToPage(d->layout.row(d->current).second + 1);
    } else if (key == Qt::Key_PageUp || key == Qt::Key_Left || key == Qt::Key_Space) {
        goToPage(d->current > 0 ? d->layout.row(d->current - 1).first : 0);
    } else if (key == Qt::Key_Home) {
        goToPage(0);
    } else if (key == Qt::Key_End) {
        goToPage(d->count() - 1);
    } else if (key == Qt::Key_Down) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    } else if (key == Qt::Key_Up) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void PdfPageView::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0)
        zoomBy(std::pow(kWheelZoomStep, steps), event->position().toPoint());
    event->accept();
}

void PdfPageView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    clearSelection();
    d->selecting = false;
    d->keySelecting = false;
    const QPoint at = event->position().toPoint();
    const std::optional<int> page = d->pageUnder(at);
    d->selectionPage = page.value_or(-1);
    if (page && d->document) {
        d->pressedAt = d->toPoints(*page, at);
        // The runs arrive before the drag goes far; until then the points are taken as they are.
        d->document->requestPageText(*page);
    }
    event->accept();
}

void PdfPageView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const bool overPage = d->pageUnder(at).has_value();
    if (overPage != d->overPage) {
        d->overPage = overPage;
        viewport()->setCursor(overPage ? Qt::IBeamCursor : Qt::ArrowCursor);
    }
    const int page = d->selectionPage;
    if (!(event->buttons() & Qt::LeftButton) || page < 0 || !d->document) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    // The selection stays on the page where it began: the end is held to that page's text.
    d->draggedTo = d->toPoints(page, at);
    d->requestSelection();
    event->accept();
}

void PdfPageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    event->accept();
}

void PdfPageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || d->count() == 0) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    double target = 1.0;
    if (d->toggled && d->toggled->second == d->zoom) {
        target = d->toggled->first;
        d->toggled.reset();
    } else {
        // As far as the zoom goes (3, or the bound of a book of huge pages), and back again.
        const double larger = maxZoom();
        if (larger > d->zoom * 1.01) {
            d->toggled = std::pair(d->zoom, larger);
            target = larger;
        } else {
            d->toggled.reset();
        }
    }
    if (d->fit != Fit::None) {
        d->fit = Fit::None;
        Q_EMIT fitChanged(Fit::None);
    }
    d->applyZoom(target, at);
    if (d->toggled)
        d->toggled->second = d->zoom;
    event->accept();
}

} // namespace kovalin
