/*
 * Paints the items of a list model as book cards and holds the geometry they are laid out by.
 * cardRect() takes the gap off an item's cell, coverBox() takes the padding and the caption off
 * that, and both paint() and updateEditorGeometry() start from the same box, so a widget set on an
 * item lands on the painted cover. captionHeight() and cardHeight() give the matching sizes to
 * whoever sets the view's grid. Nothing is cached here: fonts, theme and texts are read again at
 * each paint.
 */
#include "ui/widgets/book_card_delegate.h"

#include "ui/widgets/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QIcon>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTextLayout>

#include <cmath>

namespace kovalin {

namespace {

constexpr int kPadding = 8;
constexpr int kBarHeight = 3;
constexpr double kRadius = 12;
// The cover box's height over its width.
constexpr double kCoverRatio = 1.3;

// The system's text size times the factor, in points where the system gives its size in points.
QFont systemFont(double factor)
{
    // pointSizeF() is -1 for a font set in pixels, which is why there is a second branch; there 20
    // pixels times 1.1 gives 22, and the result is held to at least 1.
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * factor))));
    return font;
}

QFont titleFont()
{
    QFont font = systemFont(1.1);
    font.setBold(true);
    return font;
}

// The author, due and download lines: the system's own size, which a reader chose to read.
QFont smallFont()
{
    return systemFont(1.0);
}

int titleLine()
{
    return QFontMetrics(titleFont()).height();
}

int smallLine()
{
    return QFontMetrics(smallFont()).height();
}

// The title broken into at most two lines for the width, the second cut off with an ellipsis.
// The text layout breaks where the script allows (between words, or between any two CJK
// characters).
QStringList titleLines(const QString &title, const QFont &font, int width)
{
    QTextLayout layout(title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return {};
    }
    // The width has to be set before the next line is created, because it decides where this line
    // ends and the next one begins.
    first.setLineWidth(width);
    QTextLine second = layout.createLine();
    if (second.isValid())
        second.setLineWidth(width);
    layout.endLayout();
    QStringList lines{title.mid(first.textStart(), first.textLength()).trimmed()};
    if (second.isValid()) {
        // Takes everything from the second line's start to the title's end, not just what fits on
        // that line, so that elidedText() sees the overflow and adds the ellipsis.
        const QString rest = title.mid(second.textStart()).trimmed();
        lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
    }
    return lines;
}

void drawLine(QPainter *painter, const QRect &rect, const QString &text, bool rightToLeft)
{
    // Absolute: a right-to-left direction would otherwise mirror the alignment back to the left.
    QTextOption option(Qt::AlignVCenter | Qt::AlignAbsolute | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    // The callers have already fitted the text to the width; wrapping again could push words out
    // of the one-line rectangle.
    option.setWrapMode(QTextOption::NoWrap);
    painter->drawText(QRectF(rect), text, option);
}

} // namespace

BookCardDelegate::BookCardDelegate(CoverSource covers, QObject *parent)
    : QStyledItemDelegate(parent), m_covers(std::move(covers))
{
}

int BookCardDelegate::captionHeight()
{
    // Adds up the rows in the order paint() lays them out: two title lines, three small lines, the
    // bar and the spaces between. With title lines of 20 and small lines of 16 it is 8 + 40 + 2 +
    // 48 + 4 + 3 + 8 = 113. A change to either place needs the same change in the other.
    return kPadding + 2 * titleLine() + 2 + 3 * smallLine() + 4 + kBarHeight + kPadding;
}

int BookCardDelegate::cardHeight(int width)
{
    // The reverse of coverBox(): a width of 176 leaves 160 inside the padding, 160 * 1.3 is 208,
    // and with a caption of 113 the card is 329 high, from which coverBox() gets 208 back.
    return kPadding + int(std::lround(std::max(1, width - 2 * kPadding) * kCoverRatio)) + captionHeight();
}

QRect BookCardDelegate::cardRect(const QRect &cell)
{
    // Half the gap goes on each side, so two neighbouring cells make up a whole one. The right and
    // bottom take the remainder, which keeps the sum exact for an odd gap too.
    return cell.adjusted(kGap / 2, kGap / 2, -(kGap - kGap / 2), -(kGap - kGap / 2));
}

QRect BookCardDelegate::coverBox(const QRect &cell)
{
    const QRect card = cardRect(cell);
    return QRect(card.left() + kPadding, card.top() + kPadding, std::max(1, card.width() - 2 * kPadding),
                 std::max(1, card.height() - captionHeight() - kPadding));
}

QSize BookCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Every card has the size of the view's grid cell, which the view works out from its width.
    if (const auto *list = qobject_cast<const QListView *>(option.widget); list && list->gridSize().isValid())
        return list->gridSize();
    // Used outside a list view, or in one whose grid size has not been set.
    return {160, 300};
}

void BookCardDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                            const QModelIndex &) const
{
    const QRect box = coverBox(option.rect);
    const QSize size = editor->sizeHint().boundedTo(box.size());
    // Centred across the box; a widget larger than the box has been cut down to it by boundedTo().
    editor->setGeometry(QRect(QPoint(box.center().x() - size.width() / 2, box.bottom() - size.height() - 4), size));
}

void BookCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Theme theme = Theme::of(option.widget);
    const QRect card = cardRect(option.rect);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter->fillPath(shape, theme.surfaceVariant);

    const QRect box = coverBox(option.rect);
    const qreal ratio = option.widget ? option.widget->devicePixelRatioF() : 1.0;
    const QString code = index.data(CodeRole).toString();
    // The source is asked in device pixels: a box of 160 by 208 at a ratio of 2 asks for 320 by
    // 416, and setting the ratio on the pixmap brings it back to 160 by 208 when drawn.
    QPixmap cover = m_covers ? m_covers(code, box.size() * ratio) : QPixmap();
    if (!cover.isNull()) {
        // Decoded for this box at this ratio: drawn as it is, centred, never scaled or cropped.
        cover.setDevicePixelRatio(ratio);
        const QSizeF shown = cover.deviceIndependentSize();
        const QPointF at(box.left() + (box.width() - shown.width()) / 2,
                         box.top() + (box.height() - shown.height()) / 2);
        painter->drawPixmap(at, cover);
    } else {
        const QIcon icon =
            (option.widget ? option.widget->style() : QApplication::style())->standardIcon(QStyle::SP_FileIcon);
        icon.paint(painter, QRect(box.center() - QPoint(20, 20), QSize(40, 40)));
    }

    // QRect::bottom() is the last row inside the box, hence the 1 before the padding.
    const QRect caption(card.left() + kPadding, box.bottom() + 1 + kPadding, card.width() - 2 * kPadding,
                        captionHeight() - 2 * kPadding);
    const QString title = index.data(Qt::DisplayRole).toString();
    // Decided once for the whole title, so that a second line starting in another script stays on
    // the same side as the first.
    const bool rightToLeft = title.isRightToLeft();
    painter->setFont(titleFont());
    painter->setPen(theme.onSurface);
    int y = caption.top();
    for (const QString &line : titleLines(title, titleFont(), caption.width())) {
        drawLine(painter, QRect(caption.left(), y, caption.width(), titleLine()), line, rightToLeft);
        y += titleLine();
    }
    // Leaves room for two title lines even when there is one, so the author stands at the same
    // height on every card.
    y = caption.top() + 2 * titleLine() + 2;

    painter->setFont(smallFont());
    const QFontMetrics small(smallFont());
    // Moves y down even for an empty text, which keeps the rows below it and the bar in place.
    const auto drawSmall = [&](const QString &text, const QColor &colour) {
        painter->setPen(colour);
        drawLine(painter, QRect(caption.left(), y, caption.width(), smallLine()),
                 small.elidedText(text, Qt::ElideRight, caption.width()), text.isRightToLeft());
        y += smallLine();
    };
    drawSmall(index.data(AuthorRole).toString(), theme.onSurfaceVariant);
    const QString due = index.data(DueTextRole).toString();
    // A model that gives no urgency reads as 0, which is Normal.
    const auto urgency = DueUrgency(index.data(DueUrgencyRole).toInt());
    // A loan about to run out stands out in amber, one that has run out in red, both in bold.
    const QColor dueColour = urgency == DueUrgency::Past   ? theme.duePast
                             : urgency == DueUrgency::Soon ? theme.dueSoon
                                                           : theme.onSurfaceVariant;
    if (urgency != DueUrgency::Normal) {
        QFont bold = smallFont();
        bold.setBold(true);
        painter->setFont(bold);
    }
    drawSmall(due, dueColour);
    painter->setFont(smallFont());
    drawSmall(index.data(SyncTextRole).toString(), theme.onSurface);
    // A missing value reads as 0 and draws an empty bar; only a negative one leaves the bar out.
    const int progress = index.data(ProgressRole).toInt();
    if (progress >= 0) {
        const QRect bar(caption.left(), y + 4, caption.width(), kBarHeight);
        painter->fillRect(bar, theme.surface);
        // At a width of 150, a progress of 40 fills 60 pixels; anything above 100 fills the bar
        // and no more.
        painter->fillRect(QRect(bar.topLeft(), QSize(bar.width() * std::min(progress, 100) / 100, bar.height())),
                          theme.primary);
    }

    // One outline at most, the focus ring first, then the hover, then the theme's edge. Each is
    // inset by half its pen's width, so the stroke stays within the card.
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(theme.focusRing, 2));
        painter->drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), kRadius, kRadius);
    } else if (option.state & QStyle::State_MouseOver) {
        painter->setPen(QPen(theme.outline, 1));
        painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    } else if (theme.edge.alpha() > 0) {
        painter->setPen(QPen(theme.edge, 1));
        painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }
    painter->restore();
}

} // namespace kovalin
