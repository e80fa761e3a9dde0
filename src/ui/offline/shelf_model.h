#pragma once

#include "core/library/borrow_records.h"
#include "core/sync_activity.h"
#include "ui/widgets/book_card_delegate.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>

#include <functional>
#include <memory>
#include <optional>

namespace kovalin {

// What a card says of a loan's end, given the moment it is now.
struct DueLine {
    QString text;
    BookCardDelegate::DueUrgency urgency = BookCardDelegate::DueUrgency::Normal;
};
// Nothing for an empty or unreadable date. A loan ending within three days (by the calendar) is
// Soon; one whose moment has passed is Past, though the book still opens.
std::optional<DueLine> dueLine(const QString &returningDate, const QDateTime &now);
// The same for a date already parsed (parseReturningDate).
std::optional<DueLine> dueLine(const QDateTime &due, const QDateTime &now);
// The library's "yyyy-MM-dd HH:mm:ss" in local time; invalid when it is not that.
QDateTime parseReturningDate(const QString &returningDate);

// The books of the shelf: those of the record of downloaded books, and those a synchronisation
// under way has queued that the record does not list yet, each with where its download stands.
// Rows change in place, so that views keep their current item, selection and scroll position.
class ShelfModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        // The due moment in milliseconds since the epoch, books without one after every other.
        DueSortRole = BookCardDelegate::ProgressRole + 1,
        // Title and author, for the filter.
        SearchRole,
        // A SyncActivity::Book::State as an int, -1 when no run speaks of the book.
        SyncStateRole,
    };
    using Clock = std::function<QDateTime()>;

    ShelfModel(std::shared_ptr<SyncActivity> activity, Clock now, QObject *parent = nullptr);

    // The record as read now; books that only the activity knows stay while it lists them.
    void setRecord(const QList<BorrowItem> &record);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const BorrowItem &book(int row) const { return m_rows.at(row).item; }
    // -1 when the shelf does not hold the book.
    int rowOf(const QString &contentCode) const { return m_rowOfCode.value(contentCode, -1); }

private:
    struct Row {
        BorrowItem item;
        QDateTime due;
        std::optional<SyncActivity::Book> sync;
    };
    static Row makeRow(const BorrowItem &item, std::optional<SyncActivity::Book> sync);
    void append(const QList<Row> &rows);
    void addQueuedBooks();
    void bookChanged(const QString &contentCode);
    void reindex();

    std::shared_ptr<SyncActivity> m_activity;
    Clock m_now;
    QList<Row> m_rows;
    QHash<QString, int> m_rowOfCode;
};

} // namespace kovalin
