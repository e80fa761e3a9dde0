#pragma once

#include "core/async/keyed_writes.h"
#include "core/base/debug_log.h"
#include "core/reading/page_tint.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

class QThreadPool;

namespace kovalin {

class Preferences;

// What the reader keeps of one book; bookmarks and notes belong here beside the place.
struct BookReading {
    // The page, counted from 1, where reading stopped; 0 for none (every book opens on page 1).
    int place = 0;

    bool isEmpty() const { return place <= 0; }
    bool operator==(const BookReading &) const = default;
};

// The one home of what the reader keeps: each book's reading in <data dir>/reading/<code>.json,
// what spans the books (the tint) in <data dir>/reading.json, both owner-only JSON objects. A
// book without anything kept has no file.
//
// Each file is read once; later reads come from memory. Changes go to a worker thread, the
// newest change of a file replacing one not yet written, so that a page turn never waits on the
// disk. A file that is damaged, not a regular file or larger than kMaxReadingFileSize counts as
// empty (with a log line) and is replaced at the next change.
//
// Earlier versions kept the place ("reading_place_<code>") and the tint ("viewer_tint") in the
// preferences: each moves here at its first read, and leaves the preferences once written here.
// For the UI thread; a code that cannot name a file inside the folder reads as empty and is
// never written.
class ReadingState {
public:
    // earlierHome, when given, outlives this object. Writes run on pool (its global one if none).
    ReadingState(QString dataDir, Preferences *earlierHome, DebugLog &log, QThreadPool *pool = nullptr);
    // Waits for the changes still being written.
    ~ReadingState();
    ReadingState(const ReadingState &) = delete;
    ReadingState &operator=(const ReadingState &) = delete;

    BookReading book(const QString &contentCode);
    void setBook(const QString &contentCode, const BookReading &reading);
    // Forgets all the reader kept of a book, at once (a change still waiting is dropped), as the
    // book itself goes. Throws Error when the file stays or the code cannot name one.
    void forgetBook(const QString &contentCode);

    PageTint tint();
    void setTint(PageTint tint);

    // Ends once every change handed to the worker so far is written (or failed).
    QCoro::Task<> writesDone();

    // Where a book's reading is kept. Throws Error for a code that cannot name a file there.
    QString bookFile(const QString &contentCode) const;
    QString sharedFile() const;

    // A file's change waiting for the worker: its new content (nothing: remove it), and an entry
    // of the preferences to remove once it is written.
    struct Change {
        std::optional<QByteArray> content;
        QString dropAfter;
    };

private:
    std::optional<QByteArray> readFile(const QString &path);
    // Hands the file's new content (nothing: remove it) to the worker; dropAfter names an entry
    // of the preferences to remove once it is written.
    void write(const QString &path, std::optional<QByteArray> content, const QString &dropAfter = {});

    QString m_dataDir;
    QString m_folder;
    Preferences *m_earlierHome;
    DebugLog &m_log;
    QHash<QString, BookReading> m_books;
    std::optional<PageTint> m_tint;
    std::shared_ptr<KeyedWrites<Change>> m_writes;
};

// The largest reading file read; anything larger is damage (or not ours).
inline constexpr qint64 kMaxReadingFileSize = 1024 * 1024;

} // namespace kovalin
