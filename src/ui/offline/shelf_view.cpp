#include "ui/offline/shelf_view.h"

#include "ui/widgets/book_card_delegate.h"

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace kovalin {

int shelfColumns(double width, double textScale)
{
    width /= std::max(1.0, textScale);
    if (width > 1200)
        return 6;
    if (width > 900)
        return 5;
    if (width > 600)
        return 4;
    if (width > 400)
        return 3;
    if (width > 200)
        return 2;
    return 1;
}

double systemTextScale()
{
    return std::max(1.0, QFontInfo(QApplication::font()).pointSizeF() / 9.0);
}

ShelfView::ShelfView(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("shelfGrid"));
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setLayoutMode(QListView::SinglePass);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // The cards draw their own ground and focus ring; the view's base is the page's.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    constexpr int edge = kMargin - BookCardDelegate::kGap / 2;
    setViewportMargins(edge, edge, edge, edge);
    connect(this, &QAbstractItemView::clicked, this, &ShelfView::chosen);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        // A change of the number of books may add or remove the need for a scroll bar.
        queueCellsUpdate();
    });
}

void ShelfView::queueCellsUpdate()
{
    if (m_updateQueued)
        return;
    m_updateQueued = true;
    QTimer::singleShot(0, this, &ShelfView::updateCells);
}

QPair<int, QSize> ShelfView::cellsFor(int width)
{
    // The columns come from the viewport's width; the cards fill it within the margin.
    constexpr int gap = BookCardDelegate::kGap;
    const int columns = shelfColumns(width, systemTextScale());
    // A pixel to spare: the view wraps a card that would end on the viewport's last pixel.
    const int card = std::max(40, (width - 2 * kMargin - (columns - 1) * gap - 1) / columns);
    // The cards are as tall as their captions need at the system's text size.
    return {columns, QSize(card + gap, BookCardDelegate::cardHeight(card) + gap)};
}

void ShelfView::updateCells()
{
    m_updateQueued = false;
    const int frame = 2 * frameWidth();
    constexpr int edge = kMargin - BookCardDelegate::kGap / 2;
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    const int height = std::max(1, this->height() - frame - 2 * edge);
    struct Cells {
        int columns;
        QSize cell;
        int contentHeight;
    };
    const auto cellsFor = [&](int viewportWidth) {
        const auto [columns, cell] = ShelfView::cellsFor(viewportWidth);
        const int rows = (count + columns - 1) / columns;
        return Cells{columns, cell, rows * cell.height()};
    };
    // Whether the scroll bar shows is decided here, from the size alone: left to the view, a bar
    // that narrows the cards could make it unneeded again, and so on for ever.
    const int full = std::max(1, width() - frame);
    Cells cells = cellsFor(full);
    const bool scrolls = cells.contentHeight > height;
    if (scrolls)
        cells = cellsFor(full - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar()));
    setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_columns = cells.columns;
    if (cells.cell != gridSize()) {
        setGridSize(cells.cell);
        // The uniform size is cached from the first card: forget it.
        setUniformItemSizes(false);
        setUniformItemSizes(true);
        Q_EMIT cellsChanged();
        if (currentIndex().isValid())
            QTimer::singleShot(0, this, [this] { scrollTo(currentIndex()); });
    }
}

QPair<int, int> ShelfView::rowsInView() const
{
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    if (count == 0 || !gridSize().isValid())
        return {0, -1};
    const int origin = visualRect(model()->index(0, 0, rootIndex())).top();
    const int line = gridSize().height();
    const int first = std::max(0, (0 - origin) / line);
    const int last = std::max(first, (viewport()->height() - 1 - origin) / line);
    return {std::min(count - 1, first * m_columns), std::min(count - 1, (last + 1) * m_columns - 1)};
}

QPair<int, int> ShelfView::rowsNear() const
{
    const auto [first, last] = rowsInView();
    if (last < first)
        return {first, last};
    const int count = model()->rowCount(rootIndex());
    const int screen = (viewport()->height() / std::max(1, gridSize().height()) + 1) * m_columns;
    return {std::max(0, first - screen), std::min(count - 1, last + screen)};
}

void ShelfView::changeEvent(QEvent *event)
{
    QListView::changeEvent(event);
    // The captions follow the system's text size, and the cards their captions.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange)
        queueCellsUpdate();
}

void ShelfView::resizeEvent(QResizeEvent *event)
{
    updateCells();
    QListView::resizeEvent(event);
}

void ShelfView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (currentIndex().isValid() && event->modifiers() == Qt::NoModifier) {
            Q_EMIT chosen(currentIndex());
            return;
        }
        break;
    default: break;
    }
    QListView::keyPressEvent(event);
}

void ShelfView::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    Q_EMIT painted();
}

void ShelfView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    queueCellsUpdate();
}

void ShelfView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    QListView::rowsAboutToBeRemoved(parent, start, end);
    queueCellsUpdate();
}

} // namespace kovalin
