#include "core/store/downloaded_books.h"

#include "core/async/task_runner.h"
#include "core/base/error.h"
#include "core/base/log_categories.h"
#include "core/library/auth_token.h"
#include "core/platform/file_system.h"

#include <optional>

namespace kovalin {

namespace {

// The text is a value of the preferences file, so kMaxJsonFileSize bounds it already.
Json parseRecordArray(const QString &text)
{
    Json record = parseJsonText(text.toStdString(), QStringLiteral("The record of downloaded books"));
    if (!record.is_array())
        throw FormatError(QStringLiteral("The record of downloaded books is not a JSON array"));
    return record;
}

QString codeOf(const Json &element, std::size_t index)
{
    if (!element.is_object())
        throw FormatError(QStringLiteral("[%1]: expected an object").arg(index));
    const auto it = element.find("content_code");
    if (it == element.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw FormatError(QStringLiteral("[%1].content_code: expected a string").arg(index));
    return QString::fromStdString(it->get<std::string>());
}

// The record's items, in order. Throws FormatError for a record that cannot be read.
QList<BorrowItem> parseRecord(const QString &text)
{
    const Json record = parseRecordArray(text);
    QList<BorrowItem> items;
    for (std::size_t i = 0; i < record.size(); ++i) {
        // The code's own message first, when both the code and the item are bad.
        codeOf(record[i], i);
        items.append(BorrowItem::fromJson(record[i], '[' + std::to_string(i) + ']'));
    }
    return items;
}

} // namespace

QList<BorrowItem> DownloadedBooksRecord::read()
{
    const std::optional<QString> stored = m_env.preferences->value(kPreferencesKey);
    if (!stored)
        return {};
    try {
        return parseRecord(*stored);
    } catch (const FormatError &error) {
        setAside(*stored, error);
        return {};
    }
}

QCoro::Task<QList<BorrowItem>> DownloadedBooksRecord::readInBackground()
{
    const std::optional<QString> stored = m_env.preferences->value(kPreferencesKey);
    if (!stored)
        co_return QList<BorrowItem>();
    std::optional<FormatError> failure;
    QList<BorrowItem> items;
    // Made before it is awaited: g++ 12 destroys a lambda's captures inside a co_await twice.
    QCoro::Task<QList<BorrowItem>> parsing = runOnWorker([text = *stored] { return parseRecord(text); });
    try {
        items = co_await std::move(parsing);
    } catch (const FormatError &error) {
        failure = error;
    }
    if (failure)
        setAside(*stored, *failure);
    co_return items;
}

void DownloadedBooksRecord::write(const QList<BorrowItem> &books)
{
    m_env.preferences->setValue(kPreferencesKey, QString::fromStdString(encodeBorrowItems(books)));
}

void DownloadedBooksRecord::remove()
{
    m_env.preferences->remove(kPreferencesKey);
}

bool DownloadedBooksRecord::exists() const
{
    return m_env.preferences->value(kPreferencesKey).has_value();
}

// Throws Error when the copy cannot be written, so that nothing is dropped unkept.
void DownloadedBooksRecord::setAside(const QString &text, const FormatError &error)
{
    // A record written meanwhile (by another run) is not the one that failed: it stays.
    if (m_env.preferences->value(kPreferencesKey) != text)
        return;
    // One copy, the newest, as the preferences file keeps of itself when it is damaged.
    const QString copy = m_env.paths.dataDir + QStringLiteral("/downloaded_books_data.unreadable");
    writeFileAtomically(copy, text.toUtf8());
    remove();
    m_env.log->write(lcStore(), QStringLiteral("The record of downloaded books could not be read (%1); it was set "
                                               "aside as %2 and is made again from the books on disk")
                                    .arg(error.message(), copy));
}

QCoro::Task<QList<BorrowItem>> downloadedBooks(Environment &env)
{
    // The store is held, so that an environment torn down meanwhile does not take it along.
    const std::shared_ptr<SecretStore> secrets = env.secretStore;
    if (!isSignedIn(co_await secrets->read(QStringLiteral("auth_token"))))
        co_return {};
    co_return co_await DownloadedBooksRecord(env).readInBackground();
}

} // namespace kovalin
