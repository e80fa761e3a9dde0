#pragma once

#include "core/library/borrow_records.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace kovalin {

// What the window shows of the book synchronisations: every BookSync of one environment reports
// its runs here, so that one indicator sees the runs of all of them, however many overlap.
class SyncActivity : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncActivity)
public:
    // Where a run stands: book `index` (from 1) of `count`, and its bytes so far (total -1 while
    // unknown). Before the borrow list is in, count is 0.
    struct Step {
        int index = 0;
        int count = 0;
        QString contentCode;
        QString title;
        qint64 received = 0;
        qint64 total = -1;
    };

    // How the newest run that ended went wrong (nothing once a run succeeds or it is dismissed).
    struct Failure {
        // A run ended before it could write the record (the borrow list failed, for instance).
        bool endedEarly = false;
        // Books that a run which went to its end could not download or store.
        int failedBooks = 0;
    };

    // Where one book of a run stands, for the shelf. A book appears once the run has the borrow
    // list; every state but Failed ends with its run, Failed stays until a later run takes the
    // book up again.
    struct Book {
        enum class State {
            Waiting,     // its turn has not come
            Downloading, // its file or cover is being fetched: received/total bytes (total -1 while unknown)
            Stored,      // on the device now, though the record lists it only once the run ends
            Failed,      // the run could not download or store it
        };
        BorrowItem item;
        State state = State::Waiting;
        qint64 received = 0;
        qint64 total = -1;
    };

    explicit SyncActivity(QObject *parent = nullptr);
    ~SyncActivity() override;

    // A run starts; the number names it in the calls that follow.
    quint64 runStarted();
    void runStepped(quint64 run, const Step &step);
    // A run ends: early with `endedEarly`, else with the number of books it had to leave out.
    void runEnded(quint64 run, bool endedEarly, int failedBooks);

    bool isRunning() const { return !m_runs.isEmpty(); }
    // The newest step of the runs under way.
    const Step &step() const { return m_step; }
    bool hasFailed() const { return m_failure.endedEarly || m_failure.failedBooks > 0; }
    const Failure &failure() const { return m_failure; }
    // The user has seen the failure; a later failing run shows a new one.
    void dismissFailure();

    // The run has the borrow list: each of its books is waiting.
    void booksQueued(quint64 run, const QList<BorrowItem> &books);
    // A book of the run moves on (Waiting, Downloading, Stored or Failed).
    void bookStepped(quint64 run, const QString &contentCode, Book::State state, qint64 received = 0,
                     qint64 total = -1);
    // The books of the runs under way and the failed books of finished ones, in the order the
    // borrow lists named them.
    QList<Book> books() const;
    std::optional<Book> book(const QString &contentCode) const;

    // Anyone showing a failure may ask for a new run; the window starts it.
    void requestRetry() { Q_EMIT retryRequested(); }

Q_SIGNALS:
    // Any of the above changed.
    void changed();
    // One book's state changed (it may have gone: book() is empty then).
    void bookChanged(const QString &contentCode);
    void retryRequested();

private:
    struct Entry {
        Book book;
        quint64 run = 0;
    };

    QList<quint64> m_runs;
    quint64 m_lastRun = 0;
    Step m_step;
    Failure m_failure;
    QStringList m_bookOrder;
    QHash<QString, Entry> m_books;
};

} // namespace kovalin
