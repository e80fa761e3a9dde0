#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>

#include <functional>

namespace kovalin {

// Paints one book of a list model as a card: its cover fitted into the card's cover box (a book
// icon while there is none), the title on up to two lines, the author, the due line and the
// download state with its bar. The model gives the texts through the roles below; the card's
// size is the view's grid size.
class BookCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum Role {
        CodeRole = Qt::UserRole + 1,
        AuthorRole,
        DueTextRole,
        // DueUrgency as an int.
        DueUrgencyRole,
        SyncTextRole,
        // 0 to 100 while the size is known, -1 for no bar.
        ProgressRole,
    };
    enum class DueUrgency { Normal, Soon, Past };

    // The cover of a book (by its code) at a size in device pixels: a null pixmap while there is none.
    using CoverSource = std::function<QPixmap(const QString &code, QSize deviceSize)>;

    explicit BookCardDelegate(CoverSource covers, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Widgets set on an item (the retry button) sit at the foot of its cover box.
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

    // The card within an item's cell, and where its cover is fitted.
    static QRect cardRect(const QRect &cell);
    static QRect coverBox(const QRect &cell);
    // The caption's height under the cover, the same for every card: it follows the system's
    // text size.
    static int captionHeight();
    // The height of a card of this width: its cover box, a little less tall than a book's 2:3
    // over the card's inner width, and the caption.
    static int cardHeight(int width);
    // The gap between two cards.
    static constexpr int kGap = 12;

private:
    CoverSource m_covers;
};

} // namespace kovalin
