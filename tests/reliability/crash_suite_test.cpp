// kovalin-cli sync killed (SIGKILL) at random moments while it downloads, writes the record,
// removes returned books and switches users. After every kill the store must hold the
// invariants of an interrupted run; at the end of every round a normal sync must complete it.
//
// KOVALIN_CRASH_KILLS sets how many kills (default 200), KOVALIN_CRASH_SEED the random seed
// (printed either way), KOVALIN_CRASH_BOOK_SIZE the size of the three large books (16 MiB).
// The counts are printed at the end, and written to $KOVALIN_RELIABILITY_REPORT_DIR/crash.md
// when that is set.
#include "reliability_support.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace kovalin;
using namespace kovalin::test;

namespace {

enum class Scenario { Downloads, RecordWrites, Removals, UserSwitch };

const Scenario kScenarios[] = {Scenario::Downloads, Scenario::RecordWrites, Scenario::Removals, Scenario::UserSwitch};

QString nameOf(Scenario scenario)
{
    switch (scenario) {
    case Scenario::Downloads: return QStringLiteral("downloads");
    case Scenario::RecordWrites: return QStringLiteral("record writes");
    case Scenario::Removals: return QStringLiteral("removals");
    case Scenario::UserSwitch: return QStringLiteral("user switch");
    }
    return {};
}

// Kills and invariant failures, per scenario and in all.
struct Tally {
    int kills = 0;
    int endedFirst = 0; // runs that finished before their kill came
    int checks = 0;
    QMap<QString, int> failures;
    QStringList examples; // the first few failures, for the report
    // What the kills left, to show which windows they hit: a partial book file (a download), a
    // temporary file (a store or cover write), half a book (a removal or a key write), a lock
    // file (and of those, one that names no holder).
    int leftPartial = 0;
    int leftTemporary = 0;
    int leftHalfBook = 0;
    int leftLock = 0;
    int leftEmptyLock = 0;

    void addLeftovers(const Paths &paths)
    {
        const StoreContents store = StoreContents::read(paths);
        leftPartial += std::any_of(store.leftovers.begin(), store.leftovers.end(),
                                   [](const QString &f) { return f.endsWith(QLatin1String(".part")); })
                           ? 1
                           : 0;
        leftTemporary += std::any_of(store.leftovers.begin(), store.leftovers.end(),
                                     [](const QString &f) { return f.endsWith(QLatin1String(".tmp")); })
                             ? 1
                             : 0;
        bool half = false;
        for (const QString &code : store.bookFiles + store.keyEntries + store.ivEntries + store.digestEntries) {
            const int parts = int(store.bookFiles.contains(code)) + int(store.keyEntries.contains(code))
                              + int(store.ivEntries.contains(code)) + int(store.digestEntries.contains(code));
            half = half || parts != 4;
        }
        leftHalfBook += half ? 1 : 0;
        bool lock = false;
        bool empty = false;
        QDirIterator it(paths.dataDir, {QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            lock = true;
            empty = empty || file.size() == 0;
        }
        leftLock += lock ? 1 : 0;
        leftEmptyLock += empty ? 1 : 0;
    }

    void add(const InvariantReport &report, const QString &where)
    {
        ++checks;
        for (const QString &name : report.failedInvariants())
            ++failures[name];
        for (const QString &detail : report.details()) {
            if (examples.size() < 20)
                examples << where + QStringLiteral(": ") + detail;
        }
    }
};

// The demo library with two users whose loans overlap only in part, a machine signed in as
// one of them, and the books both may have on disk.
class CrashBench {
public:
    CrashBench(quint32 seed, qint64 bookSize)
        : demo({QStringLiteral("--books"), QStringLiteral("6"), QStringLiteral("--book-size"),
                QString::number(bookSize), QStringLiteral("--large-books"), QStringLiteral("3")}),
          machine(demo.origin(), std::chrono::seconds(20)), served(demo), random(seed)
    {
        tokens = {demo.login(QStringLiteral("1001")), demo.login(QStringLiteral("1002"))};
        // The second user keeps two of the first one's books and has two of their own.
        for (const QString &code :
             {QStringLiteral("BK-0001"), QStringLiteral("BK-0002"), QStringLiteral("BK-LARGE-03")})
            giveBack(demo, tokens[1], code);
        for (const QString &code : {QStringLiteral("BK-0004"), QStringLiteral("BK-0005")})
            demo.borrow(tokens[1], code);
        demo.borrow(tokens[0], spare);
        for (const QString &token : tokens)
            served.fetch(token, borrowedCodes(demo, token));
        giveBack(demo, tokens[0], spare);
        machine.login(token());
    }

    const QString &token() const { return tokens[user]; }
    QStringList borrowed() { return borrowedCodes(demo, token()); }

    // A sync to its end that must succeed; gives its duration.
    qint64 completeSync(Tally &tally, const QString &where)
    {
        const FinishedRun run = machine.sync();
        InvariantReport report;
        if (run.exitCode != 0)
            report.fail(QString::fromLatin1(invariant::exitCode),
                        QStringLiteral("a normal sync failed: ") + run.firstErrorLine());
        checkStore(machine.paths(), served.books(), StoreMoment::Settled, report);
        checkRecordHolds(StoreContents::read(machine.paths()), borrowed(), report);
        tally.add(report, where);
        return run.elapsedMs;
    }

    void switchUser()
    {
        user = 1 - user;
        machine.login(token());
    }

    DemoLibrary demo;
    CliMachine machine;
    ServedBookCache served;
    QRandomGenerator random;
    QStringList tokens;
    int user = 0;
    // A small book the first user borrows and returns again and again, so that every run
    // writes a changed record.
    const QString spare = QStringLiteral("BK-0006");
};

// One round: the scenario's state, then kills at random moments of the runs it causes, then a
// normal sync that must complete the store.
void playRound(CrashBench &bench, Scenario scenario, int killsWanted, Tally &tally, Tally &total)
{
    const QString where = nameOf(scenario);
    CliMachine &machine = bench.machine;
    // How long an uninterrupted run of this scenario takes: kills are spread over it.
    qint64 span = 0;
    switch (scenario) {
    case Scenario::Downloads:
        machine.run({QStringLiteral("clear")});
        span = bench.completeSync(tally, where);
        machine.run({QStringLiteral("clear")});
        break;
    case Scenario::RecordWrites:
        bench.completeSync(tally, where);
        bench.demo.borrow(bench.token(), bench.spare);
        span = bench.completeSync(tally, where);
        break;
    case Scenario::Removals: {
        bench.completeSync(tally, where);
        break;
    }
    case Scenario::UserSwitch:
        bench.completeSync(tally, where);
        bench.switchUser();
        span = bench.completeSync(tally, where);
        bench.switchUser();
        span = std::max(span, bench.completeSync(tally, where));
        break;
    }

    QStringList returned; // removals: the books given back since the store was last complete
    bool complete = true;
    int kills = 0;
    for (int attempt = 0; kills < killsWanted && attempt < killsWanted * 6; ++attempt) {
        qint64 low = 0;
        switch (scenario) {
        case Scenario::Downloads:
            if (complete)
                machine.run({QStringLiteral("clear")});
            // The small books come first; most of a run is the large ones.
            low = span / 5;
            break;
        case Scenario::RecordWrites:
            if (bench.borrowed().contains(bench.spare))
                giveBack(bench.demo, bench.token(), bench.spare);
            else
                bench.demo.borrow(bench.token(), bench.spare);
            low = span * 3 / 10;
            break;
        case Scenario::Removals: {
            QStringList left = bench.borrowed();
            if (left.size() <= 2) {
                for (const QString &code : returned)
                    bench.demo.borrow(bench.token(), code);
                returned.clear();
                bench.completeSync(tally, where);
                left = bench.borrowed();
            }
            const QString code = left.at(int(bench.random.bounded(quint32(left.size()))));
            giveBack(bench.demo, bench.token(), code);
            returned << code;
            if (span == 0) {
                // The first removal runs to its end, to learn how long one takes.
                span = bench.completeSync(tally, where);
                continue;
            }
            low = span * 3 / 10;
            break;
        }
        case Scenario::UserSwitch:
            if (complete)
                bench.switchUser();
            break;
        }
        const qint64 high = std::max<qint64>(span * 11 / 10, low + 20);
        const auto delay = std::chrono::milliseconds(low + qint64(bench.random.bounded(quint32(high - low))));
        FinishedRun ended;
        const bool killed = machine.syncKilledAfter(delay, &ended);
        InvariantReport report;
        if (killed) {
            ++kills;
            ++tally.kills;
            ++total.kills;
            checkStore(machine.paths(), bench.served.books(), StoreMoment::Interrupted, report);
            tally.addLeftovers(machine.paths());
        } else {
            ++tally.endedFirst;
            if (ended.exitCode != 0 || ended.crashed)
                report.fail(QString::fromLatin1(invariant::exitCode),
                            QStringLiteral("a sync failed: ") + ended.firstErrorLine());
            checkStore(machine.paths(), bench.served.books(), StoreMoment::Settled, report);
        }
        complete = !killed;
        tally.add(report, where
                              + (killed ? QStringLiteral(" after a kill at %1 ms").arg(delay.count())
                                        : QStringLiteral(", run ended")));
        EXPECT_TRUE(report.ok()) << where.toStdString() << (killed ? " after a kill at " : " after a run of ")
                                 << delay.count() << " ms:\n"
                                 << report.details().join(u'\n').toStdString();
    }
    // A normal sync completes whatever the kills left.
    if (scenario == Scenario::Removals) {
        for (const QString &code : returned)
            bench.demo.borrow(bench.token(), code);
    }
    bench.completeSync(tally, where + QStringLiteral(", completing sync"));
}

} // namespace

TEST(CrashSuite, syncKilledAtRandomMomentsLeavesOnlyCompleteOrAbsentBooks)
{
    const int killsWanted =
        qEnvironmentVariableIsSet("KOVALIN_CRASH_KILLS") ? qEnvironmentVariableIntValue("KOVALIN_CRASH_KILLS") : 200;
    const quint32 seed = qEnvironmentVariableIsSet("KOVALIN_CRASH_SEED")
                             ? quint32(qEnvironmentVariableIntValue("KOVALIN_CRASH_SEED"))
                             : quint32(QDateTime::currentMSecsSinceEpoch() & 0x7fffffff);
    std::cout << "crash suite: seed " << seed << " (KOVALIN_CRASH_SEED=" << seed << " repeats it), " << killsWanted
              << " kills\n"
              << std::flush;
    // Large books, so that downloads are long enough for kills to land in them.
    const qint64 bookSize = qEnvironmentVariableIsSet("KOVALIN_CRASH_BOOK_SIZE")
                                ? qEnvironmentVariable("KOVALIN_CRASH_BOOK_SIZE").toLongLong()
                                : 16 << 20;
    CrashBench bench(seed, bookSize);
    QMap<Scenario, Tally> tallies;
    Tally total;
    QElapsedTimer clock;
    clock.start();
    const int roundSize = std::clamp(killsWanted / 8, 5, 10);
    for (int round = 0; total.kills < killsWanted; ++round) {
        const Scenario scenario = kScenarios[round % 4];
        const int before = total.kills;
        playRound(bench, scenario, std::min(roundSize, killsWanted - total.kills), tallies[scenario], total);
        int failures = 0;
        for (const int count : tallies[scenario].failures)
            failures += count;
        std::cout << "round " << round + 1 << ", " << nameOf(scenario).toStdString() << ": " << total.kills - before
                  << " kills; " << total.kills << " in all after " << clock.elapsed() / 1000 << " s; " << failures
                  << " invariant failures in " << nameOf(scenario).toStdString() << " rounds so far\n"
                  << std::flush;
        if (total.kills == before) {
            ADD_FAILURE() << "no run of a " << nameOf(scenario).toStdString() << " round could be killed";
            break;
        }
    }

    QList<QStringList> rows;
    QStringList header{QStringLiteral("scenario"), QStringLiteral("kills"), QStringLiteral("runs ended first"),
                       QStringLiteral("checks")};
    header << QStringLiteral("left .part") << QStringLiteral("left .tmp") << QStringLiteral("left half a book")
           << QStringLiteral("left a lock (empty)");
    for (const QString &name : allInvariants().mid(0, 4))
        header << name;
    header << QStringLiteral("other invariants");
    const auto row = [&](const QString &name, const Tally &tally) {
        QStringList cells{name,
                          QString::number(tally.kills),
                          QString::number(tally.endedFirst),
                          QString::number(tally.checks),
                          QString::number(tally.leftPartial),
                          QString::number(tally.leftTemporary),
                          QString::number(tally.leftHalfBook),
                          QStringLiteral("%1 (%2)").arg(tally.leftLock).arg(tally.leftEmptyLock)};
        int others = 0;
        const QStringList names = allInvariants();
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (i < 4)
                cells << QString::number(tally.failures.value(names[i]));
            else
                others += tally.failures.value(names[i]);
        }
        cells << QString::number(others);
        return cells;
    };
    for (const Scenario scenario : kScenarios) {
        const Tally &tally = tallies[scenario];
        rows << row(nameOf(scenario), tally);
        total.endedFirst += tally.endedFirst;
        total.checks += tally.checks;
        total.leftPartial += tally.leftPartial;
        total.leftTemporary += tally.leftTemporary;
        total.leftHalfBook += tally.leftHalfBook;
        total.leftLock += tally.leftLock;
        total.leftEmptyLock += tally.leftEmptyLock;
        for (auto it = tally.failures.cbegin(); it != tally.failures.cend(); ++it)
            total.failures[it.key()] += it.value();
        total.examples += tally.examples;
    }
    rows << row(QStringLiteral("all"), total);
    const QString table = formatTable(header, rows);
    QString summary = QStringLiteral("%1 kills in %2 s, seed %3; invariant failures (expected 0):")
                          .arg(total.kills)
                          .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                          .arg(seed);
    for (const QString &name : allInvariants())
        summary += QStringLiteral(" %1 %2,").arg(name).arg(total.failures.value(name));
    summary.chop(1);
    summary += u'\n';
    for (const QString &example : total.examples.mid(0, 20))
        summary += QStringLiteral("  ") + example + u'\n';
    std::cout << "\nCrash suite\n\n" << table.toStdString() << '\n' << summary.toStdString() << std::flush;
    EXPECT_GE(total.kills, killsWanted);
    const QString folder = qEnvironmentVariable("KOVALIN_RELIABILITY_REPORT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(QStringLiteral("crash.md")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write((table + u'\n' + summary).toUtf8());
    }
}
