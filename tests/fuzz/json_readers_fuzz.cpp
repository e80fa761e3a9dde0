// JSON through every reader of the program. Input: one JSON text, given as it is to the answer
// parser and the borrow list's decoding, as the payload of an auth token, as the stored record
// of downloaded books in the preferences, and as the whole file of a JSON file store (the form
// of the preferences and the secrets file), and as a book's reading file.
// Checks: each reader gives a value or its own error (kovalin::Error), never another exception,
// a crash or a stack overflow; none of them accepts a text nested deeper than kMaxJsonDepth
// and none accepts a NUL byte, which the parser would take for the end of the text; the answer
// parser accepts every other well-formed text within the bound; the file store keeps only the text
// members of one object; a reading file gives a place within the pages a book can have, or none.

#include "fuzz_support.h"

#include "core/async/task_runner.h"
#include "core/base/bounded_json.h"
#include "core/environment.h"
#include "core/library/auth_token.h"
#include "core/library/borrow_records.h"
#include "core/platform/file_secret_store.h"
#include "core/platform/json_file_store.h"
#include "core/platform/preferences.h"
#include "core/reading/reading_state.h"
#include "core/store/book_sync.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <memory>
#include <string_view>

using namespace kovalin;

namespace {

// How deeply arrays and objects nest in the text, strings skipped; counted without any parser,
// so that a reader that misjudges the depth is caught.
int nestingOf(std::string_view text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// One environment for the whole run: a signed-in user whose preferences take each input as the
// record. On a memory file system where there is one, since every write is flushed to disk.
struct World {
    World()
        : folder(QDir(QStringLiteral("/dev/shm")).exists()
                     ? QStringLiteral("/dev/shm/kovalin-json-fuzz-XXXXXX")
                     : QDir::tempPath() + QStringLiteral("/kovalin-json-fuzz-XXXXXX"))
    {
        log.setStderrEnabled(false);
        QDir().mkpath(folder.filePath(QStringLiteral("user")));
        env.paths.dataDir = folder.filePath(QStringLiteral("user"));
        env.paths.documentsDir = folder.filePath(QStringLiteral("user"));
        env.log = &log;
        env.secretStore = std::make_shared<FileSecretStore>(folder.filePath(QStringLiteral("user/secrets.json")), log);
        env.preferences = std::make_shared<Preferences>(folder.filePath(QStringLiteral("user/preferences.json")), log);
        env.readingState = std::make_shared<ReadingState>(env.paths.dataDir, env.preferences.get(), log);
        env.makeNetwork = [] { return std::make_unique<QNetworkAccessManager>(); };
        const auto signIn = [](std::shared_ptr<SecretStore> secrets) -> QCoro::Task<bool> {
            co_await secrets->write(QStringLiteral("auth_token"), QStringLiteral("a.b.c"));
            co_return true;
        };
        runToCompletion(signIn(env.secretStore));
        sync = std::make_unique<BookSync>(env);
        QDir().mkpath(storeFolder());
    }
    QString storeFolder() const { return folder.filePath(QStringLiteral("store")); }

    QTemporaryDir folder;
    DebugLog log;
    Environment env;
    std::unique_ptr<BookSync> sync;
};

World &world()
{
    static int argc = 1;
    static char name[] = "json_readers_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static World instance;
    return instance;
}

void answer(std::string_view text, int nesting)
{
    bool parsed = false;
    try {
        const Json body = parseJsonText(text, QStringLiteral("The answer"));
        parsed = true;
        FUZZ_CHECK(nesting <= kMaxJsonDepth);
        BorrowResponse::fromJson(body);
    } catch (const Error &) {
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }
    // The bound alone may refuse a well-formed text: nlohmann's acceptance check walks without
    // recursion, so it is safe at any depth.
    const bool hasNul = text.find('\0') != std::string_view::npos;
    FUZZ_CHECK(!(parsed && hasNul));
    if (!parsed && !hasNul && nesting <= kMaxJsonDepth && Json::accept(text)) {
        bool numberInRange = true;
        try {
            numberInRange = !Json::parse(text).is_discarded();
        } catch (const Json::exception &) {
            numberInRange = false;
        }
        FUZZ_CHECK(!numberInRange);
    }
}

void tokenPayload(const QByteArray &bytes, int nesting)
{
    const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + base64Url(bytes) + QStringLiteral(".c2ln");
    try {
        const QString code = userCodeOf(token);
        FUZZ_CHECK(!code.isEmpty());
        FUZZ_CHECK(nesting <= kMaxJsonDepth);
    } catch (const Error &) {
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }
}

void storedRecord(const QByteArray &bytes)
{
    World &w = world();
    const QString record = QString::fromUtf8(bytes);
    try {
        w.env.preferences->setValue(DownloadedBooksRecord::kPreferencesKey, record);
    } catch (const Error &) {
        return; // a record the preferences cannot keep is never read
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }
    try {
        const QList<BorrowItem> books = runToCompletion(w.sync->downloadedBooks());
        // A record that cannot be read is set aside, never listed nor thrown at the shelf.
        const bool kept = w.env.preferences->value(DownloadedBooksRecord::kPreferencesKey).has_value();
        FUZZ_CHECK(kept || books.isEmpty());
        FUZZ_CHECK(!kept || nestingOf(record.toStdString()) <= kMaxJsonDepth);
    } catch (const Error &) {
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }
}

void fileStore(const QByteArray &bytes, int nesting)
{
    World &w = world();
    QDir folder(w.storeFolder());
    // A file that could not be read was moved aside; each input starts in an empty folder.
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
        folder.remove(name);
    const QString path = folder.filePath(QStringLiteral("values.json"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        FUZZ_CHECK(file.write(bytes) == bytes.size());
    }
    try {
        JsonFileStore store(path, w.log);
        const QMap<QString, QString> values = store.values();
        // Kept values are the text members of one object, within the depth bound; the other
        // members are dropped.
        if (!values.isEmpty()) {
            FUZZ_CHECK(nesting <= kMaxJsonDepth);
            const auto object = nlohmann::json::parse(bytes.cbegin(), bytes.cend());
            FUZZ_CHECK(object.is_object());
            for (auto it = values.cbegin(); it != values.cend(); ++it) {
                const auto member = object.find(it.key().toStdString());
                FUZZ_CHECK(member != object.end() && member->is_string()
                           && QString::fromStdString(member->get<std::string>()) == it.value());
            }
        }
    } catch (const Error &) {
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }
}

void readingFile(const QByteArray &bytes)
{
    World &w = world();
    QDir folder(w.storeFolder());
    const QString path = folder.filePath(QStringLiteral("reading/B1.json"));
    folder.mkpath(QStringLiteral("reading"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(bytes) == bytes.size());
    }
    try {
        ReadingState state(w.storeFolder(), nullptr, w.log);
        const int place = state.book(QStringLiteral("B1")).place;
        FUZZ_CHECK(place == 0 || place > 1);
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const std::string_view text(bytes.constData(), std::size_t(bytes.size()));
    const int nesting = nestingOf(text);
    world();
    answer(text, nesting);
    tokenPayload(bytes, nesting);
    storedRecord(bytes);
    fileStore(bytes, nesting);
    readingFile(bytes);
    return 0;
}
