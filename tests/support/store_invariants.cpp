/*
 * Judges what a run of the program left behind, reading its files directly and comparing them with
 * what was served and with the state before the run. StoreContents::read() takes a snapshot
 * without judging it; the check functions turn snapshots, finished runs and recorded requests into
 * named failures in an InvariantReport. A check goes on after a failure, so one report can hold
 * several faults of the same store. Only the decryption check goes through the program's own
 * BookStore; the rest relies on file names and JSON alone.
 */
#include "store_invariants.h"

#include "secret_sweep.h"
#include "test_support.h"

#include "core/base/error.h"
#include "core/environment.h"
#include "core/platform/file_secret_store.h"
#include "core/store/book_store.h"
#include "core/store/storage_layout.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace kovalin::test {

namespace {

// A book's code follows each of these three prefixes, so cutting the prefix off a key gives the
// code that also names the book's file.
const QString kKeyPrefix = QStringLiteral("encrypt_key_");
const QString kIvPrefix = QStringLiteral("encrypt_iv_");
const QString kDigestPrefix = QStringLiteral("encrypt_digest_");
const QString kRecordKey = QStringLiteral("downloaded_books_data");
const QString kTokenKey = QStringLiteral("auth_token");

// A store file's JSON object; nullopt when it is missing, and a note in `unreadable` when it
// cannot be read or parsed.
std::optional<QJsonObject> readObject(const QString &path, QStringList &unreadable)
{
    QFile file(path);
    // Asked before opening, so that a store not yet written counts as empty and not as a fault.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        unreadable << QFileInfo(path).fileName() + QStringLiteral(" cannot be read");
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        unreadable << QFileInfo(path).fileName() + QStringLiteral(" is not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

// What the program leaves in its folders on purpose; anything else in the book folder, and any
// partial or temporary file anywhere, is a leftover.
bool isOwnBookFolderFile(const QString &relative)
{
    // Lets through "B1.enc" and "covers/B1.jpg", but not "B1.enc.part", a hidden ".B1.enc" or a
    // book in a subfolder.
    static const QRegularExpression own(QStringLiteral("^([^/.][^/]*\\.(enc|idx|pdf)|covers/[^/.][^/]*\\.jpg)$"));
    return own.match(relative).hasMatch();
}

bool isTemporaryName(const QString &name)
{
    return name.endsWith(QLatin1String(".part")) || name.endsWith(QLatin1String(".tmp"));
}

// Paths are relative to the folder and sorted, so that reports come out in the same order whatever
// order the file system lists them in.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The book decrypted as the program does it, or the failure's text.
QString decryptThroughService(const Paths &paths, const QString &code, QByteArray &content)
{
    // Declared before env, which keeps a pointer to its log: locals are destroyed in reverse
    // order, so the log outlives its users.
    LogCapture capture;
    Environment env;
    env.paths = paths;
    env.log = &capture.log();
    env.settings.webHost = parseHostSetting(QStringLiteral("web host"), QStringLiteral("http://127.0.0.1:9"));
    env.settings.readerHost = env.settings.webHost;
    env.secretStore = std::make_shared<FileSecretStore>(paths.secretsFile(), capture.log());
    env.preferences = std::make_shared<Preferences>(paths.preferencesFile(), capture.log());
    env.readingState = std::make_shared<ReadingState>(paths.dataDir, env.preferences.get(), capture.log());
    env.makeNetwork = [] { return std::make_unique<QNetworkAccessManager>(); };
    const QString decrypted = storage::decryptedFile(storage::directoryPath(paths), code);
    // The check must leave the store as it found it: the decrypted copy goes again unless the
    // program had made one itself.
    const bool hadCopy = QFileInfo::exists(decrypted);
    // An empty return value means success with the bytes in `content`; every failure comes back as
    // text, so one bad book does not end the check of the others.
    try {
        BookStore service(env);
        const QString pdf = waitFor(service.decrypt(code), std::chrono::seconds(120));
        QFile file(pdf);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("the decrypted copy cannot be read");
        content = file.readAll();
        file.close();
        if (!hadCopy)
            QFile::remove(pdf);
        return {};
    } catch (const std::exception &error) {
        // The path worked out beforehand is used here, as a failed decrypt() gives none back.
        if (!hadCopy)
            QFile::remove(decrypted);
        return errorText(error);
    }
}

// Sorts its own copy and keeps duplicates: B,A and A,B give the same text, while A,A differs from
// A.
QString listed(QStringList codes)
{
    codes.sort();
    return codes.join(u',');
}

} // namespace

// This order is the order of names in failedInvariants(). An invariant left out here would still
// appear in details(), but never in failedInvariants() or the summary of a failed report.
QStringList allInvariants()
{
    return {QString::fromLatin1(invariant::decrypts),    QString::fromLatin1(invariant::filesAndKeys),
            QString::fromLatin1(invariant::leftovers),   QString::fromLatin1(invariant::record),
            QString::fromLatin1(invariant::recordKept),  QString::fromLatin1(invariant::token),
            QString::fromLatin1(invariant::credentials), QString::fromLatin1(invariant::time),
            QString::fromLatin1(invariant::exitCode),    QString::fromLatin1(invariant::noSecretShown)};
}

void InvariantReport::fail(const QString &invariant, const QString &detail)
{
    m_failures.append({invariant, detail});
}

// Names each broken invariant once, however many failures it has; details() gives them one by one.
QStringList InvariantReport::failedInvariants() const
{
    QStringList names;
    for (const QString &name : allInvariants()) {
        if (std::any_of(m_failures.begin(), m_failures.end(),
                        [&](const auto &failure) { return failure.first == name; }))
            names << name;
    }
    return names;
}

QString InvariantReport::summary() const
{
    return ok() ? QStringLiteral("ok") : failedInvariants().join(QStringLiteral(", "));
}

QStringList InvariantReport::details() const
{
    QStringList lines;
    for (const auto &[name, detail] : m_failures)
        lines << name + QStringLiteral(": ") + detail;
    return lines;
}

StoreContents StoreContents::read(const Paths &paths)
{
    StoreContents store;
    const QString books = storage::directoryPath(paths);
    for (const QString &relative : filesBelow(books)) {
        const QString name = QFileInfo(relative).fileName();
        // Only a visible .enc file at the top of the folder counts as a book; "B1.enc" gives the
        // code "B1".
        if (!relative.contains(u'/') && name.endsWith(QLatin1String(".enc")) && !name.startsWith(u'.'))
            store.bookFiles << name.chopped(4);
        if (!isOwnBookFolderFile(relative))
            store.leftovers << QStringLiteral("documents: ") + relative;
    }
    // An index goes before its book and comes after it: one without its book is left over.
    for (const QString &relative : filesBelow(books)) {
        // An .idx file passes isOwnBookFolderFile(), so a lone "B1.idx" is caught only here.
        // Hidden ones are left out because the first loop has already listed them.
        if (!relative.contains(u'/') && relative.endsWith(QLatin1String(".idx")) && !relative.startsWith(u'.')
            && !store.bookFiles.contains(relative.chopped(4)))
            store.leftovers << QStringLiteral("documents: ") + relative + QStringLiteral(" (without its book)");
    }
    for (const QString &relative : filesBelow(paths.dataDir)) {
        // The data folder is judged more loosely than the book folder: a file with an unfamiliar
        // name is no leftover unless it is temporary.
        if (isTemporaryName(relative))
            store.leftovers << QStringLiteral("data: ") + relative;
        if (relative.contains(QLatin1String(".corrupt")) || relative.endsWith(QLatin1String(".unreadable")))
            store.setAside << relative;
    }

    if (const auto secrets = readObject(paths.secretsFile(), store.unreadable)) {
        for (auto it = secrets->begin(); it != secrets->end(); ++it) {
            if (it.key().startsWith(kKeyPrefix))
                store.keyEntries << it.key().mid(kKeyPrefix.size());
            else if (it.key().startsWith(kIvPrefix))
                store.ivEntries << it.key().mid(kIvPrefix.size());
            else if (it.key().startsWith(kDigestPrefix))
                store.digestEntries << it.key().mid(kDigestPrefix.size());
            else if (it.key() == kTokenKey)
                store.token = it.value().toString();
        }
    }
    if (const auto preferences = readObject(paths.preferencesFile(), store.unreadable)) {
        if (preferences->contains(kRecordKey)) {
            store.record = preferences->value(kRecordKey).toString();
            QJsonParseError error;
            // The record is a JSON list kept as a string inside the preferences' JSON, hence the
            // second parse.
            const QJsonDocument record = QJsonDocument::fromJson(store.record->toUtf8(), &error);
            if (error.error != QJsonParseError::NoError || !record.isArray())
                store.unreadable << QStringLiteral("the record is not a JSON list");
            // A record that is not a list gives an empty array and adds no codes. An item without
            // a code adds an empty one, which matches no book and so fails checkStore() as
            // incomplete.
            for (const QJsonValue &item : record.array())
                store.recordCodes << item.toObject().value(QStringLiteral("content_code")).toString();
        }
    }
    return store;
}

// Works from one snapshot, taken before any book is decrypted, so the copies made by the check
// itself cannot show up as leftovers. Books proven whole gather in `complete`, against which the
// record is compared at the end. Outside the Settled moment, a half-stored book is accepted as
// long as the record does not list it.
void checkStore(const Paths &paths, const ServedBooks &served, StoreMoment moment, InvariantReport &report)
{
    const StoreContents store = StoreContents::read(paths);
    for (const QString &problem : store.unreadable)
        report.fail(QString::fromLatin1(invariant::record), problem);
    for (const QString &file : store.setAside)
        report.fail(QString::fromLatin1(invariant::leftovers), QStringLiteral("moved aside as unreadable: ") + file);
    if (moment == StoreMoment::Settled) {
        for (const QString &file : store.leftovers)
            report.fail(QString::fromLatin1(invariant::leftovers), file);
    } else {
        // A killed process cannot clean up after itself; anything but its partial and
        // temporary files is still a fault.
        for (const QString &file : store.leftovers) {
            // The name ending is what counts, so the label in front does no harm: "documents:
            // B1.enc.part" is excused, while "documents: B1.idx (without its book)" is not.
            if (!isTemporaryName(file))
                report.fail(QString::fromLatin1(invariant::leftovers), file);
        }
    }

    // Joins the codes of all four sources, so that a key without a file is looked at as well as a
    // file without a key.
    QStringList codes = store.bookFiles + store.keyEntries + store.ivEntries + store.digestEntries;
    codes.removeDuplicates();
    codes.sort();
    QSet<QString> complete;
    for (const QString &code : codes) {
        const bool file = store.bookFiles.contains(code);
        const bool key = store.keyEntries.contains(code);
        const bool iv = store.ivEntries.contains(code);
        const bool digest = store.digestEntries.contains(code);
        // Every book this program stores has the digest of its index beside its key.
        if (file && key && iv && !digest && (moment == StoreMoment::Settled || store.recordCodes.contains(code)))
            report.fail(QString::fromLatin1(invariant::filesAndKeys),
                        code + QStringLiteral(": a book without its digest"));
        // A missing digest does not stop this: the book is still decrypted, and can count as
        // complete despite the failure above.
        if (file && key && iv) {
            QByteArray content;
            const QString failure = decryptThroughService(paths, code, content);
            if (!failure.isEmpty()) {
                report.fail(QString::fromLatin1(invariant::decrypts), code + QStringLiteral(": ") + failure);
                continue;
            }
            QByteArray expected;
            try {
                expected = served(code);
            } catch (const std::exception &error) {
                report.fail(QString::fromLatin1(invariant::decrypts),
                            code + QStringLiteral(": the served book is unknown: ") + error.what());
                continue;
            }
            // Compares every byte; the sizes in the message only help to tell a cut-off book from
            // an altered one, and may be equal.
            if (content != expected) {
                report.fail(QString::fromLatin1(invariant::decrypts),
                            QStringLiteral("%1: decrypts to %2 bytes that differ from the %3 served")
                                .arg(code)
                                .arg(content.size())
                                .arg(expected.size()));
                continue;
            }
            // Reached only when the bytes match. A listed book that failed above is therefore
            // reported again below, under the record invariant.
            complete.insert(code);
        } else if (file && (moment == StoreMoment::Settled || store.recordCodes.contains(code))) {
            report.fail(QString::fromLatin1(invariant::filesAndKeys),
                        code
                            + QStringLiteral(": a book file without its %1")
                                  .arg(key  ? QStringLiteral("IV")
                                       : iv ? QStringLiteral("key")
                                            : QStringLiteral("key and IV")));
        } else if (!file && moment == StoreMoment::Settled) {
            // Without Settled, entries with no file pass here, since a run may have been killed
            // between the two writes; if the record lists the code, the loop below still reports
            // it.
            report.fail(QString::fromLatin1(invariant::filesAndKeys),
                        code + QStringLiteral(": key or digest entries without their book file"));
        }
    }

    for (const QString &code : store.recordCodes) {
        if (!complete.contains(code))
            report.fail(QString::fromLatin1(invariant::record),
                        code + QStringLiteral(": listed but not a complete book"));
    }
    // A killed run may have stored a whole book and not yet listed it, so this direction is
    // checked only for a settled store.
    if (moment == StoreMoment::Settled) {
        for (const QString &code : complete) {
            if (!store.recordCodes.contains(code))
                report.fail(QString::fromLatin1(invariant::record),
                            code + QStringLiteral(": a complete book the record does not list"));
        }
    }
}

void checkRecordHolds(const StoreContents &store, const QStringList &codes, InvariantReport &report)
{
    if (listed(store.recordCodes) != listed(codes))
        report.fail(QString::fromLatin1(invariant::record),
                    QStringLiteral("lists [%1], expected [%2]").arg(listed(store.recordCodes), listed(codes)));
}

QString FinishedRun::firstErrorLine() const
{
    return QString::fromUtf8(err).split(u'\n', Qt::SkipEmptyParts).value(0).trimmed();
}

void checkRun(const FinishedRun &run, const StoreContents &before, const StoreContents &after, const RunRules &rules,
              InvariantReport &report)
{
    const QString exitName = QString::fromLatin1(invariant::exitCode);
    // Empty lines are dropped before counting, so a reason with its closing newline is one line.
    const QStringList errorLines = QString::fromUtf8(run.err).split(u'\n', Qt::SkipEmptyParts);
    // The chain reports a single cause. Timing out is asked first because a run killed for it may
    // also look crashed or have an odd exit code.
    if (run.timedOut)
        report.fail(exitName, QStringLiteral("still running after %1 ms; killed").arg(run.elapsedMs));
    else if (run.crashed)
        report.fail(exitName, QStringLiteral("ended by a signal"));
    else if (run.exitCode == 1 && errorLines.size() != 1)
        report.fail(exitName,
                    QStringLiteral("exit code 1 with %1 lines on stderr instead of one reason").arg(errorLines.size()));
    else if (run.exitCode == 0 && !errorLines.isEmpty())
        report.fail(exitName, QStringLiteral("exit code 0 with output on stderr"));
    else if (run.exitCode != 0 && run.exitCode != 1)
        report.fail(exitName, QStringLiteral("exit code %1").arg(run.exitCode));

    // Allows five seconds beyond the inactivity limit: with a limit of 10 s, a run of 15000 ms
    // passes and one of 15001 ms fails.
    const qint64 limitMs = std::chrono::milliseconds(rules.inactivityLimit).count() + 5000;
    if (run.elapsedMs > limitMs)
        report.fail(QString::fromLatin1(invariant::time),
                    QStringLiteral("took %1 ms, more than %2 ms").arg(run.elapsedMs).arg(limitMs));

    if (rules.tokenRejected && after.token)
        report.fail(QString::fromLatin1(invariant::token), QStringLiteral("a rejected token was kept"));
    // Compares presence as well as value: no token before and after is fine, while a token that
    // appears, changes or goes is a failure.
    if (!rules.tokenRejected && after.token != before.token)
        report.fail(QString::fromLatin1(invariant::token),
                    after.token ? QStringLiteral("the token changed") : QStringLiteral("the token was deleted"));

    // Compares the record's stored text, so after a failed run even the same books in another
    // order count as a change.
    if (run.exitCode != 0 && after.record != before.record)
        report.fail(QString::fromLatin1(invariant::recordKept), QStringLiteral("a failed run changed the record"));

    for (const auto &[label, secret] : rules.secrets) {
        // secretForms() drops forms under 8 bytes, not short secrets as such: one of six bytes is
        // not sought as it is, but its hex form of twelve characters is.
        for (const QByteArray &form : secretForms(secret)) {
            if (run.out.contains(form) || run.err.contains(form)) {
                report.fail(QString::fromLatin1(invariant::noSecretShown),
                            label + QStringLiteral(" in the program's output"));
                // Leaves the loop over forms only, so each secret shown is reported once and the
                // next is still looked for.
                break;
            }
        }
    }
}

void checkNoCredentials(const std::vector<HttpTestServer::Received> &requests, const QString &token,
                        InvariantReport &report)
{
    const std::string whole = token.toStdString();
    // Takes everything after the second dot: "aa.bb.cc" gives "cc", and a token without two dots
    // gives an empty signature.
    const std::string signature = token.section(u'.', 2).toStdString();
    for (const auto &request : requests) {
        // Names must be in lower case here, as the test server stores them. The header's presence
        // is the fault, even when its value is empty.
        for (const char *name : {"authorization", "uid", "uid2", "uuid"}) {
            if (request.has(name))
                report.fail(QString::fromLatin1(invariant::credentials),
                            QStringLiteral("the %1 header reached another origin").arg(QString::fromLatin1(name)));
        }
        // An empty string is found in any text, so without these guards a missing token would make
        // every request a failure. The length bound keeps a short signature from matching by
        // chance.
        const auto carries = [&](const std::string &text) {
            return (!whole.empty() && text.find(whole) != std::string::npos)
                   || (signature.size() >= 8 && text.find(signature) != std::string::npos);
        };
        bool found = carries(request.path);
        for (const auto &[name, value] : request.headers)
            found = found || carries(value);
        // Adds at most one failure per request for the token, beside those for the headers: a
        // token sent in the authorization header gives two.
        if (found)
            report.fail(QString::fromLatin1(invariant::credentials),
                        QStringLiteral("the auth token reached another origin"));
    }
}

} // namespace kovalin::test
