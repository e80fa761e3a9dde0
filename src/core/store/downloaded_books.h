#pragma once

#include "core/environment.h"
#include "core/library/borrow_records.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace kovalin {

// The record of the downloaded books: the borrow items of the books on the device, as a JSON
// array in the preferences, in the order each book was first stored. Only BookSync writes it;
// anyone may read it, without a network.
class DownloadedBooksRecord {
public:
    explicit DownloadedBooksRecord(Environment &env) : m_env(env) {}

    // The record as stored: empty when there is none, and when the stored one cannot be read.
    // Such a record would end every run and every clearing, so it is set aside instead (copied
    // beside the preferences and dropped); the next run makes it again from the borrow list and
    // the books on disk, and a clearing sweeps the disk.
    QList<BorrowItem> read();
    // The same, parsed on a worker thread: a long record costs the UI thread nothing.
    QCoro::Task<QList<BorrowItem>> readInBackground();
    void write(const QList<BorrowItem> &books);
    void remove();
    bool exists() const;

    // The preferences key of the record.
    static inline const QString kPreferencesKey = QStringLiteral("downloaded_books_data");

private:
    void setAside(const QString &text, const FormatError &error);

    Environment &m_env;
};

// The record, or nothing while nobody is signed in. It builds no network object, so a screen
// that only lists the books can call it freely.
QCoro::Task<QList<BorrowItem>> downloadedBooks(Environment &env);

} // namespace kovalin
