/*
 * Runs the command-line program as a child process against a demo library and judges how it ended.
 * CliMachine turns each process into a FinishedRun; reach brings machine and service to a starting
 * state, and checkOutcome compares a run, and the store contents from before and after it, with an
 * Expected, adding one text for each mismatch. A setup step that goes wrong throws
 * std::runtime_error, except the sync in reach, whose failure comes back as text. The last
 * functions turn results into text for people to read.
 */
#include "reliability_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace kovalin::test {

namespace {

// Needs a process that has already ended or been killed. Qt reports a killed process as CrashExit
// too, so `crashed` is set only when the time limit was not the cause. A crash gives crashed =
// true and exit code -1; a kill at the limit gives timedOut = true, crashed = false and also -1.
FinishedRun finish(QProcess &process, const QElapsedTimer &clock, bool timedOut)
{
    FinishedRun run;
    run.elapsedMs = clock.elapsed();
    run.timedOut = timedOut;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.crashed = !timedOut && process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

} // namespace

CliMachine::CliMachine(const QString &libraryOrigin, std::chrono::seconds inactivityLimit)
    : m_inactivityLimit(inactivityLimit)
{
    m_fixture.env.insert(QStringLiteral("KOVALIN_WEB_HOST"), libraryOrigin);
    m_fixture.env.insert(QStringLiteral("KOVALIN_INACTIVITY_TIMEOUT"), QString::number(inactivityLimit.count()));
}

// The clock starts before the process does, so elapsedMs includes the start-up time, while `limit`
// counts only from the moment the input has been handed over.
FinishedRun CliMachine::run(const QStringList &arguments, std::chrono::milliseconds limit, const QByteArray &input)
{
    QProcess process;
    process.setProcessEnvironment(m_fixture.env);
    QElapsedTimer clock;
    clock.start();
    const QString peakFile = m_fixture.folders.path(QStringLiteral("peak-memory"));
    // A file left by an earlier run would otherwise be read below as this run's peak if this one
    // ended without writing its own.
    QFile::remove(peakFile);
    if (m_measureMemory)
        process.start(QStringLiteral(KOVALIN_PEAK_MEMORY_RUNNER), QStringList{peakFile, cliPath()} + arguments);
    else
        process.start(cliPath(), arguments);
    if (!process.waitForStarted(10'000))
        throw std::runtime_error("kovalin-cli did not start");
    if (!input.isEmpty())
        process.write(input);
    // Ends the program's standard input once the pending bytes are written, so that a command
    // reading to the end of its input does not wait until the limit.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(int(limit.count()));
    if (!finished) {
        process.kill();
        // Reaps the killed process, so that its exit status and last output are there for finish()
        // to read.
        process.waitForFinished(5000);
    }
    FinishedRun run = finish(process, clock, !finished);
    QFile peak(peakFile);
    if (m_measureMemory && peak.open(QIODevice::ReadOnly))
        run.peakMemoryKiB = peak.readAll().trimmed().toLongLong();
    return run;
}

void CliMachine::login(const QString &token)
{
    // The local `run` hides the method of that name, hence `this->`. A login that crashes or is
    // killed after 30 s has exit code -1 and so throws as well.
    const FinishedRun run = this->run({QStringLiteral("login")}, std::chrono::seconds(30), token.toUtf8() + '\n');
    if (run.exitCode != 0)
        throw std::runtime_error("kovalin-cli login failed");
}

// Starts the program directly, without the memory runner, so that the kill reaches the program
// itself and not a parent process.
bool CliMachine::syncKilledAfter(std::chrono::milliseconds delay, FinishedRun *ended)
{
    QProcess process;
    process.setProcessEnvironment(m_fixture.env);
    QElapsedTimer clock;
    clock.start();
    process.start(cliPath(), {QStringLiteral("sync")});
    if (!process.waitForStarted(10'000))
        throw std::runtime_error("kovalin-cli did not start");
    process.closeWriteChannel();
    // Start-up counts towards the delay: with a delay of 200 ms and 30 ms spent starting, 170 ms
    // are left. With a delay of 20 ms the rest would be -10, which is raised to 1 below because
    // QProcess takes a negative time as no limit at all.
    const qint64 left = delay.count() - clock.elapsed();
    if (process.waitForFinished(int(std::max<qint64>(left, 1)))) {
        if (ended)
            *ended = finish(process, clock, false);
        return false;
    }
    process.kill();
    // The process must be gone before the caller looks at the store, or it could still be changing
    // files.
    process.waitForFinished(10'000);
    return true;
}

void setFaults(DemoLibrary &demo, const QByteArray &rules)
{
    QByteArray answer;
    if (demo.request("POST", QStringLiteral("/demo/api/faults"), rules, {}, &answer) != 200)
        throw std::runtime_error("the demo library refused the faults: " + answer.toStdString());
}

void clearFaults(DemoLibrary &demo)
{
    if (demo.request("DELETE", QStringLiteral("/demo/api/faults")) != 200)
        throw std::runtime_error("the demo library kept its faults");
}

QStringList borrowedCodes(DemoLibrary &demo, const QString &token)
{
    QByteArray answer;
    if (demo.request("GET", QStringLiteral("/api25/public/api/borrow-list"), {}, token, &answer) != 200)
        throw std::runtime_error("the demo library gave no borrow list");
    QStringList codes;
    // A missing key or a value of another type turns into an empty object or array at each step,
    // so an answer without the list gives no codes rather than an error.
    const QJsonArray list = QJsonDocument::fromJson(answer)
                                .object()
                                .value(QStringLiteral("data"))
                                .toObject()
                                .value(QStringLiteral("borrow_list"))
                                .toArray();
    for (const QJsonValue &item : list)
        codes << item.toObject().value(QStringLiteral("content_code")).toString();
    return codes;
}

void giveBack(DemoLibrary &demo, const QString &token, const QString &contentCode)
{
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("content_code"), contentCode}}).toJson();
    if (demo.request("POST", QStringLiteral("/demo/api/return"), body, token) != 200)
        throw std::runtime_error("the demo library refused the return");
}

// Books are kept by code alone, so a code already fetched with one user's token is not asked for
// again with another's.
void ServedBookCache::fetch(const QString &token, const QStringList &codes)
{
    for (const QString &code : codes) {
        if (!m_books.contains(code))
            m_books.insert(code, m_demo.servedBook(token, code));
    }
}

// The returned function refers to this cache and does not copy it: the cache must outlive it, and
// books fetched later are found too.
ServedBooks ServedBookCache::books() const
{
    return [this](const QString &code) {
        const auto found = m_books.constFind(code);
        if (found == m_books.constEnd())
            throw std::runtime_error("a book the suite never fetched");
        return *found;
    };
}

QString beforeText(Before before)
{
    switch (before) {
    case Before::Fresh: return QStringLiteral("none");
    case Before::Synced: return QStringLiteral("good sync");
    case Before::SyncedNewLoan: return QStringLiteral("good sync + new loan");
    }
    return {};
}

QString reach(Before before, CliMachine &machine, DemoLibrary &demo, const QString &token)
{
    QString failed;
    if (before != Before::Fresh) {
        const FinishedRun good = machine.sync();
        if (good.exitCode != 0)
            failed = QStringLiteral("the good sync before the case failed: ") + describeRun(good);
    }
    // The loan has to come after the sync, or that sync would already have fetched the book. It is
    // made even when the sync failed.
    if (before == Before::SyncedNewLoan)
        demo.borrow(token, kNewLoan);
    return failed;
}

Expected success(Record record)
{
    // The empty reason makes checkOutcome skip the stderr check.
    return {0, QString(), record, false};
}

Expected failure(const QString &reason, bool tokenRejected)
{
    return {1, reason, Record::Kept, tokenRejected};
}

namespace {
// Takes the list by value, so sorting leaves the caller's order alone. Lists with the same codes
// in another order give the same text.
QString sortedList(QStringList codes)
{
    codes.sort();
    return codes.join(u',');
}
} // namespace

// Appends to `unexpected` without clearing it, so entries from earlier checks stay. A run that
// timed out or crashed shows up here as exit code -1.
void checkOutcome(const Expected &expected, const FinishedRun &run, const StoreContents &before,
                  const StoreContents &after, const QStringList &borrowed, QStringList &unexpected)
{
    if (run.exitCode != expected.exitCode)
        unexpected << QStringLiteral("exit code %1, expected %2").arg(run.exitCode).arg(expected.exitCode);
    if (!expected.reason.isEmpty() && !run.firstErrorLine().startsWith(expected.reason))
        unexpected << QStringLiteral("stderr \"%1\", expected \"%2...\"").arg(run.firstErrorLine(), expected.reason);
    switch (expected.record) {
    case Record::Kept:
        // Stricter than Previous below: the whole record must be equal, not just the set of codes
        // in it.
        if (after.record != before.record)
            unexpected << QStringLiteral("the record changed");
        break;
    case Record::Borrowed:
        if (sortedList(after.recordCodes) != sortedList(borrowed))
            unexpected << QStringLiteral("record [%1], expected every borrowed book [%2]")
                              .arg(sortedList(after.recordCodes), sortedList(borrowed));
        break;
    case Record::BorrowedButOne: {
        // Both tests are needed. With A, B and C borrowed, a record of A and B passes; A and D has
        // the right size but holds a book not borrowed, and A alone is a subset but one book
        // short.
        const bool subset = std::all_of(after.recordCodes.begin(), after.recordCodes.end(),
                                        [&](const QString &code) { return borrowed.contains(code); });
        if (!subset || after.recordCodes.size() != borrowed.size() - 1)
            unexpected << QStringLiteral("record [%1], expected all but one of [%2]")
                              .arg(sortedList(after.recordCodes), sortedList(borrowed));
        break;
    }
    case Record::Previous:
        if (sortedList(after.recordCodes) != sortedList(before.recordCodes))
            unexpected << QStringLiteral("record [%1], expected the earlier [%2]")
                              .arg(sortedList(after.recordCodes), sortedList(before.recordCodes));
        break;
    }
}

QString describeRun(const FinishedRun &run)
{
    // The timeout and the crash come first because the exit code is only the placeholder -1 in
    // both cases.
    if (run.timedOut)
        return QStringLiteral("still running after %1 s").arg(run.elapsedMs / 1000.0, 0, 'f', 1);
    if (run.crashed)
        return QStringLiteral("crashed after %1 s").arg(run.elapsedMs / 1000.0, 0, 'f', 1);
    QString text = QStringLiteral("exit %1, %2 s").arg(run.exitCode).arg(run.elapsedMs / 1000.0, 0, 'f', 1);
    const QString line = run.firstErrorLine();
    return line.isEmpty() ? text : text + QStringLiteral(": ") + line;
}

void writeReport(const QString &name, const QString &text)
{
    const QString folder = qEnvironmentVariable("KOVALIN_RELIABILITY_REPORT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
}

QString formatTable(const QStringList &header, const QList<QStringList> &cells)
{
    // A Markdown table: readable in a terminal and ready for the documentation as it is.
    QList<QStringList> rows = cells;
    // Escaping comes before measuring, so that the added backslash counts towards the width: "a|b"
    // becomes four characters wide, not three.
    for (QStringList &row : rows)
        for (QString &cell : row)
            cell.replace(u'|', QStringLiteral("\\|"));
    // The header fixes the number of columns, and three is the least width, so each cell of the
    // rule row has at least three dashes.
    QList<qsizetype> widths(header.size(), 3);
    for (const QStringList &row : QList<QStringList>{header} + rows)
        for (qsizetype i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QString text;
    const auto line = [&](const QStringList &row) {
        QString out = QStringLiteral("|");
        // A row shorter than the header gets blank cells, since value() gives an empty string past
        // the end; cells beyond the header are dropped.
        for (qsizetype i = 0; i < widths.size(); ++i)
            out += u' ' + row.value(i).leftJustified(widths[i]) + QStringLiteral(" |");
        text += out + u'\n';
    };
    line(header);
    QStringList rule;
    for (const qsizetype width : widths)
        rule << QString(width, u'-');
    line(rule);
    for (const QStringList &row : rows)
        line(row);
    return text;
}

} // namespace kovalin::test
