// kovalin-cli sync against a library service that fails in every way the demo service's fault
// controls can play, each case on fresh folders and a fresh service; afterwards the store and
// the run must hold the invariants that tests/support/store_invariants.h names.
//
// KOVALIN_FAULT_CASES=quick runs the subset marked quick (the one CI runs); the table of every
// case's outcome is printed at the end, and written to $KOVALIN_RELIABILITY_REPORT_DIR/faults.md
// when that is set.
#include "reliability_support.h"

#include "http_test_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace kovalin;
using namespace kovalin::test;

namespace {

// Goes to the CLI through CliMachine and to the run's checks through RunRules. The 1500 ms delays
// must stay below it, so lowering it to 1 s would turn those two successes into timeouts.
constexpr std::chrono::seconds kInactivity{3};
const QString kList = QStringLiteral("/api25/public/api/borrow-list");
const QString kRead = QStringLiteral("/api25/public/api/read-content/");
const QString kContent = QStringLiteral("/api25/public/api/get-content/");
const QString kCover = QStringLiteral("/covers/");

// One row of the table that allCases builds. The lambda `add` fills it by position, so a new or
// moved field has to be matched in that initialiser.
struct FaultCase {
    QString name;
    QString path;
    // 0 leaves the fault standing for the whole run; 1 spends it on a single request, so the other
    // books still arrive and the record is expected to lack just one.
    int times = 0;
    QByteArray fault; // JSON; %OTHER% stands for the other origin's address
    Before before = Before::Fresh;
    Expected expected;
    bool quick = false;
};

// The text must match the CLI's error line word for word. For 500 it gives "... answered with HTTP
// status 500".
QString statusReason(int status)
{
    return QStringLiteral("HttpException: The library service answered with HTTP status %1").arg(status);
}

// The order here is the order in which the cases run and the order of the rows in the printed
// table.
QList<FaultCase> allCases()
{
    QList<FaultCase> cases;
    // The fault text is copied into a QByteArray, so a caller may pass constData() of a buffer
    // that ends with its loop iteration.
    const auto add = [&](QString name, QString path, int times, const char *fault, Before before, Expected expected,
                         bool quick = false) {
        cases.append({std::move(name), std::move(path), times, QByteArray(fault), before, std::move(expected), quick});
    };
    const QByteArray statusFault = R"({"kind":"status","status":%1})";

    // Status answers on each endpoint. Only a 401 to the borrow list deletes the token; a failing
    // book download or cover leaves the others, and the run succeeds.
    for (const int status : {500, 401, 403, 404}) {
        // QByteArray has no arg(), hence the way through QString and back. With status 403 the
        // result is {"kind":"status","status":403}.
        const QByteArray fault = QString::fromLatin1(statusFault).arg(status).toLatin1();
        const QString code = QString::number(status);
        // A 401 has its own wording and sets the second argument, which makes the checks expect a
        // rejected token. The other three statuses share statusReason and must leave the token
        // alone.
        const Expected listFailure = failure(
            status == 401 ? QStringLiteral("Exception: Unauthorized access") : statusReason(status), status == 401);
        // Synced runs for all four statuses, Fresh only for 500 and 401, which makes six
        // borrow-list cases.
        for (const Before before : {Before::Fresh, Before::Synced}) {
            if (before == Before::Fresh && status != 500 && status != 401)
                continue;
            add(code + QStringLiteral(" on borrow-list"), kList, 0, fault.constData(), before, listFailure,
                status == 401 && before == Before::Synced);
        }
        // After SyncedNewLoan the new loan is the book still to be fetched. Its failure leaves the
        // record as the earlier sync wrote it, which is what Record::Previous asks for, while the
        // run itself still succeeds.
        add(code + QStringLiteral(" on read-content"), kRead, 0, fault.constData(), Before::SyncedNewLoan,
            success(Record::Previous));
        add(code + QStringLiteral(" on get-content"), kContent, 0, fault.constData(), Before::SyncedNewLoan,
            success(Record::Previous));
        add(code + QStringLiteral(" on cover"), kCover, 0, fault.constData(), Before::Fresh, success());
    }
    // The same kind of fault from an empty store: no book can be fetched, so the previous record
    // that must be kept is an empty one.
    add(QStringLiteral("500 on read-content"), kRead, 0, R"({"kind":"status","status":500})", Before::Fresh,
        success(Record::Previous));
    add(QStringLiteral("401 on get-content"), kContent, 0, R"({"kind":"status","status":401})", Before::Fresh,
        success(Record::Previous));
    add(QStringLiteral("404 on cover"), kCover, 0, R"({"kind":"status","status":404})", Before::SyncedNewLoan,
        success());

    // Slow and silent servers: under the inactivity limit is a success; a stall ends the request
    // after it.
    const QString stallReason = QStringLiteral("HttpException: No data arrived for %1 s").arg(kInactivity.count());
    // Half the inactivity limit, so the answer is late but must still be accepted whole.
    add(QStringLiteral("delay 1.5 s on borrow-list"), kList, 0, R"({"kind":"delay","ms":1500})", Before::Fresh,
        success());
    add(QStringLiteral("delay 1.5 s on get-content"), kContent, 0, R"({"kind":"delay","ms":1500})",
        Before::SyncedNewLoan, success());
    add(QStringLiteral("stall on borrow-list"), kList, 0, R"({"kind":"stall"})", Before::Fresh, failure(stallReason));
    // Here the headers do arrive and only the body stays silent, so the limit has to go on
    // counting after the answer has begun. The reason is the same as for a server that never
    // answers.
    add(QStringLiteral("stall after headers on borrow-list"), kList, 0, R"({"kind":"stall","after_headers":true})",
        Before::Synced, failure(stallReason));
    // With `times` at 1 the stalled request costs one book and the downloads of the others must go
    // on.
    add(QStringLiteral("stall on one get-content"), kContent, 1, R"({"kind":"stall"})", Before::Fresh,
        success(Record::BorrowedButOne));
    add(QStringLiteral("stall after headers on one get-content"), kContent, 1,
        R"({"kind":"stall","after_headers":true})", Before::Fresh, success(Record::BorrowedButOne), true);
    add(QStringLiteral("stall after headers on get-content"), kContent, 0, R"({"kind":"stall","after_headers":true})",
        Before::SyncedNewLoan, success(Record::Previous));

    // Bodies cut short: no book is kept from them.
    for (const Before before : {Before::Fresh, Before::SyncedNewLoan}) {
        // The books are 1 MiB, so 2000 bytes is a small start of one. A reset breaks the
        // connection; a short body ends with fewer bytes than were promised. Neither part may
        // enter the record.
        add(QStringLiteral("reset after 2000 bytes of a book"), kContent, 0, R"({"kind":"reset","after":2000})", before,
            success(Record::Previous), before == Before::SyncedNewLoan);
        add(QStringLiteral("short body of a book"), kContent, 0, R"({"kind":"short_body","after":2000})", before,
            success(Record::Previous));
    }
    // 614400 is 600 × 1024, so the break comes after far more data than in the 2000-byte cases,
    // when much of a book has already been received.
    add(QStringLiteral("reset after 600 KiB of the large book"), QStringLiteral("^/api25/public/api/get-content/"), 0,
        R"({"kind":"reset","after":614400})", Before::Fresh, success(Record::Previous));

    // Answers of the wrong shape.
    for (const Before before : {Before::Fresh, Before::Synced}) {
        // The label alone is enough for refusal, with a reason of its own: "is not JSON" for the
        // wrong content type, "is not valid JSON" for a body that does not parse.
        add(QStringLiteral("wrong content type on borrow-list"), kList, 0,
            R"({"kind":"content_type","content_type":"text/html"})", before,
            failure(QStringLiteral("FormatException: The borrow list is not JSON")));
        add(QStringLiteral("malformed JSON on borrow-list"), kList, 0, R"({"kind":"malformed_json"})", before,
            failure(QStringLiteral("FormatException: The answer is not valid JSON")), before == Before::Fresh);
    }
    add(QStringLiteral("malformed JSON on read-content"), kRead, 0, R"({"kind":"malformed_json"})",
        Before::SyncedNewLoan, success(Record::Previous));
    add(QStringLiteral("malformed JSON on read-content"), kRead, 0, R"({"kind":"malformed_json"})", Before::Fresh,
        success(Record::Previous));

    // Redirects: at most five are followed, on the library's origin with the credentials and
    // to another origin without them.
    const QString tooMany = QStringLiteral("HttpException: Too many redirects (more than 5)");
    // Three hops lie within the limit of five, so the answer at the end of the chain must be used
    // as if it had come directly.
    add(QStringLiteral("redirect chain of 3 on borrow-list"), kList, 0, R"({"kind":"redirect_chain","hops":3})",
        Before::Fresh, success());
    add(QStringLiteral("redirect chain of 3 on get-content"), kContent, 0, R"({"kind":"redirect_chain","hops":3})",
        Before::SyncedNewLoan, success());
    // Six hops is the first count over the limit. The loop cases below end with the same reason,
    // because they too are stopped by counting.
    add(QStringLiteral("redirect chain of 6 on borrow-list"), kList, 0, R"({"kind":"redirect_chain","hops":6})",
        Before::Synced, failure(tooMany), true);
    add(QStringLiteral("redirect chain of 6 on get-content"), kContent, 0, R"({"kind":"redirect_chain","hops":6})",
        Before::SyncedNewLoan, success(Record::Previous));
    add(QStringLiteral("redirect loop on borrow-list"), kList, 0, R"({"kind":"redirect_loop"})", Before::Fresh,
        failure(tooMany));
    add(QStringLiteral("redirect loop on get-content"), kContent, 0, R"({"kind":"redirect_loop"})",
        Before::SyncedNewLoan, success(Record::Previous));
    // The other origin answers 401, yet the expected reason is the plain status text and no token
    // rejection: a 401 that does not come from the library must not delete the user's token.
    for (const Before before : {Before::Fresh, Before::Synced}) {
        add(QStringLiteral("redirect to another origin on borrow-list"), kList, 0,
            R"({"kind":"redirect_to","url":"%OTHER%/api/borrow-list"})", before, failure(statusReason(401)),
            before == Before::Synced);
    }
    // %OTHER% is filled in by runCase, since the other server's address is known only once it has
    // started.
    add(QStringLiteral("redirect to another origin on get-content"), kContent, 0,
        R"({"kind":"redirect_to","url":"%OTHER%/content"})", Before::SyncedNewLoan, success(Record::Previous), true);
    add(QStringLiteral("redirect to another origin on cover"), kCover, 0,
        R"({"kind":"redirect_to","url":"%OTHER%/cover.jpg"})", Before::Fresh, success());
    return cases;
}

// Two separate verdicts: `unexpected` compares the run with its own case, `report` holds the
// invariants common to the suite. A case can fail either one or both.
struct CaseResult {
    QString outcome;
    QStringList unexpected; // how the outcome differs from the case's expectation
    InvariantReport report;
};

// The order matters: bring the store to its starting state, take the reference data from a healthy
// service, set the fault, sync, clear the fault, then judge what is left.
CaseResult runCase(const FaultCase &c, const QString &demoData, HttpTestServer &other)
{
    CaseResult result;
    DemoLibrary demo({QStringLiteral("--data"), demoData, QStringLiteral("--book-size"), QStringLiteral("1048576"),
                      QStringLiteral("--large-books"), QStringLiteral("1")});
    CliMachine machine(demo.origin(), kInactivity);
    const QString token = demo.login();
    machine.login(token);
    ServedBookCache served(demo);
    // A setup that fails is recorded and the case goes on, so it still gets its row in the table.
    if (const QString failed = reach(c.before, machine, demo, token); !failed.isEmpty())
        result.unexpected << failed;
    // Asked before the fault is set, because a broken borrow list would break this request too,
    // and after reach, so that a new loan is included.
    const QStringList borrowed = borrowedCodes(demo, token);
    // Keeps the books as a healthy service serves them; checkStore later holds the stored ones
    // against these.
    served.fetch(token, borrowed);
    const StoreContents before = StoreContents::read(machine.paths());
    // The other server is shared by the whole suite. Its count so far marks where this case's
    // requests begin.
    const std::size_t otherSeen = other.received().size();

    // The fault is copied before the replacement because `c` is const and replace() works in
    // place. The text must be a JSON object, as fromJson() would otherwise give an empty fault
    // without an error.
    const QJsonObject rule{
        {QStringLiteral("path"), c.path},
        {QStringLiteral("times"), c.times},
        {QStringLiteral("fault"),
         QJsonDocument::fromJson(QByteArray(c.fault).replace("%OTHER%", other.origin().toUtf8())).object()}};
    setFaults(demo, QJsonDocument(QJsonArray{rule}).toJson(QJsonDocument::Compact));
    // One sync under the fault; the fault is cleared directly afterwards, so the checks that
    // follow meet a healthy service.
    const FinishedRun run = machine.sync();
    clearFaults(demo);
    result.outcome = describeRun(run);

    const StoreContents after = StoreContents::read(machine.paths());
    checkStore(machine.paths(), served.books(), StoreMoment::Settled, result.report);
    RunRules rules;
    rules.inactivityLimit = kInactivity;
    rules.tokenRejected = c.expected.tokenRejected;
    rules.secrets.append({QStringLiteral("the auth token"), token.toUtf8()});
    // Read here and not earlier, because read tokens are handed out during the sync. Like the auth
    // token, they are given to checkRun as secrets.
    for (const QString &readToken : demo.readTokensSeen())
        rules.secrets.append({QStringLiteral("a read token"), readToken.toUtf8()});
    checkRun(run, before, after, rules, result.report);
    // Copied once, so that both iterators belong to the same container. With 4 requests seen
    // before and 6 now, only the last two are searched for credentials.
    const auto received = other.received();
    checkNoCredentials(std::vector<HttpTestServer::Received>(received.begin() + qsizetype(otherSeen), received.end()),
                       token, result.report);

    checkOutcome(c.expected, run, before, after, borrowed, result.unexpected);
    return result;
}

} // namespace

// Failures are noted with EXPECT, so one bad case does not stop the others and the table is
// complete.
TEST(FaultSuite, everyHttpFaultLeavesAStoreThatHoldsTheInvariants)
{
    // An unset variable reads as an empty string, so anything other than "quick" runs the full
    // suite.
    const bool quick = qEnvironmentVariable("KOVALIN_FAULT_CASES") == QLatin1String("quick");
    QTemporaryDir demoData; // the demo's books, made once and shared by every case's service
    HttpTestServer other;
    // One handler answers GET on any path, so a redirected request is received and recorded
    // wherever it points.
    other.server().Get(".*", [](const httplib::Request &, httplib::Response &response) {
        // As an API without the caller's credentials answers.
        response.status = 401;
        response.set_content(R"({"code":401,"message":"Unauthenticated"})", "application/json");
    });
    other.start();

    QList<QStringList> rows;
    int unexpected = 0;
    int broken = 0;
    QElapsedTimer clock;
    clock.start();
    for (const FaultCase &c : allCases()) {
        if (quick && !c.quick)
            continue;
        // Several names occur twice with different starting states, so the state is needed to tell
        // the cases apart.
        const QString title = c.name + QStringLiteral(" (") + beforeText(c.before) + u')';
        SCOPED_TRACE(title.toStdString());
        const CaseResult result = runCase(c, demoData.path(), other);
        EXPECT_TRUE(result.unexpected.isEmpty()) << result.unexpected.join(QStringLiteral("; ")).toStdString();
        EXPECT_TRUE(result.report.ok()) << result.report.details().join(u'\n').toStdString();
        // Counts cases and not differences: three differences in one case add 1.
        unexpected += result.unexpected.isEmpty() ? 0 : 1;
        broken += result.report.ok() ? 0 : 1;
        rows.append({c.name, beforeText(c.before), result.outcome,
                     result.unexpected.isEmpty() ? QStringLiteral("yes") : QStringLiteral("no"),
                     result.report.summary()});
    }
    const QString table = formatTable({QStringLiteral("case"), QStringLiteral("before"), QStringLiteral("outcome"),
                                       QStringLiteral("as expected"), QStringLiteral("invariants")},
                                      rows);
    // Milliseconds become seconds with one decimal: 83456 prints as 83.5.
    const QString summary = QStringLiteral("%1 cases in %2 s; %3 not as expected; %4 broke an invariant\n")
                                .arg(rows.size())
                                .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                                .arg(unexpected)
                                .arg(broken);
    std::cout << "\nHTTP fault suite\n\n" << table.toStdString() << '\n' << summary.toStdString() << std::flush;
    // The quick run has its own file name, so it does not overwrite the report of a full run.
    writeReport(quick ? QStringLiteral("faults-quick.md") : QStringLiteral("faults.md"), table + u'\n' + summary);
}
