#pragma once

#include "core/config/paths.h"
#include "http_test_server.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace kovalin::test {

// The invariants of the offline store and of a finished `kovalin-cli sync`, under the names
// that the reliability suites count their failures by.
namespace invariant {
// Every book whose file and both key entries exist decrypts to exactly the served bytes.
inline constexpr const char *decrypts = "decrypts";
// No book file without both key entries and its digest, and no key or digest entry without its
// book file (after a kill: unless the record leaves the book out, as absent).
inline constexpr const char *filesAndKeys = "files-and-keys";
// No partial or temporary file, and no store file moved aside as unreadable.
inline constexpr const char *leftovers = "no-leftovers";
// The record lists only complete books; once settled, every complete book too.
inline constexpr const char *record = "record";
// A run that failed left the record exactly as it was.
inline constexpr const char *recordKept = "record-kept";
// The token is deleted on a 401 answer to the borrow list, and kept otherwise.
inline constexpr const char *token = "token";
// No credential reached another origin.
inline constexpr const char *credentials = "credentials";
// The run ended within the inactivity limit plus 5 s.
inline constexpr const char *time = "time";
// Exit code 0, or 1 with one line on stderr; never a signal.
inline constexpr const char *exitCode = "exit";
// Neither the token nor a book key shows in what the program printed.
inline constexpr const char *noSecretShown = "no-secret-shown";
} // namespace invariant

// Every invariant's name, in the order of the list above.
QStringList allInvariants();

// The failures one check found, each under its invariant's name. Details name secrets by
// label only.
class InvariantReport {
public:
    void fail(const QString &invariant, const QString &detail);
    bool ok() const { return m_failures.isEmpty(); }
    // The names of the invariants that failed, each once, in the order of allInvariants().
    QStringList failedInvariants() const;
    // "ok", or the failed invariants joined with ", ".
    QString summary() const;
    // One line per failure: "invariant: detail".
    QStringList details() const;

private:
    QList<QPair<QString, QString>> m_failures;
};

// What a store holds on disk, read without the program's own classes.
struct StoreContents {
    QStringList bookFiles;         // codes with a <code>.enc
    QStringList keyEntries;        // codes with an encrypt_key_<code> entry
    QStringList ivEntries;         // codes with an encrypt_iv_<code> entry
    QStringList digestEntries;     // codes with an encrypt_digest_<code> entry
    QStringList leftovers;         // partial or temporary files, relative to their folder
    QStringList setAside;          // store files moved aside as unreadable
    std::optional<QString> record; // the downloaded_books_data value as stored
    QStringList recordCodes;
    std::optional<QString> token;
    QStringList unreadable; // store files that could not be read or parsed

    static StoreContents read(const Paths &paths);
};

// The bytes a book must decrypt to, by content code.
using ServedBooks = std::function<QByteArray(const QString &contentCode)>;

enum class StoreMoment {
    Settled, // after a run that ended by itself
    // After a killed run. A book that the record does not list may be half there (its file
    // without its keys, or its keys without its file): the program counts it as absent, and
    // the next run replaces or removes it. Partial and temporary files may be left.
    Interrupted,
};

// Checks the store on disk. Books are decrypted through BookStore, as the program does.
void checkStore(const Paths &paths, const ServedBooks &served, StoreMoment moment, InvariantReport &report);

// The record lists exactly these books (in any order).
void checkRecordHolds(const StoreContents &store, const QStringList &codes, InvariantReport &report);

// A finished run of the program, as the suites observed it.
struct FinishedRun {
    int exitCode = -1;
    bool crashed = false;  // ended by a signal
    bool timedOut = false; // killed by the suite after its own limit
    qint64 elapsedMs = 0;
    qint64 peakMemoryKiB = -1; // when measured
    QByteArray out;
    QByteArray err;

    // The first line of stderr, or "" when it printed nothing there.
    QString firstErrorLine() const;
};

struct RunRules {
    std::chrono::seconds inactivityLimit{60};
    // The library answered 401 to the borrow list: the token must be gone. Otherwise kept.
    bool tokenRejected = false;
    // Secrets that must not show in the output, with their labels.
    QList<QPair<QString, QByteArray>> secrets;
};

// Exit code, time, token, the record of a failed run, and the output.
void checkRun(const FinishedRun &run, const StoreContents &before, const StoreContents &after, const RunRules &rules,
              InvariantReport &report);

// None of the requests another origin received carried the token or a credential header.
void checkNoCredentials(const std::vector<HttpTestServer::Received> &requests, const QString &token,
                        InvariantReport &report);

} // namespace kovalin::test
