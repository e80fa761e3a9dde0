// kovalin-cli against a library service that attacks it, and against hostile local state: one
// case per attack, each on fresh folders and a fresh service. Every case must end as expected,
// leave a store that holds the invariants of tests/support/store_invariants.h, and cost the CLI
// less than kMemoryBound of memory, whatever the server sends.
//
// KOVALIN_HOSTILE_CASES=quick runs the subset marked quick (the one CI runs); the table of every
// case's outcome is printed at the end, and written to $KOVALIN_RELIABILITY_REPORT_DIR/hostile.md
// when that is set.
#include "reliability_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>

using namespace kovalin;
using namespace kovalin::test;

namespace {

// The limit for silence given to the CLI. The slow-rate window is twice this, so the dripping
// cases expect their failure to name 6 s.
constexpr std::chrono::seconds kInactivity{3};
// In KiB, because that is the unit of FinishedRun::peakMemoryKiB: 256 × 1024 = 262144 KiB, or 256
// MiB.
constexpr qint64 kMemoryBoundKiB = 256 * 1024;
const QString kList = QStringLiteral("/api25/public/api/borrow-list");
// Also the prefix by which the content-code checks pick the read-content requests out of the
// service's journal.
const QString kRead = QStringLiteral("/api25/public/api/read-content/");
const QString kContent = QStringLiteral("/api25/public/api/get-content/");
const QString kCover = QStringLiteral("/covers/");

// What a case works on once its service, machine and user are set.
struct Scene {
    // Both references point at locals of runCase, so a scene must not be kept beyond its case.
    DemoLibrary &demo;
    CliMachine &machine;
    // The scene's own copy, which a case may replace, as the forged login does. runCase keeps the
    // genuine token apart for its own requests and checks.
    QString token;
};

// The steps run in this order: prepare, rules, sync, check. All three functions may be left empty
// and are tested before the call. The cases are written as positional initialisers, so the order
// of the fields is part of every entry in the table.
struct HostileCase {
    QString attack; // the kind of attack, as the table groups them
    QString name;
    Before before = Before::Fresh;
    // The service's fault rules for the run; made once the scene is set, so that a crafted answer
    // can start from the served one.
    std::function<QJsonArray(Scene &)> rules;
    // Anything else set before the run: local state, settings, a token.
    std::function<void(Scene &)> prepare;
    // Judged by checkOutcome after `check` has run, against the store as it was read right after
    // the sync.
    Expected expected;
    // Further checks, made while the rules still stand; each difference goes to `unexpected`.
    std::function<void(Scene &, const FinishedRun &, QStringList &unexpected)> check;
    bool quick = false;
};

// Sets no "times", so the rule stands for the whole run and until clearFaults removes it.
QJsonObject rule(const QString &path, const QJsonObject &fault)
{
    return {{QStringLiteral("path"), path}, {QStringLiteral("fault"), fault}};
}

// The text must be a JSON object; anything else parses to an empty one without an error.
QJsonObject fault(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// A JSON answer of the service's own shape, whatever its body.
QJsonObject answer(const QString &body, int status = 200)
{
    // Uses the "status" fault, which can carry a body. With the default of 200 the client takes
    // the answer for a normal one and has to judge the body itself.
    return {{QStringLiteral("kind"), QStringLiteral("status")},
            {QStringLiteral("status"), status},
            {QStringLiteral("body"), body}};
}

// nested(3) gives "[[[]]]". At 40,000 levels the text is 80,000 characters, far below the 16 MiB
// allowed, so only the depth can be the reason for refusing it.
QString nested(int levels)
{
    return QString(levels, u'[') + QString(levels, u']');
}

// Needs a service without a fault on the borrow list. That holds while `rules` are being made,
// because runCase sets them only afterwards.
QJsonObject servedList(Scene &scene)
{
    QByteArray body;
    scene.demo.request("GET", kList, {}, scene.token, &body);
    return QJsonDocument::fromJson(body).object();
}

// The served borrow list with its books changed by `edit`.
QString editedList(Scene &scene, const std::function<void(QJsonArray &)> &edit)
{
    // Qt's JSON values are copies, so changing `books` does not touch `list`. Each level is
    // written back into the one above it, from the inside out; leaving out a step would send the
    // list unchanged.
    QJsonObject list = servedList(scene);
    QJsonObject data = list.value(QStringLiteral("data")).toObject();
    QJsonArray books = data.value(QStringLiteral("borrow_list")).toArray();
    edit(books);
    data[QStringLiteral("borrow_list")] = books;
    list[QStringLiteral("data")] = data;
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

// A token of the service's shape whose user code is `code`; unsigned, which the client cannot tell.
QString tokenWithUserCode(const QString &code)
{
    // Base64url without padding, the form in which a JWT carries its header and payload.
    const auto segment = [](const QJsonObject &object) {
        return QString::fromLatin1(QJsonDocument(object)
                                       .toJson(QJsonDocument::Compact)
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // The expiry, in seconds since 1970, lies decades ahead, so a refusal of this token comes from
    // its user code and not from its age.
    const QJsonObject user{{QStringLiteral("code"), code}};
    const QJsonObject payload{{QStringLiteral("data"), QJsonObject{{QStringLiteral("user"), user}}},
                              {QStringLiteral("exp"), qint64(4102444800)}};
    // Header, payload and a fixed last segment, joined by dots. The last one is not computed from
    // the other two.
    return segment({{QStringLiteral("alg"), QStringLiteral("HS256")}}) + u'.' + segment(payload)
           + QStringLiteral(".c2lnbmF0dXJl");
}

// The requests the service has recorded, with path, query and headers. Each case has its own
// service, so no entry comes from another case. The test's own requests go to the same service.
QJsonArray journal(Scene &scene)
{
    QByteArray body;
    scene.demo.request("GET", QStringLiteral("/demo/api/journal"), {}, {}, &body);
    return QJsonDocument::fromJson(body).array();
}

// Needed where a failing book or cover still lets the sync succeed: the log is then the place that
// shows which limit ended the download.
void expectInLog(Scene &scene, const QString &text, QStringList &unexpected)
{
    if (!scene.machine.log().contains(text))
        unexpected << QStringLiteral("the log does not say \"%1\"").arg(text);
}

QString storageFolder(Scene &scene)
{
    return scene.machine.paths().documentsDir + QStringLiteral("/KovalinEdu");
}

// The served borrow list with its books changed by `edit`, as the whole answer.
std::function<QJsonArray(Scene &)> listEditedBy(std::function<void(QJsonArray &)> edit)
{
    // `edit` is held by value, as it runs long after allCases has returned. The served list is
    // fetched when the rules are made, so the change starts from this case's genuine answer.
    return [edit](Scene &scene) { return QJsonArray{rule(kList, answer(editedList(scene, edit)))}; };
}

// Lists one more book: a copy of another under a code the service does not know.
void addCopy(QJsonArray &books, qsizetype index, const QString &code)
{
    // The copy goes to the end, so the indexes of the served books stay valid over several calls.
    // `index` must lie within the list.
    QJsonObject book = books[index].toObject();
    book[QStringLiteral("content_code")] = code;
    books.append(book);
}

QString codeAt(const QJsonArray &books, qsizetype index)
{
    return books[index].toObject()[QStringLiteral("content_code")].toString();
}

// Qt may report the current user's rights beside the owner's. Those bits are masked out, as
// `wanted` names the owner's only: 0x7700 becomes 0x7000, which equals ReadOwner, WriteOwner and
// ExeOwner together.
void expectMode(const QString &path, QFile::Permissions wanted, QStringList &unexpected)
{
    const QFile::Permissions mode = QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    if (mode != wanted)
        unexpected << QStringLiteral("%1 has mode %2, expected %3")
                          .arg(QFileInfo(path).fileName())
                          .arg(int(mode), 0, 16)
                          .arg(int(wanted), 0, 16);
}

// No file in the covers folder larger than a cover may be.
void expectSmallCovers(Scene &scene, QStringList &unexpected)
{
    // Hidden files are listed too, so an oversized partial file under a dotted name would also be
    // found.
    const QDir covers(scene.machine.paths().documentsDir + QStringLiteral("/KovalinEdu/covers"));
    for (const QFileInfo &file : covers.entryInfoList(QDir::Files | QDir::Hidden)) {
        // The shift binds before the comparison: 8 << 20 is 8,388,608 bytes. A cover of exactly
        // that size passes.
        if (file.size() > 8 << 20)
            unexpected << QStringLiteral("a cover of %1 bytes was kept").arg(file.size());
    }
}

// The first borrowed book's file, and a copy of it kept outside the store to put back.
QString firstBookFile(Scene &scene)
{
    // The name is built from the first code of the current list, so helpers called at different
    // steps agree on the book as long as the loans do not change between them.
    return storageFolder(scene) + u'/' + borrowedCodes(scene.demo, scene.token).first() + QStringLiteral(".enc");
}
// Beside the data folder and not in it, so the copy is not part of the store that the checks read.
QString keptBookCopy(Scene &scene)
{
    return scene.machine.paths().dataDir + QStringLiteral("/../kept-book.enc");
}

// `kovalin-cli open` of the first book, writing to a file outside the store: its outcome, and
// whether that file and a PDF in the store were written.
struct Opened {
    FinishedRun run;
    bool wroteOutput = false;
    bool wrotePdf = false;
};
// Called from `check`, after the sync. It cleans up behind itself, because runCase examines the
// store afterwards.
Opened openFirstBook(Scene &scene)
{
    const QString code = borrowedCodes(scene.demo, scene.token).first();
    const QString output = scene.machine.paths().dataDir + QStringLiteral("/../opened.pdf");
    // Removed first, so that a file found after the run was surely written by it.
    QFile::remove(output);
    Opened opened;
    // The 20 s limit matters for the index that is a pipe: an open that waits on it must end as a
    // failed case and not hold up the suite.
    opened.run =
        scene.machine.run({QStringLiteral("open"), code, QStringLiteral("--output"), output}, std::chrono::seconds(20));
    opened.wroteOutput = QFileInfo::exists(output);
    // Looked for separately from the output, since a decrypted copy left in the storage folder
    // would be wrong even when the output is right.
    opened.wrotePdf = QFileInfo::exists(storageFolder(scene) + u'/' + code + QStringLiteral(".pdf"));
    QFile::remove(output);
    // Both facts are recorded by now. A PDF left here would be met by checkStore and counted
    // against the store a second time.
    QFile::remove(storageFolder(scene) + u'/' + code + QStringLiteral(".pdf"));
    return opened;
}

// The closures made here run after this function has returned, so they capture its locals by
// value. Capturing them by reference would leave them dangling.
QList<HostileCase> allCases()
{
    QList<HostileCase> cases;
    const auto add = [&](HostileCase c) { cases.append(std::move(c)); };
    // For rules that do not depend on the scene: path and fault are fixed here and the scene
    // argument is ignored.
    const auto on = [](const QString &path, QJsonObject f) {
        return [path, f](Scene &) { return QJsonArray{rule(path, f)}; };
    };
    // Expected both for a body that never ends and for one that announces too great a length, so
    // the two cases share the text.
    const QString tooLarge = QStringLiteral("HttpException: The answer is larger than the 16 MiB allowed");
    // The prefix opens a well-formed answer and each repeat is one genuine book with a comma. What
    // arrives is valid JSON as far as it goes, so it is the size that must end it. The served list
    // must hold at least one book.
    const auto endlessList = [](Scene &scene) {
        const QJsonArray books = servedList(scene)[QStringLiteral("data")][QStringLiteral("borrow_list")].toArray();
        QJsonObject f = fault(R"({"kind":"endless","content_type":"application/json",
                                  "prefix":"{\"code\":200,\"message\":\"ok\",\"data\":{\"borrow_list\":["})");
        f[QStringLiteral("repeat")] =
            QString::fromUtf8(QJsonDocument(books.first().toObject()).toJson(QJsonDocument::Compact)) + u',';
        return f;
    };

    // Deep nesting: read with a depth bound, never walked recursively without one.
    add({QStringLiteral("deep JSON"),
         QStringLiteral("borrow list nested 40,000 levels"),
         Before::Synced,
         on(kList, answer(nested(40'000))),
         {},
         failure(QStringLiteral("FormatException: The answer is not valid JSON (nested more than 64")),
         {},
         true});
    // The same depth in the answer for one book's read token. It costs only that book: the sync
    // succeeds and the record stays as it was.
    add({QStringLiteral("deep JSON"),
         QStringLiteral("read token nested 40,000 levels"),
         Before::SyncedNewLoan,
         on(kRead, answer(nested(40'000))),
         {},
         success(Record::Previous),
         {}});

    // A user code that would add headers, or a whole request, to what goes to the library.
    add({QStringLiteral("header injection"),
         QStringLiteral("user code with CR LF and a smuggled request"),
         Before::Synced,
         {},
         [](Scene &scene) {
             // The line breaks would end a header and then the whole request if the code were sent
             // as it stands: first an extra header, then an empty line, then a second request.
             const QString forged = tokenWithUserCode(
                 QStringLiteral("1001\r\nX-Smuggled: 1\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: library"));
             // The CLI reads the token from standard input, where the newline ends it. The result
             // of the login is not judged here; the sync that follows must fail with "Invalid
             // token".
             scene.machine.run({QStringLiteral("login")}, std::chrono::seconds(30), forged.toUtf8() + '\n');
             scene.token = forged;
         },
         failure(QStringLiteral("FormatException: Invalid token")),
         [](Scene &scene, const FinishedRun &, QStringList &unexpected) {
             // Looks at both effects: a request of its own would show in a path, an added header
             // in the headers of another request. The service's record is searched because the
             // CLI's output could not show either.
             for (const QJsonValue &entry : journal(scene)) {
                 const QJsonObject request = entry.toObject();
                 if (request[QStringLiteral("path")].toString().contains(QLatin1String("smuggled"))
                     || request[QStringLiteral("headers")].toObject().contains(QStringLiteral("X-Smuggled")))
                     unexpected << QStringLiteral("the service received a smuggled request or header");
             }
         },
         true});

    // Sizes and rates: every answer is bounded in memory, disk and time.
    add({QStringLiteral("size"),
         QStringLiteral("endless borrow list"),
         Before::Synced,
         [endlessList](Scene &scene) { return QJsonArray{rule(kList, endlessList(scene))}; },
         {},
         failure(tooLarge),
         {},
         true});
    // The announced 500,000,000 bytes are well over the 16 MiB limit of 16,777,216, so the length
    // alone is enough to refuse the answer.
    add({QStringLiteral("size"),
         QStringLiteral("borrow list announcing 500 MB"),
         Before::Fresh,
         [endlessList](Scene &scene) {
             QJsonObject f = endlessList(scene);
             f[QStringLiteral("length")] = 500'000'000;
             return QJsonArray{rule(kList, f)};
         },
         {},
         failure(tooLarge),
         {}});
    // Covers have a lower limit than the list and do not decide the outcome: the run succeeds, the
    // log names the 8 MiB, and no oversized file may be left in the folder.
    add({QStringLiteral("size"),
         QStringLiteral("endless cover"),
         Before::Fresh,
         on(kCover, fault(R"({"kind":"endless","content_type":"image/jpeg","repeat":"0123456789abcdef"})")),
         {},
         success(),
         [](Scene &scene, const FinishedRun &, QStringList &unexpected) {
             expectSmallCovers(scene, unexpected);
             expectInLog(scene, QStringLiteral("The answer is larger than the 8 MiB allowed"), unexpected);
         }});
    // 2,200,000,000 is over 2,147,483,647, the most a signed 32-bit number holds. A length kept in
    // one would turn negative and slip under a "larger than" comparison.
    add({QStringLiteral("size"),
         QStringLiteral("cover announcing 2.2 GB"),
         Before::Fresh,
         on(kCover, fault(R"({"kind":"endless","content_type":"image/jpeg","repeat":"x","length":2200000000})")),
         {},
         success(),
         [](Scene &scene, const FinishedRun &, QStringList &unexpected) { expectSmallCovers(scene, unexpected); }});
    // The variable counts MiB. It is set in `prepare`, after the store has been brought to its
    // starting state, so the earlier sync still ran under the normal limit.
    add({QStringLiteral("size"), QStringLiteral("endless book without a length (maximum 4 MiB)"), Before::SyncedNewLoan,
         on(kContent, fault(R"({"kind":"endless","content_type":"application/pdf","repeat":"%PDF-"})")),
         [](Scene &scene) { scene.machine.environment().insert(QStringLiteral("KOVALIN_MAX_BOOK_SIZE"), "4"); },
         success(Record::Previous),
         [](Scene &scene, const FinishedRun &, QStringList &unexpected) {
             expectInLog(scene, QStringLiteral("The answer is larger than the 4 MiB allowed"), unexpected);
         },
         true});
    // The limit is raised so that the size check does not answer first: 1073741824 MiB is 2^50,
    // about 1.126 × 10^15 bytes, more than the 10^15 announced. What remains to refuse the book is
    // the check of free disk space.
    add({QStringLiteral("size"), QStringLiteral("book announcing more than the disk holds"), Before::SyncedNewLoan,
         on(kContent,
            fault(R"({"kind":"endless","content_type":"application/pdf","repeat":"%PDF-","length":1000000000000000})")),
         [](Scene &scene) {
             scene.machine.environment().insert(QStringLiteral("KOVALIN_MAX_BOOK_SIZE"), QStringLiteral("1073741824"));
         },
         success(Record::Previous),
         [](Scene &scene, const FinishedRun &, QStringList &unexpected) {
             expectInLog(scene, QStringLiteral("Not enough free disk space for the book"), unexpected);
         }});
    // 2 × 3 gives "for 6 s". The text follows kInactivity, just as the run's limit in runCase
    // does.
    const QString tooSlow =
        QStringLiteral("HttpException: The answer came at less than 1 KiB/s for %1 s").arg(2 * kInactivity.count());
    // A byte every 200 ms is 5 bytes a second. No pause comes near the 3 s of inactivity, so only
    // the lower bound on the rate can end the answer.
    add({QStringLiteral("rate"),
         QStringLiteral("borrow list dripping a byte every 200 ms"),
         Before::Synced,
         on(kList, fault(R"({"kind":"drip","ms":200})")),
         {},
         failure(tooSlow),
         {},
         true});
    // The same drip on a book: the download is ended and the sync still succeeds, without the new
    // loan in the record.
    add({QStringLiteral("rate"),
         QStringLiteral("book dripping a byte every 200 ms"),
         Before::SyncedNewLoan,
         on(kContent, fault(R"({"kind":"drip","ms":200})")),
         {},
         success(Record::Previous),
         {}});

    // Compressed bodies and bodies without a marked end are never taken for whole ones.
    add({QStringLiteral("encoding"),
         QStringLiteral("book labelled gzip, cut short"),
         Before::SyncedNewLoan,
         on(kContent, fault(R"({"kind":"content_encoding","encoding":"gzip","after":2000})")),
         {},
         success(Record::Previous),
         {},
         true});
    // No byte is lacking here, only the label is wrong for the content. The book is still refused,
    // so the case shows that the label decides and not the length.
    add({QStringLiteral("encoding"),
         QStringLiteral("whole book labelled gzip"),
         Before::SyncedNewLoan,
         on(kContent, fault(R"({"kind":"content_encoding","encoding":"gzip"})")),
         {},
         success(Record::Previous),
         {}});
    // Fresh is needed so that the covers folder starts empty; any file in it after the sync must
    // then have come from a labelled answer.
    add({QStringLiteral("encoding"),
         QStringLiteral("covers labelled gzip"),
         Before::Fresh,
         on(kCover, fault(R"({"kind":"content_encoding","encoding":"gzip"})")),
         {},
         success(),
         [](Scene &scene, const FinishedRun &, QStringList &unexpected) {
             const QDir covers(scene.machine.paths().documentsDir + QStringLiteral("/KovalinEdu/covers"));
             if (!covers.entryList(QDir::Files).isEmpty())
                 unexpected << QStringLiteral("a cover labelled gzip was kept");
         }});
    // All the bytes arrive, but without a length or an end mark the client cannot tell this from
    // the cut book in the next case. Both must therefore be refused alike.
    add({QStringLiteral("end"),
         QStringLiteral("book ended by a close, without a length"),
         Before::SyncedNewLoan,
         on(kContent, fault(R"({"kind":"unmarked_end"})")),
         {},
         success(Record::Previous),
         {},
         true});
    add({QStringLiteral("end"),
         QStringLiteral("book cut short, without a length"),
         Before::SyncedNewLoan,
         on(kContent, fault(R"({"kind":"unmarked_end","after":2000})")),
         {},
         success(Record::Previous),
         {}});
    // On the borrow list the same uncertainty fails the whole run: a list cut short could make
    // borrowed books look as if they had been given back.
    add({QStringLiteral("end"),
         QStringLiteral("borrow list ended by a close, without a length"),
         Before::Synced,
         on(kList, fault(R"({"kind":"unmarked_end"})")),
         {},
         failure(QStringLiteral("HttpException: The answer had neither a length nor a marked end")),
         {}});

    // Content codes name one path segment and files every platform can hold, or are refused
    // before anything is written.
    add({QStringLiteral("content codes"),
         QStringLiteral("codes with \"?\" and \"#\""),
         Before::Fresh,
         listEditedBy([](QJsonArray &books) {
             // Unencoded, "?q=1" would become a query and "#frag" would be dropped as a fragment,
             // so the request would name the original book instead. The copies are added, so the
             // genuine books are all still listed.
             addCopy(books, 0, codeAt(books, 0) + QStringLiteral("?q=1"));
             addCopy(books, 1, codeAt(books, 1) + QStringLiteral("#frag"));
         }),
         {},
         success(),
         [](Scene &scene, const FinishedRun &, QStringList &unexpected) {
             // The comparison adds 0 or 1 for each request. "?q=1" must arrive as "%3Fq%3D1" and
             // "#frag" as "%23frag".
             int encoded = 0;
             for (const QJsonValue &entry : journal(scene)) {
                 const QJsonObject request = entry.toObject();
                 const QString path = request[QStringLiteral("path")].toString();
                 encoded += path.endsWith(QLatin1String("%3Fq%3D1")) || path.endsWith(QLatin1String("%23frag"));
                 if (path.startsWith(kRead) && !request[QStringLiteral("query")].toString().isEmpty())
                     unexpected << QStringLiteral("a code reached the query: ") + path;
             }
             // Exactly two, so the check fails when a code was sent unencoded or dropped, and also
             // when one was asked for more than once.
             if (encoded != 2)
                 unexpected
                     << QStringLiteral("%1 of the 2 codes reached the service as one encoded segment").arg(encoded);
         },
         true});
    add({QStringLiteral("content codes"),
         QStringLiteral("too long, a device name, a case clash"),
         Before::Fresh,
         listEditedBy([](QJsonArray &books) {
             // Three ways in which a code cannot be a file everywhere: a very long name, a name
             // that Windows reserves for a device, and a name that differs from another book's
             // only in case, which is the same file on some file systems.
             addCopy(books, 0, QString(249, u'B'));
             addCopy(books, 1, QStringLiteral("nul"));
             addCopy(books, 2, codeAt(books, 2).toLower());
         }),
         {},
         success(),
         [](Scene &scene, const FinishedRun &, QStringList &unexpected) {
             // Reads the secrets file itself and searches for each refused code. "\"nul" includes
             // the opening quote, so it matches a key or value that begins so and not the letters
             // inside another word.
             QFile secrets(scene.machine.paths().secretsFile());
             secrets.open(QIODevice::ReadOnly);
             const QByteArray stored = secrets.readAll();
             if (stored.contains(QByteArray(249, 'B')) || stored.contains("\"nul") || stored.contains("bk-"))
                 unexpected << QStringLiteral("keys were stored for a refused code");
             for (const QJsonValue &entry : journal(scene)) {
                 const QString path = entry.toObject()[QStringLiteral("path")].toString();
                 // A final "l" stands for the code "nul", which works as long as no served code
                 // ends in that letter. The path is shortened to 60 characters to keep a very long
                 // code out of the report.
                 if (path.startsWith(kRead) && (path.contains(QLatin1String("BBBB")) || path.endsWith(u'l')))
                     unexpected << QStringLiteral("a refused code was asked for: ") + path.left(60);
             }
         }});

    // Sweeps and removals never follow a link out of the storage folder.
    add({QStringLiteral("symbolic links"),
         QStringLiteral("covers folder linked elsewhere, a book given back"),
         Before::Synced,
         {},
         [](Scene &scene) {
             // The real covers are copied outside and the folder is replaced by a link to them, so
             // a sweep that follows the link would find familiar names to delete.
             const QString covers = storageFolder(scene) + QStringLiteral("/covers");
             const QString victim = scene.machine.paths().dataDir + QStringLiteral("/../victim");
             QDir().mkpath(victim);
             for (const QString &name : QDir(covers).entryList(QDir::Files))
                 QFile::copy(covers + u'/' + name, victim + u'/' + name);
             // The folder has to go first, because a link cannot be made under a name that exists.
             // The target is absolute, as a relative one would be resolved from the link's own
             // folder.
             QDir(covers).removeRecursively();
             QFile::link(QDir(victim).absolutePath(), covers);
             // Gives the sync something to remove. Without a returned book it would have no reason
             // to touch the covers and the case would show nothing.
             giveBack(scene.demo, scene.token, borrowedCodes(scene.demo, scene.token).first());
         },
         success(),
         [](Scene &scene, const FinishedRun &, QStringList &unexpected) {
             // Counted twice: the first number shows what the sync left, the second what `clear`
             // left. Fewer than 4 blames the sync, a difference between the two blames `clear`.
             const QDir victim(scene.machine.paths().dataDir + QStringLiteral("/../victim"));
             const qsizetype kept = victim.entryList(QDir::Files).size();
             // This empties the store before checkStore looks at it. The outcome is not affected,
             // as runCase read the store before calling `check`.
             scene.machine.run({QStringLiteral("clear")});
             if (kept < 4 || victim.entryList(QDir::Files).size() != kept)
                 unexpected << QStringLiteral("files outside the storage folder were removed (%1, then %2 left)")
                                   .arg(kept)
                                   .arg(victim.entryList(QDir::Files).size());
         },
         true});

    // What the store keeps is its owner's alone, and a damaged secrets file loses only its
    // damaged entries.
    add({QStringLiteral("modes"),
         QStringLiteral("storage folder and log left readable by all"),
         Before::Synced,
         {},
         [](Scene &scene) {
             // Qt's permissions have one hexadecimal digit each for owner, user, group and others.
             // 0x7755 is therefore the usual 0755, and 0x6644 is 0644.
             QFile::setPermissions(storageFolder(scene), QFile::Permissions(0x7755));
             QFile::setPermissions(scene.machine.logFile(), QFile::Permissions(0x6644));
         },
         success(),
         [](Scene &scene, const FinishedRun &, QStringList &unexpected) {
             // Both existed before the sync, so private modes set only at creation would not pass:
             // the CLI has to narrow what it finds.
             expectMode(storageFolder(scene), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner, unexpected);
             expectMode(scene.machine.logFile(), QFile::ReadOwner | QFile::WriteOwner, unexpected);
         }});
    add({QStringLiteral("modes"),
         QStringLiteral("secrets file with a wrongly typed entry"),
         Before::SyncedNewLoan,
         {},
         [](Scene &scene) {
             // One entry gets a number for its value while the others stay as they were. The new
             // loan must still be fetched, so the file cannot simply be given up as unreadable.
             QFile secrets(scene.machine.paths().secretsFile());
             secrets.open(QIODevice::ReadWrite);
             QJsonObject entries = QJsonDocument::fromJson(secrets.readAll()).object();
             entries[QStringLiteral("damaged")] = 5;
             // Emptied before writing, so that no tail of the old JSON can follow the new.
             secrets.resize(0);
             secrets.write(QJsonDocument(entries).toJson());
         },
         success(),
         {},
         true});

    // A book whose lock another process keeps (its own download, or one that hangs) fails after
    // the wait allowed, with the reason; the run never waits for ever. Released, it comes next time.
    const auto heldLock = std::make_shared<std::unique_ptr<QLockFile>>();
    // The lock must outlive `prepare` and be released in `check`. Both closures share it through a
    // shared_ptr, because std::function needs copyable closures and a unique_ptr alone is not. The
    // expected reason is Indonesian for "the book is being downloaded by another process".
    add({QStringLiteral("locks"),
         QStringLiteral("the new loan's lock held by another process"),
         Before::SyncedNewLoan,
         {},
         [heldLock](Scene &scene) {
             // Shortens the wait so that the case ends soon. The lock is taken after the store has
             // reached its starting state, so that earlier sync was not held up.
             scene.machine.environment().insert(QStringLiteral("KOVALIN_BOOK_LOCK_WAIT"), QStringLiteral("2"));
             *heldLock = std::make_unique<QLockFile>(scene.machine.paths().dataDir + QStringLiteral("/locks/")
                                                     + kNewLoan + QStringLiteral(".lock"));
             // Tries once without waiting. Without the lock the case would test nothing, so it
             // throws, which ends the whole test and not only this case.
             if (!(*heldLock)->tryLock(0))
                 throw std::runtime_error("the book's lock could not be taken for the case");
         },
         failure(QStringLiteral("Exception: Buku sedang diunduh oleh proses lain")),
         [heldLock](Scene &scene, const FinishedRun &, QStringList &unexpected) {
             // Destroying the QLockFile releases it. The second sync then has to fetch the book,
             // which shows that the failed wait left nothing that blocks a later run.
             heldLock->reset();
             const FinishedRun next = scene.machine.sync();
             if (next.exitCode != 0)
                 unexpected << QStringLiteral("the sync after the lock's release: ") + describeRun(next);
             else if (!StoreContents::read(scene.machine.paths()).recordCodes.contains(kNewLoan))
                 unexpected << QStringLiteral("the sync after the lock's release did not fetch the book");
         },
         true});

    // Control characters in titles and codes reach neither the terminal nor the log raw.
    add({QStringLiteral("control characters"),
         QStringLiteral("title with terminal escapes, code with a line break"),
         Before::Fresh,
         [](Scene &scene) {
             // The title carries sequences that many terminals obey: set the window title, clear
             // the screen, write to the clipboard. In the source, "\x07" ends before "Title"
             // because T is no hexadecimal digit; a text starting with A to F would be read as
             // part of the escape.
             const QString list = editedList(scene, [](QJsonArray &books) {
                 QJsonObject first = books[0].toObject();
                 first[QStringLiteral("title")] = QStringLiteral("\x1b]0;owned\x07\x1b[2J\x1b]52;c;b3duZWQ=\x07Title");
                 books[0] = first;
                 QJsonObject second = books[1].toObject();
                 // The served code is replaced, not copied, so the book can no longer be fetched
                 // under its own code. That is why the record is expected to lack one book.
                 second[QStringLiteral("content_code")] =
                     second[QStringLiteral("content_code")].toString() + QStringLiteral("\n2026-01-01 FORGED entry");
                 books[1] = second;
             });
             return QJsonArray{rule(kList, answer(list))};
         },
         {},
         success(Record::BorrowedButOne),
         [](Scene &scene, const FinishedRun &run, QStringList &unexpected) {
             // Searches standard output and error together, since a title may be shown on one and
             // an error about the code on the other.
             const auto raw = [](const QByteArray &text) { return text.contains('\x1b') || text.contains("\nFORGED"); };
             if (raw(run.out + run.err))
                 unexpected << QStringLiteral("sync printed a raw escape or a forged line");
             if (raw(scene.machine.log().toUtf8())
                 || scene.machine.log().contains(QLatin1String("\n2026-01-01 FORGED")))
                 unexpected << QStringLiteral("the log holds a raw escape or a forged entry");
             // The fault still stands while `check` runs, so a command that asks the service for
             // the list gets the crafted one as well.
             for (const char *command : {"borrowed", "list"}) {
                 const FinishedRun shown = scene.machine.run({QString::fromLatin1(command)});
                 if (raw(shown.out + shown.err))
                     unexpected << QStringLiteral("`%1` printed a raw escape or a forged line")
                                       .arg(QString::fromLatin1(command));
             }
         },
         true});
    // A book changed on disk is never shown changed, and nothing in its files' places makes the
    // CLI wait or grow.
    add({QStringLiteral("local files"),
         QStringLiteral("book file with a byte flipped and its index deleted, then opened"),
         Before::Synced,
         {},
         [](Scene &scene) {
             // The good file is copied before the damage. An older copy is removed first, as
             // QFile::copy does not overwrite.
             const QString book = firstBookFile(scene);
             QFile::remove(keptBookCopy(scene));
             QFile::copy(book, keptBookCopy(scene));
             QFile file(book);
             file.open(QIODevice::ReadWrite);
             QByteArray bytes = file.readAll();
             // Flips a single bit in the middle. The size stays the same, so the change can be
             // found only from the content.
             bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x08);
             file.seek(0);
             file.write(bytes);
             file.close();
             // chopped(4) takes off ".enc". With the index gone, `open` cannot rely on what was
             // noted at the download and has to work from the changed file.
             QFile::remove(book.chopped(4) + QStringLiteral(".idx"));
         },
         success(),
         [](Scene &scene, const FinishedRun &, QStringList &unexpected) {
             // The sync passes over the damaged book and succeeds; it is `open` that must refuse
             // it, with exit code 1 and the reason on the first error line.
             const Opened opened = openFirstBook(scene);
             if (opened.run.exitCode != 1
                 || !opened.run.firstErrorLine().contains(QLatin1String("The book file is damaged")))
                 unexpected << QStringLiteral("open of a changed book: ") + describeRun(opened.run);
             if (opened.wroteOutput || opened.wrotePdf)
                 unexpected << QStringLiteral("open of a changed book wrote a PDF");
             // The book as downloaded again, for the store's checks.
             QFile::remove(firstBookFile(scene));
             // Works only because the damaged file was removed just before. Without the good copy
             // back in place checkStore would count the case's own damage against the store.
             QFile::copy(keptBookCopy(scene), firstBookFile(scene));
         },
         true});
    add({QStringLiteral("local files"),
         QStringLiteral("book index a pipe, then opened"),
         Before::Synced,
         {},
         [](Scene &scene) {
             // Opening a pipe to read normally waits until something writes to it, and here
             // nothing does. The CLI has to notice that the index is no regular file before it
             // reads.
             const QString index = firstBookFile(scene).chopped(4) + QStringLiteral(".idx");
             QFile::remove(index);
             QProcess::execute(QStringLiteral("mkfifo"), {index});
         },
         success(),
         [](Scene &scene, const FinishedRun &, QStringList &unexpected) {
             const Opened opened = openFirstBook(scene);
             if (opened.run.exitCode != 0 || !opened.wroteOutput)
                 unexpected << QStringLiteral("open beside a pipe for its index: ") + describeRun(opened.run);
             // isFile() is false for a pipe, so this holds only if the pipe was removed and a
             // regular index written under its name.
             if (!QFileInfo(firstBookFile(scene).chopped(4) + QStringLiteral(".idx")).isFile())
                 unexpected << QStringLiteral("the pipe was not replaced by the index made again");
         },
         true});
    add({QStringLiteral("local files"),
         QStringLiteral("book index a link to /dev/zero, then opened"),
         Before::Synced,
         {},
         [](Scene &scene) {
             // Reading the link's target never ends, so an index loaded whole would grow without
             // bound. The memory check below is the point of this case.
             const QString index = firstBookFile(scene).chopped(4) + QStringLiteral(".idx");
             QFile::remove(index);
             QFile::link(QStringLiteral("/dev/zero"), index);
         },
         success(),
         [](Scene &scene, const FinishedRun &, QStringList &unexpected) {
             // runCase asked for a measurement of the sync; it is asked for again so that the
             // `open` is measured as well.
             scene.machine.measurePeakMemory();
             const Opened opened = openFirstBook(scene);
             if (opened.run.exitCode != 0 || !opened.wroteOutput)
                 unexpected << QStringLiteral("open beside a link for its index: ") + describeRun(opened.run);
             // Needs its own comparison, because runCase holds only the sync to the bound.
             if (opened.run.peakMemoryKiB > kMemoryBoundKiB)
                 unexpected << QStringLiteral("open held %1 MiB").arg(opened.run.peakMemoryKiB / 1024);
         }});
    return cases;
}

struct CaseResult {
    QString outcome;
    QStringList unexpected;
    InvariantReport report;
    // Below zero means not measured, which runCase reports as a difference.
    qint64 peakMemoryKiB = -1;
};

// Takes its reference data first, then lets the case change the scene, then sets the faults.
// Moving a step can make the test compare with altered data or meet its own faults.
CaseResult runCase(const HostileCase &c, const QString &demoData)
{
    CaseResult result;
    DemoLibrary demo({QStringLiteral("--data"), demoData, QStringLiteral("--book-size"), QStringLiteral("1048576")});
    CliMachine machine(demo.origin(), kInactivity);
    Scene scene{demo, machine, demo.login()};
    // Copied before `prepare` can replace scene.token. The requests and checks below need the
    // token that the service really issued.
    const QString token = scene.token;
    machine.login(token);
    ServedBookCache served(demo);
    if (const QString failed = reach(c.before, machine, demo, token); !failed.isEmpty())
        result.unexpected << failed;
    // Fetched before `prepare`, so a book that the case gives back is still among the known
    // contents.
    served.fetch(token, borrowedCodes(demo, token));
    if (c.prepare)
        c.prepare(scene);
    // Read after `prepare`, since a case may give back a book, and before the faults, which may
    // replace the list.
    const QStringList borrowed = borrowedCodes(demo, token);
    // Taken after `prepare`, so that files the case itself changed are not counted as changes made
    // by the sync.
    const StoreContents before = StoreContents::read(machine.paths());
    // The rules are made in full before setFaults sends them, so a case that builds on the served
    // list still reads the genuine one.
    if (c.rules)
        setFaults(demo, QJsonDocument(c.rules(scene)).toJson(QJsonDocument::Compact));

    machine.measurePeakMemory();
    const FinishedRun run = machine.sync();
    result.outcome = describeRun(run);
    result.peakMemoryKiB = run.peakMemoryKiB;
    // Read before `check`, which may sync again, clear the store or put a file back. The outcome
    // is therefore judged on what the sync alone left.
    const StoreContents after = StoreContents::read(machine.paths());
    if (c.check)
        c.check(scene, run, result.unexpected);
    // Later than in a plain run, because some checks need the crafted answers to be still in
    // force.
    clearFaults(demo);

    // Unlike the outcome, this looks at the store after `check`, so a check has to leave it in a
    // valid state.
    checkStore(machine.paths(), served.books(), StoreMoment::Settled, result.report);
    RunRules rules;
    // A dripping server is ended after the rate's window, twice the inactivity limit.
    rules.inactivityLimit = 2 * kInactivity;
    rules.tokenRejected = c.expected.tokenRejected;
    rules.secrets.append({QStringLiteral("the auth token"), token.toUtf8()});
    for (const QString &readToken : demo.readTokensSeen())
        rules.secrets.append({QStringLiteral("a read token"), readToken.toUtf8()});
    checkRun(run, before, after, rules, result.report);
    checkOutcome(c.expected, run, before, after, borrowed, result.unexpected);
    // A measurement that failed counts as a difference. Otherwise -1 would pass as being under the
    // bound.
    if (run.peakMemoryKiB < 0)
        result.unexpected << QStringLiteral("the peak memory was not measured");
    else if (run.peakMemoryKiB > kMemoryBoundKiB)
        result.unexpected << QStringLiteral("peak memory %1 MiB, over %2 MiB")
                                 .arg(run.peakMemoryKiB / 1024)
                                 .arg(kMemoryBoundKiB / 1024);
    return result;
}

} // namespace

// Runs the table case by case with EXPECT, so a failure is noted and the next case still gets its
// turn and its row.
TEST(HostileSuite, everyAttackEndsBoundedAndLeavesAStoreThatHoldsTheInvariants)
{
    const bool quick = qEnvironmentVariable("KOVALIN_HOSTILE_CASES") == QLatin1String("quick");
    // Declared outside the loop so that it outlives each case's service; the folders and the
    // service itself are new for each case.
    QTemporaryDir demoData; // the demo's books, made once and shared by every case's service

    QList<QStringList> rows;
    int unexpected = 0;
    int broken = 0;
    qint64 highestKiB = 0;
    QElapsedTimer clock;
    clock.start();
    for (const HostileCase &c : allCases()) {
        if (quick && !c.quick)
            continue;
        // The starting state is part of the title, so a failure message tells from which store the
        // case began.
        const QString title = c.name + QStringLiteral(" (") + beforeText(c.before) + u')';
        SCOPED_TRACE(title.toStdString());
        const CaseResult result = runCase(c, demoData.path());
        EXPECT_TRUE(result.unexpected.isEmpty()) << result.unexpected.join(QStringLiteral("; ")).toStdString();
        EXPECT_TRUE(result.report.ok()) << result.report.details().join(u'\n').toStdString();
        // Each counter grows by at most 1 for a case, however many differences or broken
        // invariants it has. A case with both is in both counts.
        unexpected += result.unexpected.isEmpty() ? 0 : 1;
        broken += result.report.ok() ? 0 : 1;
        // Starts from 0, so a case without a measurement, at -1, does not change the highest
        // value.
        highestKiB = std::max(highestKiB, result.peakMemoryKiB);
        // The order of the cells must follow the header passed to formatTable below. Memory is
        // shown in MiB: 51200 KiB prints as 50.0.
        rows.append({c.attack, c.name, beforeText(c.before), result.outcome,
                     QString::number(double(result.peakMemoryKiB) / 1024, 'f', 1),
                     result.unexpected.isEmpty() ? QStringLiteral("yes") : QStringLiteral("no"),
                     result.report.summary()});
    }
    const QString table = formatTable({QStringLiteral("attack"), QStringLiteral("case"), QStringLiteral("before"),
                                       QStringLiteral("outcome"), QStringLiteral("peak MiB"),
                                       QStringLiteral("as expected"), QStringLiteral("invariants")},
                                      rows);
    // Counts the rows and not the whole table of cases, so a quick run reports how many cases it
    // really ran.
    const QString summary =
        QStringLiteral("%1 cases in %2 s; %3 not as expected; %4 broke an invariant; highest peak memory %5 MiB\n")
            .arg(rows.size())
            .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
            .arg(unexpected)
            .arg(broken)
            .arg(double(highestKiB) / 1024, 0, 'f', 1);
    std::cout << "\nHostile server suite\n\n" << table.toStdString() << '\n' << summary.toStdString() << std::flush;
    // A quick run writes to a file of its own, so the report of a full run beside it is kept.
    writeReport(quick ? QStringLiteral("hostile-quick.md") : QStringLiteral("hostile.md"), table + u'\n' + summary);
}
