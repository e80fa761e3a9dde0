#include "core/reading/reading_state.h"

#include "core/base/bounded_json.h"
#include "core/base/error.h"
#include "core/base/log_categories.h"
#include "core/platform/file_system.h"
#include "core/platform/preferences.h"

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QThreadPool>

#include <limits>
#include <utility>

namespace kovalin {

namespace {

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

namespace {

// Writes one file's change, then lets the preferences drop what moved here from them.
void writeChange(const QString &folder, Preferences *earlierHome, DebugLog &log, const QString &path,
                 const ReadingState::Change &change)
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
        log.write(lcReading(), QStringLiteral("Cannot store %1: %2").arg(path, error.text()));
    }
}

} // namespace

ReadingState::ReadingState(QString dataDir, Preferences *earlierHome, DebugLog &log, QThreadPool *pool)
    : m_dataDir(std::move(dataDir)), m_folder(m_dataDir + QStringLiteral("/reading")), m_earlierHome(earlierHome),
      m_log(log)
{
    m_writes = KeyedWrites<Change>::make(
        [folder = m_folder, earlierHome, &log](const QMap<QString, Change> &batch) {
            for (auto it = batch.cbegin(); it != batch.cend(); ++it)
                writeChange(folder, earlierHome, log, it.key(), it.value());
        },
        pool ? pool : QThreadPool::globalInstance());
}

ReadingState::~ReadingState()
{
    // The worker logs through a log, and moves entries out of preferences, that may not outlive
    // this object.
    m_writes->waitUntilIdle();
}

QString ReadingState::bookFile(const QString &contentCode) const
{
    // The code becomes a file name only when it names one entry inside the folder, and the
    // suffix keeps it from being "." or "..".
    if (!isPlainEntryName(contentCode))
        throw Error(QStringLiteral("The content code cannot name a reading file"));
    return m_folder + u'/' + contentCode + QStringLiteral(".json");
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
        m_log.write(lcReading(), QStringLiteral("Cannot read %1 (%2); it counts as empty").arg(path, refusal));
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
    log.write(lcReading(), QStringLiteral("%1 is damaged; it counts as empty").arg(path));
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
        m_log.write(lcReading(), error.text());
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
        m_log.write(lcReading(), error.text());
        return;
    }
    m_books.insert(contentCode, reading);
    write(path, reading.isEmpty() ? std::nullopt : std::optional(compact({{"place", reading.place}})));
}

void ReadingState::forgetBook(const QString &contentCode)
{
    const QString path = bookFile(contentCode);
    m_books.remove(contentCode);
    m_writes->forget(path);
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
    m_writes->submit(path, [&content, &dropAfter](Change &change) {
        change.content = std::move(content);
        // A later change of the file still carries the earlier entry to drop once written.
        if (!dropAfter.isEmpty())
            change.dropAfter = dropAfter;
    });
}

QCoro::Task<> ReadingState::writesDone()
{
    const auto writes = m_writes;
    while (!writes->isIdle())
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}

} // namespace kovalin
