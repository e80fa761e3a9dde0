#pragma once

#include "demo_library.h"
#include "process_fixture.h"
#include "store_invariants.h"

#include <QHash>
#include <QMap>
#include <QProcessEnvironment>

#include <chrono>

namespace kovalin::test {

// One user's machine for the real kovalin-cli: its own temporary folders and file secret store,
// pointed at a library, with a short inactivity limit so that stalls end quickly.
class CliMachine {
public:
    CliMachine(const QString &libraryOrigin, std::chrono::seconds inactivityLimit);

    Paths paths() const { return m_fixture.paths(); }
    std::chrono::seconds inactivityLimit() const { return m_inactivityLimit; }

    QProcessEnvironment &environment() { return m_fixture.env; }
    QString log() const { return m_fixture.log(); }
    QString logFile() const { return m_fixture.logFile(); }
    // From now on each run's peak resident memory is measured (FinishedRun::peakMemoryKiB).
    void measurePeakMemory() { m_measureMemory = true; }

    // Runs kovalin-cli to its end, killing it after `limit`.
    FinishedRun run(const QStringList &arguments, std::chrono::milliseconds limit = std::chrono::seconds(60),
                    const QByteArray &input = {});
    FinishedRun sync() { return run({QStringLiteral("sync")}); }
    // `kovalin-cli login` with the token on standard input, as a user switches users.
    void login(const QString &token);
    // Starts `sync` and sends it SIGKILL after `delay`, unless it ended by itself first (then
    // false, with how it ended in `ended`).
    bool syncKilledAfter(std::chrono::milliseconds delay, FinishedRun *ended = nullptr);

private:
    ProgramFixture m_fixture;
    std::chrono::seconds m_inactivityLimit;
    bool m_measureMemory = false;
};

// The demo service's controls, failing the calling test when the service refuses.
void setFaults(DemoLibrary &demo, const QByteArray &rules);
void clearFaults(DemoLibrary &demo);
QStringList borrowedCodes(DemoLibrary &demo, const QString &token);
void giveBack(DemoLibrary &demo, const QString &token, const QString &contentCode);

// The books as the service serves them, fetched once each: a book a user has returned can no
// longer be fetched, but its file may still be on disk.
class ServedBookCache {
public:
    explicit ServedBookCache(DemoLibrary &demo) : m_demo(demo) {}
    void fetch(const QString &token, const QStringList &codes);
    ServedBooks books() const;

private:
    DemoLibrary &m_demo;
    QHash<QString, QByteArray> m_books;
};

// What a suite's case starts from.
enum class Before {
    Fresh,         // nothing synchronised yet
    Synced,        // after a good sync
    SyncedNewLoan, // after a good sync, then one more book borrowed
};
QString beforeText(Before before);
// Brings the machine and the service to `before` (kNewLoan borrowed for SyncedNewLoan); gives
// how the good sync failed, or "" when it did not.
QString reach(Before before, CliMachine &machine, DemoLibrary &demo, const QString &token);
// The book borrowed after the good sync, so that the run has one book to fetch beside complete ones.
inline const QString kNewLoan = QStringLiteral("BK-0004");

// What the record of downloaded books holds after a case's run.
enum class Record {
    Kept,           // exactly as before the run
    Borrowed,       // every borrowed book
    BorrowedButOne, // every borrowed book but one
    Previous,       // the books recorded before the run, and no other
};

struct Expected {
    int exitCode = 0;
    QString reason; // how the one line on stderr begins; empty on success
    Record record = Record::Borrowed;
    bool tokenRejected = false;
};
Expected success(Record record = Record::Borrowed);
Expected failure(const QString &reason, bool tokenRejected = false);

// How the run and the record differ from what was expected, one entry per difference.
void checkOutcome(const Expected &expected, const FinishedRun &run, const StoreContents &before,
                  const StoreContents &after, const QStringList &borrowed, QStringList &unexpected);

// "exit 1, 2.3 s: <first line of stderr>", or how the run was cut short.
QString describeRun(const FinishedRun &run);

// Writes a suite's report into $KOVALIN_RELIABILITY_REPORT_DIR, when that is set.
void writeReport(const QString &name, const QString &text);

// A table printed at the end of a suite, its columns as wide as their widest cell.
QString formatTable(const QStringList &header, const QList<QStringList> &rows);

} // namespace kovalin::test
