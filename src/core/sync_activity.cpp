/*
 * Merges the progress of overlapping runs into one state that listeners can read back. A run gets
 * its number from runStarted, and later reports carrying a number that is not under way are
 * dropped. Books are kept by content code with the run that last queued them, while a separate
 * list holds their order; both change together. State is updated before the signals go out, so a
 * slot that reads it back sees the finished change.
 */
#include "core/sync_activity.h"

namespace kovalin {

SyncActivity::SyncActivity(QObject *parent) : QObject(parent) {}

SyncActivity::~SyncActivity() = default;

quint64 SyncActivity::runStarted()
{
    // Counting starts at 1, so the 0 that an Entry holds by default names no run.
    const quint64 run = ++m_lastRun;
    m_runs.append(run);
    m_step = Step();
    Q_EMIT changed();
    return run;
}

void SyncActivity::runStepped(quint64 run, const Step &step)
{
    if (!m_runs.contains(run))
        return;
    m_step = step;
    Q_EMIT changed();
}

void SyncActivity::runEnded(quint64 run, bool endedEarly, int failedBooks)
{
    // A second end for the same run stops here and cannot overwrite the failure of a newer one.
    if (!m_runs.removeOne(run))
        return;
    // The newest run's outcome stands: a retry that fails the same books again counts them once.
    m_failure = Failure{endedEarly, endedEarly ? 0 : failedBooks};
    if (m_runs.isEmpty())
        m_step = Step();
    // What the run left waiting, downloading or stored goes with it; its failures stay.
    QStringList gone;
    for (auto it = m_books.begin(); it != m_books.end();) {
        // A book that a later run has queued again carries that run's number and stays.
        if (it->run == run && it->book.state != Book::State::Failed) {
            gone.append(it.key());
            it = m_books.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString &code : gone)
        m_bookOrder.removeOne(code);
    Q_EMIT changed();
    for (const QString &code : gone)
        Q_EMIT bookChanged(code);
}

void SyncActivity::booksQueued(quint64 run, const QList<BorrowItem> &books)
{
    if (!m_runs.contains(run))
        return;
    for (const BorrowItem &item : books) {
        if (!m_books.contains(item.contentCode))
            m_bookOrder.append(item.contentCode);
        // Replaces what an earlier run left: a Failed book turns Waiting under this run but keeps
        // its old place in the order.
        m_books.insert(item.contentCode, Entry{Book{item, Book::State::Waiting, 0, -1}, run});
    }
    Q_EMIT changed();
    for (const BorrowItem &item : books)
        Q_EMIT bookChanged(item.contentCode);
}

void SyncActivity::bookStepped(quint64 run, const QString &contentCode, Book::State state, qint64 received,
                               qint64 total)
{
    const auto it = m_books.find(contentCode);
    // Another run that took the book up later speaks for it now.
    if (!m_runs.contains(run) || it == m_books.end() || it->run != run)
        return;
    it->book.state = state;
    it->book.received = received;
    it->book.total = total;
    Q_EMIT bookChanged(contentCode);
}

QList<SyncActivity::Book> SyncActivity::books() const
{
    QList<Book> list;
    for (const QString &code : m_bookOrder)
        list.append(m_books.value(code).book);
    return list;
}

std::optional<SyncActivity::Book> SyncActivity::book(const QString &contentCode) const
{
    const auto it = m_books.constFind(contentCode);
    if (it == m_books.constEnd())
        return std::nullopt;
    return it->book;
}

void SyncActivity::dismissFailure()
{
    if (!hasFailed())
        return;
    m_failure = Failure();
    Q_EMIT changed();
}

} // namespace kovalin
