// The real client against the demo library service, as the app meets the real one.
#include "core/library/library_client.h"

#include "core/base/error.h"

#include "demo_library.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kovalin;

TEST(DemoLibraryClient, listsTheLoansAndFetchesReadTokensContentAndCovers)
{
    test::DemoLibrary demo;
    test::TestEnvironment env(demo.origin());
    const QString token = demo.login(QStringLiteral("1001"));
    // The client reads its credential from the secret store under this key, so the token has to be
    // there before the first call that should carry it.
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), token));

    LibraryClient service(env->settings, env->secretStore, *env->log, env->makeNetwork);
    const BorrowResponse list = test::waitFor(service.fetchBorrowList());
    ASSERT_GE(list.data.borrowList.size(), 1);
    const BorrowItem &book = list.data.borrowList.first();
    EXPECT_FALSE(book.title.isEmpty());
    // The cover address is absolute and on the demo's own origin. The count of four below depends
    // on that, because a download from another origin would carry no credentials.
    EXPECT_TRUE(book.cover.startsWith(demo.origin() + u'/')) << book.cover.toStdString();

    const QString readToken = test::waitFor(service.fetchReadToken(book.contentCode));
    RequestOptions content;
    content.kind = ResponseKind::Bytes;
    // The read token is part of the address requested next. Naming it as a secret lets the HTTP
    // log mask it there, which the last check of this test relies on.
    content.secrets = {readToken};
    const HttpResponse pdf = test::waitFor(
        service.httpClient().get(QUrl(service.apiBase() + QStringLiteral("api/get-content/") + readToken), content));
    EXPECT_TRUE(pdf.bytes.startsWith("%PDF"));
    EXPECT_TRUE(test::waitFor(service.downloadFile(book.cover)).startsWith("\xff\xd8"));

    // What reached the service: the credentials, with both user headers alike.
    QByteArray journal;
    ASSERT_EQ(demo.request("GET", QStringLiteral("/demo/api/journal"), {}, {}, &journal), 200);
    int credentialed = 0;
    for (const auto &entry : QJsonDocument::fromJson(journal).array()) {
        const QJsonObject headers = entry.toObject().value(QStringLiteral("headers")).toObject();
        // Requests that came without credentials say nothing about the user headers and are left
        // out of the count.
        if (!headers.contains(QStringLiteral("authorization")))
            continue;
        ++credentialed;
        EXPECT_EQ(headers.value(QStringLiteral("uid")).toString(), QStringLiteral("1001"));
        EXPECT_EQ(headers.value(QStringLiteral("uid2")).toString(), QStringLiteral("1001"));
    }
    // Borrow list, read token, content and cover make four; a call that lost its credentials would
    // lower the number.
    EXPECT_EQ(credentialed, 4);

    const QString log = env.capture().all();
    EXPECT_FALSE(log.contains(token));
    EXPECT_FALSE(log.contains(readToken));
}

TEST(DemoLibraryClient, aTokenTheServiceRefusesIsForgotten)
{
    test::DemoLibrary demo;
    test::TestEnvironment env(demo.origin());
    QString forged = demo.login(QStringLiteral("1002"));
    // Only the last four characters change and the length stays the same. The client can still
    // decode the token and sends it, so the refusal comes from the service and not from the
    // client's own check.
    forged.chop(4);
    forged += QStringLiteral("AAAA");
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), forged));
    LibraryClient service(env->settings, env->secretStore, *env->log, env->makeNetwork);
    try {
        test::waitFor(service.fetchBorrowList());
        FAIL() << "a forged token was accepted";
    } catch (const Error &error) {
        EXPECT_EQ(error.text(), QStringLiteral("Exception: Unauthorized access"));
    }
    // The refusal must also erase the stored token, not only raise the error.
    EXPECT_FALSE(test::waitFor(env->secretStore->containsKey(QStringLiteral("auth_token"))));
}
