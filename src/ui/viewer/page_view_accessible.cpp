/*
 * Presents the page view to assistive technology as a read-only document with text. Qt gets the
 * object from create() and reaches the text methods through interface_cast(). Text, caret and
 * selection are read from the view at the time of each call and not stored here. There is at most
 * one selection, with index 0.
 */
#include "ui/viewer/page_view_accessible.h"

#include "ui/texts.h"
#include "ui/viewer/pdf_page_view.h"

namespace kovalin {

PageViewAccessible::PageViewAccessible(PdfPageView *view) : QAccessibleWidget(view, QAccessible::Document) {}

QAccessibleInterface *PageViewAccessible::create(const QString &className, QObject *object)
{
    // Null for other classes lets Qt go on to its other factories.
    if (className == QLatin1String("kovalin::PdfPageView"))
        if (auto *view = qobject_cast<PdfPageView *>(object))
            return new PageViewAccessible(view);
    return nullptr;
}

PdfPageView *PageViewAccessible::view() const
{
    // The constructor takes nothing but a PdfPageView, so the cast needs no check.
    return static_cast<PdfPageView *>(widget());
}

void *PageViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast to the base comes before the conversion to void *, as the text interface may lie at
    // another address than the object itself.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::Role PageViewAccessible::role() const
{
    return QAccessible::Document;
}

QAccessible::State PageViewAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

QString PageViewAccessible::text(QAccessible::Text kind) const
{
    switch (kind) {
    case QAccessible::Name:
        // The view counts pages from 0, the spoken name from 1.
        return view()->pageCount() > 0 ? texts::pageOfPages(view()->currentPage() + 1, view()->pageCount())
                                       : texts::pageView();
    case QAccessible::Description: return view()->accessibleDescription();
    default: return QAccessibleWidget::text(kind);
    }
}

void PageViewAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    const auto [start, end] = view()->textSelection();
    // Equal ends mean that nothing is selected; both offsets then stay 0, as they do for an index
    // other than 0.
    if (selectionIndex == 0 && start != end) {
        *startOffset = start;
        *endOffset = end;
    }
}

int PageViewAccessible::selectionCount() const
{
    const auto [start, end] = view()->textSelection();
    return start != end ? 1 : 0;
}

void PageViewAccessible::addSelection(int startOffset, int endOffset)
{
    // Adding goes to index 0, the only one there is, and so takes the same path as changing the
    // selection.
    setSelection(0, startOffset, endOffset);
}

void PageViewAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        view()->clearSelection();
}

void PageViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        view()->selectText(startOffset, endOffset);
}

int PageViewAccessible::cursorPosition() const
{
    return view()->caret();
}

void PageViewAccessible::setCursorPosition(int position)
{
    view()->setCaret(position);
}

QString PageViewAccessible::text(int startOffset, int endOffset) const
{
    const QString page = view()->pageText();
    // An end past the text is let through because mid() cuts it: 3 to 9 of a text of 5 characters
    // gives the last 2.
    if (startOffset < 0 || endOffset < startOffset || startOffset > page.size())
        return {};
    return page.mid(startOffset, endOffset - startOffset);
}

int PageViewAccessible::characterCount() const
{
    return int(view()->pageText().size());
}

QRect PageViewAccessible::characterRect(int) const
{
    // The engine gives boxes of runs, not of characters: a screen reader's magnifier follows the
    // page as a whole instead.
    return {};
}

int PageViewAccessible::offsetAtPoint(const QPoint &) const
{
    // No character is reported at a point, in keeping with the empty characterRect().
    return -1;
}

void PageViewAccessible::scrollToSubstring(int, int) {}

// Whatever the offset, the whole text is reported as one run without attributes, so a reader
// walking from run to run is done in one step.
QString PageViewAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = characterCount();
    Q_UNUSED(offset);
    return {};
}

} // namespace kovalin
