/*
 * Plays the library's side of a synchronisation and gives tests the means to look at what the run
 * left behind. SetUp registers the four routes, starts the server, builds the environment on its
 * origin and stores a token. A run then goes from the borrow list to a read token, the content and
 * the cover, and the handlers answer from the fixture's fields under one mutex. Tests set those
 * fields, call sync() and compare the record, secrets and files. Tests that care about the order
 * of removals wrap the secret store in a ProbedSecretStore first.
 */
#pragma once

// A library on 127.0.0.1 whose borrow list, failing books and delays each test of the offline
// store sets, and what those tests share.
#include "core/store/book_cipher.h"
#include "core/store/book_index.h"
#include "core/store/book_lock.h"
#include "core/store/book_read_device.h"
#include "core/store/book_store.h"
#include "core/store/book_sync.h"
#include "core/store/storage_layout.h"

#include "core/base/error.h"

#include "http_test_server.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovalin {

// Shaped like a JWT: only the middle part carries data, in base64url without padding. The outer
// parts are plain letters, so this token suits code that reads the payload without checking a
// signature.
inline QString makeToken()
{
    return QStringLiteral("h.%1.s").arg(
        QString::fromLatin1(QByteArray("{\"data\":{\"user\":{\"code\":1}}}")
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
}

// Depends on the code alone, so expectIntact can compute again what the server sent. For "B1" that
// is a 12-byte prefix and 3000 filler bytes starting 2, 39, 76. Codes of equal length differ only
// in the prefix.
inline QByteArray contentOf(const std::string &code)
{
    QByteArray bytes = "%PDF-1.4 " + QByteArray::fromStdString(code) + ' ';
    for (int i = 0; i < 3000; ++i)
        bytes.append(char((i * 37 + int(code.size())) & 0xFF));
    return bytes;
}

// Forwards to the store it wraps, and calls a probe before each removal: what the rest of the
// store looks like at that moment tells the order of a run's steps.
class ProbedSecretStore : public SecretStore {
public:
    // Sharing ownership of the inner store lets a test wrap a store already in use, with its
    // earlier secrets still readable. What the probe captures by reference must stay valid for as
    // long as removals can come through here.
    ProbedSecretStore(std::shared_ptr<SecretStore> inner, std::function<void(const QString &)> probe)
        : m_inner(std::move(inner)), m_probe(std::move(probe))
    {
    }
    QCoro::Task<std::optional<QString>> read(QString key) override { co_return co_await m_inner->read(key); }
    QCoro::Task<> write(QString key, QString value) override { co_await m_inner->write(key, value); }
    QCoro::Task<> remove(QString key) override
    {
        // Runs to its end before the inner removal starts, so the probe still finds the key in
        // place.
        m_probe(key);
        co_await m_inner->remove(key);
    }
    QCoro::Task<bool> containsKey(QString key) override { co_return co_await m_inner->containsKey(key); }
    QString describe() const override { return m_inner->describe(); }

private:
    std::shared_ptr<SecretStore> m_inner;
    std::function<void(const QString &)> m_probe;
};

// A library whose borrow list, failing books and delays the test sets.
class FakeLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto &s = server.server();
        // A test that sets the fields read here without taking the mutex must do so while no
        // request is in flight.
        s.Get("/api25/public/api/borrow-list", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(mutex);
            // Order and repeats are passed on as the test gave them, which is what the tests of
            // record order and duplicate codes rest on.
            Json list = Json::array();
            for (const auto &code : borrowed)
                list.push_back(Json{{"content_code", code},
                                    {"title", "Title " + code},
                                    {"author", "A"},
                                    {"cover", origin + "/covers/" + code + ".jpg"},
                                    {"year", 2020}});
            res.set_content(Json{{"code", 200}, {"message", "ok"}, {"data", {{"borrow_list", list}}}}.dump(),
                            "application/json");
        });
        // The captured code is already percent-decoded: a request for x%3Fq%3D1 is looked up in
        // the sets as "x?q=1".
        s.Get(R"(/api25/public/api/read-content/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(mutex);
            const std::string code = req.matches[1];
            // Failing here stops the book before its content is asked for, so contentRequests does
            // not grow.
            if (failing.count(code)) {
                res.status = 500;
                return;
            }
            res.set_content(Json{{"data", {{"token", "rt-" + code}}}}.dump(), "application/json");
        });
        s.Get(R"(/api25/public/api/get-content/rt-(.+))", [this](const httplib::Request &req, httplib::Response &res) {
            const std::string code = req.matches[1];
            // Counted ahead of the failure check, so a fetch answered with 503 counts as well.
            ++contentRequests;
            // The delay comes before the lock; sleeping with the mutex held would stall the list
            // and cover answers too.
            std::this_thread::sleep_for(contentDelay);
            std::lock_guard lock(mutex);
            if (contentFailing.count(code)) {
                res.status = 503;
                return;
            }
            const QByteArray body = emptyContent ? QByteArray() : contentOf(code);
            res.set_content(body.toStdString(), "application/pdf");
        });
        s.Get(R"(/covers/(.+)\.jpg)", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(mutex);
            if (coverFailing.count(req.matches[1])) {
                res.status = 404;
                return;
            }
            // Whatever the image format, the bytes are kept as they came.
            res.set_content("\x89PNG cover " + std::string(req.matches[1]), "image/png");
        });
        server.start();
        // Cover addresses in the list are built from this, so it has to be set before the first
        // run.
        origin = server.origin().toStdString();
        env = std::make_unique<test::TestEnvironment>(server.origin());
        // Makes the runs signed in. With an empty token synchronise() does nothing.
        test::waitFor((*env)->secretStore->write(QStringLiteral("auth_token"), makeToken()));
    }

    QString storageDir() const { return storage::directoryPath((*env).env().paths); }
    bool fileExists(const QString &name) const { return QFileInfo::exists(storageDir() + u'/' + name); }
    std::optional<QString> secret(const QString &name) { return test::waitFor((*env)->secretStore->read(name)); }
    QString record()
    {
        return (*env)->preferences->value(DownloadedBooksRecord::kPreferencesKey).value_or(QStringLiteral("<none>"));
    }
    // The record as the file holds it, read without the event loop.
    QStringList recordedCodesOnDisk() const
    {
        QFile file((*env).env().paths.preferencesFile());
        // A file that cannot be opened counts as an empty record.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The record is JSON text held as a string value inside the preferences' own JSON, hence
        // the two parses.
        const Json preferences = Json::parse(file.readAll().toStdString());
        QStringList codes;
        if (preferences.contains(DownloadedBooksRecord::kPreferencesKey.toStdString()))
            for (const auto &element :
                 Json::parse(preferences[DownloadedBooksRecord::kPreferencesKey.toStdString()].get<std::string>()))
                codes << QString::fromStdString(element["content_code"].get<std::string>());
        return codes;
    }
    // Keeps order and repeats, so one comparison checks both. A missing record and "[]" both give
    // an empty list; record() tells them apart.
    QStringList recordedCodes()
    {
        QStringList codes;
        if (const auto text = (*env)->preferences->value(DownloadedBooksRecord::kPreferencesKey))
            for (const auto &element : Json::parse(text->toStdString()))
                codes << QString::fromStdString(element["content_code"].get<std::string>());
        return codes;
    }
    // Each call uses a new BookSync, so only the environment and the disk carry over between runs.
    // The run's failure is dropped here; a test that needs lastRunFailure() makes its own
    // instance.
    void sync()
    {
        BookSync manager(env->env());
        test::waitFor(manager.synchronise(), std::chrono::seconds(60));
    }
    // The stored book decrypts, with its own key and IV, to exactly the served bytes.
    void expectIntact(const std::string &code)
    {
        SCOPED_TRACE(code);
        const QString name = QString::fromStdString(code);
        const auto key = secret(storage::keyEntry(name));
        const auto iv = secret(storage::ivEntry(name));
        // A failed assertion leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(key && iv);
        QFile file(storage::bookFile(storageDir(), name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Both secrets are stored as base64 text; a 32-byte key takes 44 characters.
        EXPECT_EQ(decryptBook(file.readAll(), QByteArray::fromBase64(key->toLatin1()),
                              QByteArray::fromBase64(iv->toLatin1())),
                  contentOf(code));
    }

    test::HttpTestServer server;
    std::string origin;
    std::unique_ptr<test::TestEnvironment> env;
    std::mutex mutex;
    std::vector<std::string> borrowed{"B1", "B2", "B3"};
    std::set<std::string> failing;
    // Codes that get their read token but whose content request then fails.
    std::set<std::string> contentFailing;
    std::set<std::string> coverFailing;
    bool emptyContent = false;
    std::chrono::milliseconds contentDelay{0};
    std::atomic<int> contentRequests{0};
};

} // namespace kovalin
