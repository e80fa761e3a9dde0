/*
 * Merges the record of downloaded books with the live state of a synchronisation into one flat
 * list, a row for each content code. setRecord reconciles the rows with a freshly read record,
 * while the signals of SyncActivity add queued books and update single rows in between. These
 * paths find rows through m_rowOfCode, which has to be rebuilt whenever positions shift. data()
 * works out due lines and download texts at each request from the row and the clock, so neither is
 * stored.
 */
#include "ui/offline/shelf_model.h"

#include "core/base/control_text.h"
#include "ui/texts.h"

#include <QSet>

#include <limits>

namespace kovalin {

QDateTime parseReturningDate(const QString &returningDate)
{
    return QDateTime::fromString(returningDate.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<DueLine> dueLine(const QString &returningDate, const QDateTime &now)
{
    return dueLine(parseReturningDate(returningDate), now);
}

std::optional<DueLine> dueLine(const QDateTime &due, const QDateTime &now)
{
    if (!due.isValid())
        return std::nullopt;
    using Urgency = BookCardDelegate::DueUrgency;
    // A loan ending at this very moment already counts as Past.
    if (due <= now)
        return DueLine{texts::shelfOverdue(), Urgency::Past};
    // Calendar days, not spans of 24 hours: from 1 March 23:00 to 4 March 01:00 is 3 days, hence
    // Soon, though only 50 hours remain; 5 March gives 4, hence Normal. Later the same day gives
    // 0, also Soon.
    const qint64 days = now.date().daysTo(due.date());
    return DueLine{texts::shelfDueOn(due.date().day(), due.date().month()),
                   days <= 3 ? Urgency::Soon : Urgency::Normal};
}

ShelfModel::ShelfModel(std::shared_ptr<SyncActivity> activity, Clock now, QObject *parent)
    : QAbstractListModel(parent), m_activity(std::move(activity)), m_now(std::move(now))
{
    // Progress ticks arrive as bookChanged; changed() also fires for every tick of the run's
    // step, so it only adds the books a run has just queued.
    connect(m_activity.get(), &SyncActivity::changed, this, &ShelfModel::addQueuedBooks);
    connect(m_activity.get(), &SyncActivity::bookChanged, this, &ShelfModel::bookChanged);
}

ShelfModel::Row ShelfModel::makeRow(const BorrowItem &item, std::optional<SyncActivity::Book> sync)
{
    // The card lays out only what it can show; the record keeps the whole text.
    BorrowItem shown = item;
    // Rows from either source pass through here, so setRecord compares cleaned text with cleaned
    // text and sees no change where there is none.
    shown.title = shownText(item.title);
    shown.author = shownText(item.author);
    return Row{std::move(shown), parseReturningDate(item.returningDate), std::move(sync)};
}

void ShelfModel::setRecord(const QList<BorrowItem> &record)
{
    // The record goes first, so its entry wins over the activity's for the same book. Of
    // duplicates the first is kept, as m_rowOfCode can point to only one row per code.
    QList<Row> wanted;
    QSet<QString> codes;
    for (const BorrowItem &item : record) {
        if (!codes.contains(item.contentCode)) {
            codes.insert(item.contentCode);
            wanted.append(makeRow(item, m_activity->book(item.contentCode)));
        }
    }
    for (const SyncActivity::Book &book : m_activity->books()) {
        if (!codes.contains(book.item.contentCode)) {
            codes.insert(book.item.contentCode);
            wanted.append(makeRow(book.item, book));
        }
    }
    // Rows that went, from the last, so that the indexes of those before stay right.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        if (!codes.contains(m_rows[row].item.contentCode)) {
            beginRemoveRows({}, row, row);
            m_rows.removeAt(row);
            endRemoveRows();
        }
    }
    // The removals shifted the rows, and the loop below looks them up by code.
    reindex();
    QList<Row> added;
    for (Row &row : wanted) {
        const int at = rowOf(row.item.contentCode);
        if (at < 0) {
            added.append(std::move(row));
            continue;
        }
        Row &kept = m_rows[at];
        // The due moment needs no comparison, being derived from the item. The states are read
        // only once both sides are known to have a sync or both to lack one.
        if (kept.item != row.item || kept.sync.has_value() != row.sync.has_value()
            || (kept.sync && kept.sync->state != row.sync->state)) {
            kept = std::move(row);
            const QModelIndex changed = index(at);
            Q_EMIT dataChanged(changed, changed);
        }
    }
    // New books go in as one block at the end, whatever their place in the record; the shelf's
    // order comes from the sorting proxy.
    append(added);
}

void ShelfModel::append(const QList<Row> &rows)
{
    // beginInsertRows needs a last row no smaller than the first, which an empty list would not
    // give.
    if (rows.isEmpty())
        return;
    const int first = int(m_rows.size());
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    m_rows.append(rows);
    // Before endInsertRows, because that emits rowsInserted and its listeners may call rowOf for
    // the new books.
    reindex();
    endInsertRows();
}

void ShelfModel::addQueuedBooks()
{
    QList<Row> added;
    for (const SyncActivity::Book &book : m_activity->books()) {
        if (rowOf(book.item.contentCode) < 0)
            added.append(makeRow(book.item, book));
    }
    append(added);
}

void ShelfModel::bookChanged(const QString &contentCode)
{
    const int row = rowOf(contentCode);
    std::optional<SyncActivity::Book> sync = m_activity->book(contentCode);
    if (row < 0) {
        // A book first heard of through its own change gets its row here, without waiting for
        // addQueuedBooks.
        if (sync)
            append({makeRow(sync->item, sync)});
        return;
    }
    // A book the record does not list and no run speaks of any more stays until the shelf reads
    // the record again, which the end of the run brings about.
    m_rows[row].sync = std::move(sync);
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed);
}

void ShelfModel::reindex()
{
    m_rowOfCode.clear();
    for (int row = 0; row < m_rows.size(); ++row)
        m_rowOfCode.insert(m_rows[row].item.contentCode, row);
}

int ShelfModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a book, and books have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ShelfModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    using State = SyncActivity::Book::State;
    // How far the book's download is, or -1 while its length is unknown or it is not downloading.
    const int percent = row.sync && row.sync->state == State::Downloading && row.sync->total > 0
                            ? int(std::clamp(row.sync->received * 100 / row.sync->total, qint64(0), qint64(100)))
                            : -1;
    // Empty both for a book no run speaks of and for one already stored, so neither shows a
    // status.
    const auto syncText = [&]() -> QString {
        if (!row.sync)
            return {};
        switch (row.sync->state) {
        case State::Waiting: return texts::shelfWaiting();
        case State::Downloading:
            return percent >= 0 ? texts::shelfDownloadingPercent(percent) : texts::shelfDownloading();
        case State::Stored: return {};
        case State::Failed: return texts::shelfDownloadFailed();
        }
        return {};
    };
    switch (role) {
    case Qt::DisplayRole: return row.item.title;
    case Qt::ToolTipRole:
        // Tooltips render anything that looks like markup; the title is the library's text, shown as it is.
        return QStringLiteral("<p>%1</p>").arg(row.item.title.toHtmlEscaped());
    case Qt::AccessibleTextRole: {
        QStringList parts{row.item.title, row.item.author};
        if (const auto due = dueLine(row.due, m_now())) {
            parts << due->text;
            // The amber that tells a sighted reader, said.
            if (due->urgency == BookCardDelegate::DueUrgency::Soon)
                parts << texts::shelfDueSoon();
        }
        if (const QString sync = syncText(); !sync.isEmpty())
            parts << sync;
        // A missing author would otherwise leave a stray comma in what is read aloud.
        parts.removeAll(QString());
        return parts.join(QStringLiteral(", "));
    }
    case BookCardDelegate::CodeRole: return row.item.contentCode;
    case BookCardDelegate::AuthorRole: return row.item.author;
    case BookCardDelegate::DueTextRole: {
        const auto due = dueLine(row.due, m_now());
        return due ? due->text : QString();
    }
    case BookCardDelegate::DueUrgencyRole: {
        const auto due = dueLine(row.due, m_now());
        return int(due ? due->urgency : BookCardDelegate::DueUrgency::Normal);
    }
    case BookCardDelegate::SyncTextRole: return syncText();
    // With 512 received of a total of 2048 this is 25. The clamp holds it at 100 if more arrives
    // than the total promised.
    case BookCardDelegate::ProgressRole: return percent;
    // The largest value puts books without a readable date last in ascending order.
    case DueSortRole: return row.due.isValid() ? row.due.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    // The line break keeps a filter typed on one line from matching across the end of the title
    // and the start of the author.
    case SearchRole: return row.item.title + u'\n' + row.item.author;
    case SyncStateRole: return row.sync ? int(row.sync->state) : -1;
    default: return {};
    }
}

} // namespace kovalin
