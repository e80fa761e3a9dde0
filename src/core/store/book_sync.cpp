#include "core/store/book_sync.h"

#include "core/async/task_runner.h"
#include "core/base/error.h"
#include "core/base/fixed_log_lines.h"
#include "core/base/log_categories.h"
#include "core/library/auth_token.h"
#include "core/platform/file_system.h"
#include "core/store/book_lock.h"
#include "core/store/downloaded_books.h"
#include "core/store/storage_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

namespace kovalin {

namespace {

// The record as a map that keeps the order in which codes were first added.
class RecordedBooks {
public:
    void set(const QString &code, const BorrowItem &item)
    {
        if (!m_items.contains(code))
            m_order.append(code);
        m_items.insert(code, item);
    }
    void remove(const QString &code)
    {
        if (m_items.remove(code))
            m_order.removeOne(code);
    }
    const QStringList &codes() const { return m_order; }
    bool contains(const QString &code) const { return m_items.contains(code); }
    QList<BorrowItem> values() const
    {
        QList<BorrowItem> list;
        for (const QString &code : m_order)
            list.append(m_items.value(code));
        return list;
    }

private:
    QStringList m_order;
    QHash<QString, BorrowItem> m_items;
};

// The codes that the record or the folder holds but the borrow list no longer names.
QStringList staleCodes(const QList<BorrowItem> &borrowed, const RecordedBooks &recorded, const QString &directory)
{
    QSet<QString> current;
    for (const BorrowItem &item : borrowed)
        current.insert(item.contentCode);
    QStringList stale;
    for (const QString &code : recorded.codes()) {
        if (!current.contains(code))
            stale.append(code);
    }
    // Files that no record lists are what a killed removal or download left behind.
    for (const QString &code : storage::codesOnDisk(directory)) {
        if (!current.contains(code) && !stale.contains(code))
            stale.append(code);
    }
    return stale;
}

// The codes of the borrow list whose files would be another listed code's files where case
// (or Unicode normalisation) does not count, as on Windows and macOS. Of each such group the
// code that the record already holds keeps its files, else the first listed; the others are
// refused, so that no order of the list ever lets two books share one file.
QSet<QString> clashingCodes(const QList<BorrowItem> &borrowed, const RecordedBooks &recorded)
{
    QHash<QString, QString> owner; // clash key -> the code that keeps the files
    for (const BorrowItem &item : borrowed) {
        // A code refused on its own never takes the files from one that is not.
        try {
            storage::checkContentCode(item.contentCode);
        } catch (const Error &) {
            continue;
        }
        const QString key = storage::clashKey(item.contentCode);
        const auto it = owner.constFind(key);
        if (it == owner.constEnd() || (!recorded.contains(*it) && recorded.contains(item.contentCode)))
            owner.insert(key, item.contentCode);
    }
    QSet<QString> clashing;
    for (const BorrowItem &item : borrowed) {
        const auto it = owner.constFind(storage::clashKey(item.contentCode));
        if (it != owner.constEnd() && *it != item.contentCode)
            clashing.insert(item.contentCode);
    }
    return clashing;
}

bool isBookBusy(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BookBusyError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

BookSync::BookSync(Environment &env, QObject *parent)
    : QObject(parent), m_env(env), m_store(env), m_downloader(env, m_store), m_secrets(env.secretStore)
{
    connect(&m_downloader, &BookDownloader::downloadProgress, this,
            [this](const QString &code, qint64 received, qint64 total) {
                if (code == m_step.contentCode) {
                    m_step.received = received;
                    m_step.total = total;
                    m_env.syncActivity->runStepped(m_run, m_step);
                    m_env.syncActivity->bookStepped(m_run, code, SyncActivity::Book::State::Downloading, received,
                                                    total);
                }
                Q_EMIT progress(m_step.index, m_step.count, code, received, total);
            });
}

BookSync::~BookSync()
{
    // A run awaiting a reply of this object's client is never resumed once the client is gone:
    // it ends here, as one that ended early, or the window would show it running for ever.
    if (m_running && m_run)
        m_env.syncActivity->runEnded(m_run, true, 0);
}

QCoro::Task<bool> BookSync::isSignedIn()
{
    co_return kovalin::isSignedIn(co_await m_secrets->read(QStringLiteral("auth_token")));
}

QCoro::Task<> BookSync::synchronise()
{
    if (m_running)
        co_return;
    m_running = true;
    QPointer<BookSync> self(this);
    bool signedIn = false;
    try {
        signedIn = co_await isSignedIn();
    } catch (...) {
        if (self)
            m_running = false;
        throw;
    }
    if (!self)
        co_return;
    if (!signedIn) {
        m_running = false;
        co_return;
    }
    DebugLog &log = *m_env.log;
    // The activity outlives this object if need be: a run cut short by its closing still ends.
    const std::shared_ptr<SyncActivity> activity = m_env.syncActivity;
    const quint64 runNumber = activity->runStarted();
    m_run = runNumber;
    m_step = SyncActivity::Step();
    m_lastRunFailedBooks = 0;
    m_lastRunBusyBooks.clear();
    bool endedEarly = false;
    try {
        co_await run();
        if (self)
            m_lastRunFailure.clear();
    } catch (...) {
        const QString text = errorText(std::current_exception());
        log.write(lcStore(), fixedlog::kRunFailed + text);
        endedEarly = true;
        if (self)
            m_lastRunFailure = text;
    }
    if (self) {
        m_running = false;
        m_run = 0;
    }
    activity->runEnded(runNumber, endedEarly, self ? m_lastRunFailedBooks : 0);
}

QCoro::Task<> BookSync::run()
{
    QPointer<BookSync> self(this);
    DebugLog &log = *m_env.log;
    const auto alive = [&self] {
        if (!self)
            throw Error(QStringLiteral("The book synchronisation was closed"));
    };

    log.write(lcStore(), fixedlog::kGetBorrowList);
    // The request is on its way before the record is read, so that reading a long record costs
    // no time of its own: it happens while the library answers.
    QCoro::Task<BorrowResponse> borrowList = m_downloader.library().fetchBorrowList();
    const QList<BorrowItem> stored = co_await DownloadedBooksRecord(m_env).readInBackground();
    alive();
    RecordedBooks recorded;
    for (const BorrowItem &item : stored)
        recorded.set(item.contentCode, item);
    const BorrowResponse response = co_await std::move(borrowList);
    alive();
    const QList<BorrowItem> &borrowed = response.data.borrowList;

    const QStringList stale = staleCodes(borrowed, recorded, m_store.directory());
    if (!stale.isEmpty()) {
        for (const QString &code : stale)
            recorded.remove(code);
        // The record lets go of the books before their files go, so that a process killed in
        // between never leaves a record that lists a book which is gone.
        DownloadedBooksRecord(m_env).write(recorded.values());
        co_await removeBooks(stale);
        alive();
    }

    const QSet<QString> clashing = clashingCodes(borrowed, recorded);
    m_env.syncActivity->booksQueued(m_run, borrowed);
    using BookState = SyncActivity::Book::State;
    for (int i = 0; i < borrowed.size(); ++i) {
        const BorrowItem &item = borrowed[i];
        m_step = SyncActivity::Step{i + 1, int(borrowed.size()), item.contentCode, item.title, 0, -1};
        m_env.syncActivity->runStepped(m_run, m_step);
        Q_EMIT progress(m_step.index, m_step.count, item.contentCode, 0, -1);
        try {
            storage::checkContentCode(item.contentCode);
            if (clashing.contains(item.contentCode))
                throw Error(QStringLiteral("The content code names the same files as another book's code where case "
                                           "does not count"));
            const bool cover = QFileInfo(storage::coverFile(m_store.directory(), item.contentCode)).isFile();
            const bool book = co_await m_store.isDownloaded(item.contentCode);
            alive();
            log.write(lcStore(), fixedlog::kCoverExists + (cover ? QStringLiteral("true") : QStringLiteral("false")));
            log.write(lcStore(), fixedlog::kBookDownloaded + (book ? QStringLiteral("true") : QStringLiteral("false")));
            if (!cover || !book) {
                m_env.syncActivity->bookStepped(m_run, item.contentCode, BookState::Downloading);
                const QString readToken = co_await m_downloader.library().fetchReadToken(item.contentCode);
                alive();
                co_await m_downloader.downloadAndEncrypt(readToken, item.contentCode);
                alive();
                co_await downloadCover(item.cover, item.contentCode);
                alive();
            }
            recorded.set(item.contentCode, item);
            m_env.syncActivity->bookStepped(m_run, item.contentCode, BookState::Stored);
        } catch (const CancelledError &) {
            // The program is closing: the run ends here, and the record stays as it was.
            throw;
        } catch (...) {
            if (!self)
                throw;
            ++m_lastRunFailedBooks;
            if (isBookBusy(std::current_exception()))
                m_lastRunBusyBooks.append(item.contentCode);
            m_env.syncActivity->bookStepped(m_run, item.contentCode, BookState::Failed);
            log.write(lcStore(), fixedlog::kBookFailed.arg(item.contentCode, errorText(std::current_exception())));
        }
    }

    // A run that changed nothing leaves the file alone: the usual run at each start is one.
    const QList<BorrowItem> result = recorded.values();
    DownloadedBooksRecord record(m_env);
    if (result != stored || !record.exists())
        record.write(result);
}

QCoro::Task<> BookSync::downloadAgain(QString contentCode)
{
    const QStringList codes{contentCode};
    co_await removeBooks(codes, BookStore::Removal::KeepingReadingState);
    co_await synchronise();
}

QCoro::Task<> BookSync::removeBooks(QStringList contentCodes, BookStore::Removal removal)
{
    for (const QString &code : contentCodes) {
        try {
            co_await m_store.remove(code, removal);
        } catch (...) {
            m_env.log->write(lcStore(), fixedlog::kRemovalFailed.arg(code, errorText(std::current_exception())));
        }
    }
}

QCoro::Task<> BookSync::removeAllBooks()
{
    DownloadedBooksRecord record(m_env);
    QStringList codes;
    for (const BorrowItem &item : record.read())
        codes.append(item.contentCode);
    // Every book on disk goes, listed or not (a killed run may have left some unlisted); the
    // record first, so that it never lists a book which is gone.
    for (const QString &code : storage::codesOnDisk(storage::directoryPath(m_env.paths))) {
        if (!codes.contains(code))
            codes.append(code);
    }
    record.remove();
    co_await removeBooks(codes);
}

QCoro::Task<QList<BorrowItem>> BookSync::downloadedBooks()
{
    co_return co_await kovalin::downloadedBooks(m_env);
}

QCoro::Task<> BookSync::downloadCover(QString coverUrl, QString contentCode)
{
    storage::checkContentCode(contentCode);
    const QString directory = m_store.directory();
    storage::ensureCoverFolder(directory);
    const QString path = storage::coverFile(directory, contentCode);
    if (QFileInfo::exists(path))
        co_return;
    // A cover write that a killed process left half done; another process writing the same
    // cover at this moment would only fail its write and fetch it again next time.
    removeInterruptedWrites(path);
    try {
        const QByteArray bytes = co_await m_downloader.library().downloadFile(coverUrl);
        writeFileAtomically(path, bytes);
    } catch (...) {
        m_env.log->write(lcStore(), fixedlog::kCoverFailed.arg(contentCode, errorText(std::current_exception())));
    }
}

} // namespace kovalin
