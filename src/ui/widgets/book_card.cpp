/*
 * Paints one book as a rounded card and turns clicks and keys into a signal that carries its
 * record. The constructor sets the texts, setCover() swaps the picture and asks for a repaint, and
 * paintEvent() works out the whole layout again from the widget's current size. Arrow keys find
 * the other cards through the parent and hand one of them the focus, so the cards of a grid have
 * to be direct children of the same parent.
 */
#include "ui/widgets/book_card.h"

#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace kovalin {

namespace {
constexpr int kCaptionHeight = 60;
}

BookCard::BookCard(BorrowItem book, QWidget *parent) : QWidget(parent), m_book(std::move(book))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_book.title + QStringLiteral(", ") + m_book.author);
    // Tooltips render anything that looks like markup; the title is the library's text, shown as it is.
    setToolTip(QStringLiteral("<p>%1</p>").arg(m_book.title.toHtmlEscaped()));
}

void BookCard::setCover(const QPixmap &cover)
{
    // A null pixmap brings the file icon back.
    m_cover = cover;
    update();
}

void BookCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.setClipPath(shape);
    p.fillRect(rect(), palette().color(QPalette::AlternateBase));
    // With a height of 200 the cover takes rows 0 to 139 and the caption starts at row 143, 52
    // high. A widget lower than the caption gets an empty cover area, not a negative one.
    const QRect coverArea(0, 0, width(), std::max(0, height() - kCaptionHeight));
    if (!m_cover.isNull()) {
        p.drawPixmap(coverArea,
                     m_cover.scaled(coverArea.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation),
                     QRect(QPoint(0, 0), coverArea.size()));
    } else {
        const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
        icon.paint(&p, QRect(coverArea.center() - QPoint(20, 20), QSize(40, 40)));
    }
    const QRect caption(8, coverArea.bottom() + 4, width() - 16, kCaptionHeight - 8);
    QFont titleFont = font();
    titleFont.setPixelSize(12);
    titleFont.setBold(true);
    p.setFont(titleFont);
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics titleMetrics(titleFont);
    // Two lines at most, the second cut off with an ellipsis.
    QString first = m_book.title;
    QString second;
    if (titleMetrics.horizontalAdvance(first) > caption.width()) {
        qsizetype cut = first.size();
        while (cut > 0 && titleMetrics.horizontalAdvance(first.left(cut)) > caption.width())
            --cut;
        // Goes back to a word's end: if nine characters of "Laut Bercerita" fit, the last space in
        // "Laut Berc" is at 4, so the lines are "Laut" and "Bercerita". Without a space (-1) the
        // cut stays between characters.
        const int space = int(first.left(cut).lastIndexOf(u' '));
        if (space > 0)
            cut = space;
        second = titleMetrics.elidedText(first.mid(cut).trimmed(), Qt::ElideRight, caption.width());
        first = first.left(cut);
    }
    p.drawText(QRect(caption.left(), caption.top(), caption.width(), titleMetrics.height()), Qt::AlignLeft, first);
    int y = caption.top() + titleMetrics.height();
    if (!second.isEmpty()) {
        p.drawText(QRect(caption.left(), y, caption.width(), titleMetrics.height()), Qt::AlignLeft, second);
        y += titleMetrics.height();
    }
    QFont authorFont = font();
    authorFont.setPixelSize(10);
    p.setFont(authorFont);
    p.setPen(Qt::gray);
    const QFontMetrics authorMetrics(authorFont);
    p.drawText(QRect(caption.left(), y + 2, caption.width(), authorMetrics.height()), Qt::AlignLeft,
               authorMetrics.elidedText(m_book.author, Qt::ElideRight, caption.width()));
    if (hasFocus()) {
        // The clip would shave the ring's outer edge at the corners.
        p.setClipping(false);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }
}

void BookCard::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging off the card before letting go takes the click back.
    if (rect().contains(event->position().toPoint()))
        Q_EMIT chosen(m_book);
}

void BookCard::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT chosen(m_book);
        return;
    }
    // Arrow keys move through the grid: left and right by one card, up and down by a row.
    const QList<BookCard *> cards = parentWidget()->findChildren<BookCard *>(QString(), Qt::FindDirectChildrenOnly);
    const qsizetype at = cards.indexOf(this);
    qsizetype columns = 0;
    // The cards level with the first one make up a row, so this follows however many columns the
    // layout has now.
    for (const BookCard *card : cards)
        columns += card->y() == cards.first()->y() ? 1 : 0;
    qsizetype target = -1;
    switch (event->key()) {
    case Qt::Key_Left: target = at - 1; break;
    case Qt::Key_Right: target = at + 1; break;
    case Qt::Key_Up: target = at - columns; break;
    case Qt::Key_Down: target = at + columns; break;
    default: QWidget::keyPressEvent(event); return;
    }
    // With 4 columns and 8 cards, Down from card 5 gives 9, which is past the end, so the focus
    // stays.
    if (target >= 0 && target < cards.size())
        cards[target]->setFocus(Qt::OtherFocusReason);
}

} // namespace kovalin
