#include "core/reading/reading_state.h"

#include "core/base/bounded_json.h"
#include "core/base/error.h"
#include "core/platform/file_system.h"
#include "core/platform/preferences.h"

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QThreadPool>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>

namespace kovalin {

namespace {

constexpr auto kCategory = "kovalin.reading";

// Where earlier versions kept the reader's state, in the preferences.
QString earlierPlaceKey(const QString &code)
{
    return QStringLiteral("reading_place_") + code;
}
const QString kEarlierTintKey = QStringLiteral("viewer_tint");

constexpr std::pair<PageTint, const char *> kTintNames[] = {
    {PageTint::Normal, "normal"}, {PageTint::Night, "night"}, {PageTint::Sepia, "sepia"}};

const char *tintName(PageTint tint)
{
    for (const auto &[value, name] : kTintNames) {
        if (value == tint)
            return name;
    }
    return "normal";
}

// An unknown name is the normal tint, as it always was.
PageTint tintNamed(const std::string &name)
{
    for (const auto &[value, known] : kTintNames) {
        if (name == known)
            return value;
    }
    return PageTint::Normal;
}

QByteArray compact(const nlohmann::json &object)
{
    return QByteArray::fromStdString(object.dump());
}

} // namespace

// Shared with the thread that writes, which may still run while the state goes.
struct ReadingState::Worker {
    struct Change {
        std::optional<QByteArray> content;
        QString dropAfter;
    };

    Worker(QString folder, Preferences *earlierHome, DebugLog &log)
        : folder(std::move(folder)), earlierHome(earlierHome), log(log)
    {
    }

    // Writes what is pending until nothing is; one worker at a time.
    void run()
    {
        for (;;) {
            QMap<QString, Change> changes;
            {
                const std::lock_guard lock(mutex);
                writing.clear();
                settled.notify_all();
                if (pending.isEmpty()) {
                    running = false;
                    return;
                }
                writing = std::exchange(pending, {});
                changes = writing;
            }
            for (auto it = changes.cbegin(); it != changes.cend(); ++it)
                apply(it.key(), it.value());
        }
    }

    void apply(const QString &path, const Change &change)
    {
        try {
            if (change.content) {
                // The folder made owner-only, as the file itself is from its first byte.
                ensureDirectory(folder, true);
                writeFileAtomically(path, *change.content);
            } else if (platform::entryKind(path) != platform::EntryKind::Missing && !QFile::remove(path)) {
                throw Error(QStringLiteral("Cannot remove %1").arg(path));
            }
            // Only once the state is here does its earlier home let go of it.
            if (!change.dropAfter.isEmpty() && earlierHome)
                earlierHome->setValueInBackground(change.dropAfter, std::nullopt);
        } catch (const Error &error) {
            log.write(kCategory, QStringLiteral("Cannot store %1: %2").arg(path, error.text()));
        }
    }

    // A change made in the foreground drops one still waiting, and comes after one being written.
    void forget(const QString &path)
    {
        std::unique_lock lock(mutex);
        pending.remove(path);
        settled.wait(lock, [this, &path] { return !writing.contains(path); });
    }

    bool isIdle()
    {
        const std::lock_guard lock(mutex);
        return !running;
    }

    const QString folder;
    Preferences *const earlierHome;
    DebugLog &log;
    std::mutex mutex;
    std::condition_variable settled; // a batch was written, or failed
    QMap<QString, Change> pending;
    QMap<QString, Change> writing;
    bool running = false;
};

ReadingState::ReadingState(QString dataDir, Preferences *earlierHome, DebugLog &log, QThreadPool *pool)
    : m_dataDir(std::move(dataDir)), m_earlierHome(earlierHome), m_log(log),
      m_pool(pool ? pool : QThreadPool::globalInstance()),
      m_worker(std::make_shared<Worker>(m_dataDir + QStringLiteral("/reading"), earlierHome, log))
{
}

ReadingState::~ReadingState()
{
    // The worker logs through a log, and moves entries out of preferences, that may not outlive
    // this object.
    std::unique_lock lock(m_worker->mutex);
    m_worker->settled.wait(lock, [this] { return !m_worker->running; });
}

QString ReadingState::bookFile(const QString &contentCode) const
{
    // The code becomes a file name only when it names one entry inside the folder, and the
    // suffix keeps it from being "." or "..".
    if (!isPlainEntryName(contentCode))
        throw Error(QStringLiteral("The content code cannot name a reading file"));
    return m_worker->folder + u'/' + contentCode + QStringLiteral(".json");
}

QString ReadingState::sharedFile() const
{
    return m_dataDir + QStringLiteral("/reading.json");
}

std::optional<QByteArray> ReadingState::readFile(const QString &path)
{
    if (platform::entryKind(path) == platform::EntryKind::Missing)
        return std::nullopt;
    QFile file(path);
    QString refusal;
    std::optional<QByteArray> bytes;
    if (openRegularFile(file, QIODevice::ReadOnly, refusal))
        bytes = readAllWithin(file, kMaxReadingFileSize, refusal);
    if (!bytes) {
        m_log.write(kCategory, QStringLiteral("Cannot read %1 (%2); it counts as empty").arg(path, refusal));
        return QByteArray();
    }
    return bytes;
}

namespace {

// The object in a reading file; an empty one, with a log line, for anything else.
nlohmann::json readObject(const QByteArray &bytes, const QString &path, DebugLog &log)
{
    if (bytes.isEmpty())
        return nlohmann::json::object();
    try {
        nlohmann::json document = parseBoundedJson<nlohmann::json>(bytes.cbegin(), bytes.cend());
        if (document.is_object())
            return document;
    } catch (const std::exception &) {
    }
    log.write(kCategory, QStringLiteral("%1 is damaged; it counts as empty").arg(path));
    return nlohmann::json::object();
}

} // namespace

BookReading ReadingState::book(const QString &contentCode)
{
    if (const auto it = m_books.constFind(contentCode); it != m_books.cend())
        return *it;
    QString path;
    try {
        path = bookFile(contentCode);
    } catch (const Error &error) {
        m_log.write(kCategory, error.text());
        return {};
    }
    BookReading reading;
    const std::optional<QByteArray> bytes = readFile(path);
    if (bytes) {
        const nlohmann::json object = readObject(*bytes, path, m_log);
        const auto place = object.find("place");
        if (place != object.end() && place->is_number_integer() && place->get<qint64>() > 1
            && place->get<qint64>() <= std::numeric_limits<int>::max())
            reading.place = int(place->get<qint64>());
    }
    const QString earlierKey = earlierPlaceKey(contentCode);
    const std::optional<QString> earlier = m_earlierHome ? m_earlierHome->value(earlierKey) : std::nullopt;
    if (earlier) {
        bool number = false;
        const int page = earlier->toInt(&number);
        if (!bytes && number && page > 1) {
            reading.place = page;
            m_books.insert(contentCode, reading);
            write(path, compact({{"place", page}}), earlierKey);
            return reading;
        }
        // Nothing worth moving, or moved before: only the earlier entry goes.
        m_earlierHome->setValueInBackground(earlierKey, std::nullopt);
    }
    m_books.insert(contentCode, reading);
    return reading;
}

void ReadingState::setBook(const QString &contentCode, const BookReading &reading)
{
    if (book(contentCode) == reading)
        return;
    QString path;
    try {
        path = bookFile(contentCode);
    } catch (const Error &error) {
        m_log.write(kCategory, error.text());
        return;
    }
    m_books.insert(contentCode, reading);
    write(path, reading.isEmpty() ? std::nullopt : std::optional(compact({{"place", reading.place}})));
}

void ReadingState::forgetBook(const QString &contentCode)
{
    const QString path = bookFile(contentCode);
    m_books.remove(contentCode);
    m_worker->forget(path);
    if (platform::entryKind(path) != platform::EntryKind::Missing && !QFile::remove(path))
        throw Error(QStringLiteral("Cannot remove %1").arg(path));
    // A place that an earlier version kept and that was never read since goes too.
    const QString earlierKey = earlierPlaceKey(contentCode);
    if (m_earlierHome && m_earlierHome->value(earlierKey))
        m_earlierHome->remove(earlierKey);
}

PageTint ReadingState::tint()
{
    if (m_tint)
        return *m_tint;
    const QString path = sharedFile();
    const std::optional<QByteArray> bytes = readFile(path);
    m_tint = PageTint::Normal;
    if (bytes) {
        const nlohmann::json object = readObject(*bytes, path, m_log);
        const auto tint = object.find("tint");
        if (tint != object.end() && tint->is_string())
            m_tint = tintNamed(tint->get<std::string>());
    }
    const std::optional<QString> earlier = m_earlierHome ? m_earlierHome->value(kEarlierTintKey) : std::nullopt;
    if (earlier && !bytes) {
        m_tint = tintNamed(earlier->toStdString());
        write(path, compact({{"tint", tintName(*m_tint)}}), kEarlierTintKey);
    } else if (earlier) {
        m_earlierHome->setValueInBackground(kEarlierTintKey, std::nullopt);
    }
    return *m_tint;
}

void ReadingState::setTint(PageTint tint)
{
    if (this->tint() == tint)
        return;
    m_tint = tint;
    write(sharedFile(), compact({{"tint", tintName(tint)}}));
}

void ReadingState::write(const QString &path, std::optional<QByteArray> content, const QString &dropAfter)
{
    {
        const std::lock_guard lock(m_worker->mutex);
        Worker::Change &change = m_worker->pending[path];
        change.content = std::move(content);
        // A later change of the file still carries the earlier entry to drop once written.
        if (!dropAfter.isEmpty())
            change.dropAfter = dropAfter;
        if (m_worker->running)
            return;
        m_worker->running = true;
    }
    m_pool->start([worker = m_worker] { worker->run(); });
}

QCoro::Task<> ReadingState::writesDone()
{
    const std::shared_ptr<Worker> worker = m_worker;
    while (!worker->isIdle())
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}

} // namespace kovalin
