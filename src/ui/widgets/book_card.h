#pragma once

#include "core/library/borrow_records.h"

#include <QPixmap>
#include <QWidget>

namespace kovalin {

// One book on the shelf: its cover (a book icon until a cover is set), its title and author.
// Reachable from the keyboard (Enter or Space opens it, arrow keys move through the grid) and
// named for screen readers.
class BookCard : public QWidget {
    Q_OBJECT
public:
    BookCard(BorrowItem book, QWidget *parent);

    const BorrowItem &book() const { return m_book; }
    void setCover(const QPixmap &cover);
    const QPixmap &cover() const { return m_cover; }

Q_SIGNALS:
    void chosen(const kovalin::BorrowItem &book);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    BorrowItem m_book;
    QPixmap m_cover;
};

} // namespace kovalin
