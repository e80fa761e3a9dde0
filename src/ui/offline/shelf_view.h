#pragma once

#include <QListView>

namespace kovalin {

// Columns of the shelf's grid for the width of its viewport, at a text size textScale times the 9
// points the columns were laid out for: larger text needs wider cards, so the widths that call
// for more columns grow with it (one column, at twice the text on a narrow window).
int shelfColumns(double width, double textScale = 1.0);

// The system's text size over 9 points, never under 1.
double systemTextScale();

// The shelf's grid of cards: as many columns as shelfColumns gives for the viewport's width,
// cards of one size filling it within a margin, the scroll bar beside them (never over them),
// Qt's keyboard navigation scrolling the current card into view, and Enter or Space choosing it.
class ShelfView : public QListView {
    Q_OBJECT
public:
    explicit ShelfView(QWidget *parent = nullptr);

    // Between the grid and the view's edges (or its scroll bar).
    static constexpr int kMargin = 16;
    // The columns and the cell (card and gap) for a width inside the view's frame, scroll bar
    // excluded.
    static QPair<int, QSize> cellsFor(int width);

    int columns() const { return m_columns; }
    // The rows of the model near the viewport: those in view, and about a screen either way.
    QPair<int, int> rowsNear() const;
    // The rows in view.
    QPair<int, int> rowsInView() const;
    // Works the columns and the card size out again (after a change of width or of the number
    // of books).
    void updateCells();

Q_SIGNALS:
    void chosen(const QModelIndex &index);
    // The viewport was painted.
    void painted();
    // The cards' size changed.
    void cellsChanged();

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;

private:
    void queueCellsUpdate();

    int m_columns = 2;
    bool m_updateQueued = false;
};

} // namespace kovalin
