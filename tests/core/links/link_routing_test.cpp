/*
 * Follows a deep link to the web address chosen for it. The first tests cover the functions that
 * parse queries and build addresses; the others run LinkRouter against a test environment with a
 * secret store, preferences and a BookSync. The router compares the link's token with the stored
 * one: a first token or another user's is stored, clears the record of downloaded books and leads
 * to a sign-in address, while the same user goes straight to the book. The result leaves through
 * addressChosen, so tests connect to it before they call route().
 */
#include "core/base/error.h"
#include "core/links/link_addresses.h"
#include "core/links/link_router.h"
#include "core/store/book_sync.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kovalin;

namespace {

// Builds a token of three dot-separated parts in which only the middle one, base64url without
// padding, has content. The code goes in as raw JSON, so "7" becomes a number. The salt changes
// the text but not the user: token("7") and token("7", "other") differ as strings and name the
// same user.
QString token(const QByteArray &code, const QByteArray &salt = "a")
{
    const QByteArray payload = "{\"data\":{\"user\":{\"code\":" + code + "}},\"s\":\"" + salt + "\"}";
    return QStringLiteral("h.%1.sig")
        .arg(QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
}

const QString kWeb = QStringLiteral("http://127.0.0.1:9");
const QString kReader = QStringLiteral("https://reader.example");
// The form of a version 4 UUID in lower case without braces: the third group starts with 4 and the
// fourth with 8, 9, a or b.
const QString kKey = QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

} // namespace

TEST(LinkAddresses, queriesDecodeByTheFormRulesAndEncodeBack)
{
    // The second "a" replaces the value but keeps the first one's place. The empty piece and the
    // nameless "=x" are dropped, "b" gets an empty value, "+" and "%20" are spaces while "%2B" is
    // a plus, and "d" is split at its first "=" only.
    const QueryMap map = QueryMap::parse(QStringLiteral("a=1&&=x&b&a=2&c=x+y%2Bz%20%C3%A9&d=p=q"));
    ASSERT_EQ(map.entries().size(), 4);
    EXPECT_EQ(map.entries()[0], (std::pair<QString, QString>{"a", "2"}));
    EXPECT_EQ(map.entries()[1], (std::pair<QString, QString>{"b", ""}));
    EXPECT_EQ(map.entries()[2], (std::pair<QString, QString>{"c", "x y+z é"}));
    EXPECT_EQ(map.entries()[3], (std::pair<QString, QString>{"d", "p=q"}));
    // The text differs from the input but means the same: an empty value is written without "=", a
    // space becomes "+", and the "=" inside a value becomes "%3D".
    EXPECT_EQ(map.toQuery(), QStringLiteral("a=2&b&c=x+y%2Bz+%C3%A9&d=p%3Dq"));

    // A leading byte-order mark is part of the name, as the server reads it, not dropped.
    const QueryMap marked = QueryMap::parse(QStringLiteral("%EF%BB%BF&%EF%BB%BFcontent=B1"));
    // The first piece consists of the mark alone. That is a name of one character, so the piece is
    // not dropped as nameless.
    ASSERT_EQ(marked.entries().size(), 2);
    EXPECT_EQ(marked.entries()[0].first, QStringLiteral("\uFEFF"));
    EXPECT_FALSE(marked.contains(QStringLiteral("content")));
    EXPECT_EQ(marked.value(QStringLiteral("\uFEFFcontent")), QStringLiteral("B1"));
}

TEST(LinkAddresses, theStartAddressIsRebuiltWithDesktopParameters)
{
    const QString web = QStringLiteral("https://web.example");
    // Desktop parameters are added after the existing ones when they are absent; "os=linux" and
    // "platform=tv" in the second case stay as they are. In the third, the user, password, port
    // 8443 and fragment disappear, because the rebuilt address starts from the origin.
    struct Case {
        const char *initial;
        const char *rebuilt;
    } cases[] = {
        {"https://web.example/webapp/public/login?key=K",
         "https://web.example/webapp/public/login?key=K&platform=desktop&os=windows"},
        {"https://web.example/p?os=linux&x=1&platform=tv", "https://web.example/p?os=linux&x=1&platform=tv"},
        {"https://user:pw@web.example:8443/p#frag", "https://web.example/p?platform=desktop&os=windows"},
        {"http://127.0.0.1:9/webapp/public/?a=b", "http://127.0.0.1:9/webapp/public/?a=b&platform=desktop&os=windows"},
        {"https://web.example/webapp/public/"
         "autoSignin?key=K&auth_token=T&targetUrl=https%3A%2F%2Freader.example%2Fweb%2Fpublic%2Freader%2FA%252FB%2F0",
         "https://web.example/webapp/public/"
         "autoSignin?key=K&auth_token=T&targetUrl=https%3A%2F%2Freader.example%2Fweb%2Fpublic%2Freader%2FA%252FB%2F0&"
         "platform=desktop&os=windows"},
    };
    for (const Case &c : cases) {
        // Pairs the address with the origin of its own scheme. Port 9 survives in the loopback
        // case because it belongs to that origin.
        const QString origin = QString::fromUtf8(c.initial).startsWith(QLatin1String("http://")) ? kWeb : web;
        EXPECT_EQ(rebuildStartAddress(QString::fromUtf8(c.initial), origin), QString::fromUtf8(c.rebuilt)) << c.initial;
    }
    // Here "os" comes before "platform", the reverse of a rebuilt address; the comparison is by
    // text, so the order counts.
    EXPECT_EQ(defaultStartAddress(web),
              QStringLiteral("https://web.example/webapp/public/?os=windows&platform=desktop"));
}

TEST(LinkAddresses, valuesCannotAddParametersAndTheCodeIsEncodedTwiceInTheTarget)
{
    // Holds the characters that separate parameters, fragments and path segments, and a percent
    // sign and a space. Left bare, they would change the structure of the address.
    const QString hostile = QStringLiteral("a&b=c#d%e/f g");
    EXPECT_EQ(readerAddress(kWeb, hostile, QStringLiteral("K")),
              kWeb + QStringLiteral("/webapp/public/reader/a%26b%3Dc%23d%25e%2Ff%20g/0?key=K"));
    // The book code is encoded once as a path segment, "A/B" to "A%2FB", and again with the whole
    // target as a query value, where "%" becomes "%25": "A%252FB".
    const QString address = switchAddress(QStringLiteral("https://web.example"), kReader, QStringLiteral("K"), hostile,
                                          QStringLiteral("A/B"));
    EXPECT_EQ(address,
              QStringLiteral("https://web.example/webapp/public/autoSignin?key=K&auth_token=a%26b%3Dc%23d%25e%2Ff%20g"
                             "&targetUrl=https%3A%2F%2Freader.example%2Fweb%2Fpublic%2Freader%2FA%252FB%2F0"));
    // FullyEncoded keeps the escapes, so QueryMap does the decoding, and does it once. That takes
    // off the outer layer: the target still reads "A%2FB", with the slash inside one segment.
    const QueryMap parsed = QueryMap::parse(QUrl(address).query(QUrl::FullyEncoded));
    EXPECT_EQ(parsed.value(QStringLiteral("auth_token")), hostile);
    EXPECT_EQ(parsed.value(QStringLiteral("targetUrl")),
              QStringLiteral("https://reader.example/web/public/reader/A%2FB/0"));
    EXPECT_NE(newLinkKey(), newLinkKey());
    EXPECT_TRUE(QRegularExpression(u'^' + kKey + u'$').match(newLinkKey()).hasMatch());
}

TEST(DeepLinkRouting, everyCaseOfStoredAndLinkToken)
{
    struct Case {
        const char *name;
        std::optional<QString> stored;
        QString link;
        const char *address; // a pattern; KEY stands for a fresh key
        std::optional<QString> storedAfter;
        bool cleared;
        const char *logged;
    } cases[] = {
        {"no token anywhere", std::nullopt, QStringLiteral("kovalin://baca?content=B1"),
         "/webapp/public/login\\?key=KEY$", std::nullopt, false, nullptr},
        {"token null", std::nullopt, QStringLiteral("kovalin://baca?content=B1&token=null"),
         "/webapp/public/login\\?key=KEY$", std::nullopt, false, nullptr},
        {"first sign-in by link", std::nullopt, QStringLiteral("kovalin://baca?content=B1&token=") + token("7"),
         "/webapp/public/"
         "autoSignin\\?key=KEY&auth_token=h\\.[^&]+&targetUrl=https%3A%2F%2Freader\\.example%2Fweb%2Fpublic%2Freader%"
         "2FB1%2F0$",
         token("7"), true, nullptr},
        {"an invalid token is stored all the same", std::nullopt,
         QStringLiteral("kovalin://baca?content=B1&token=garbage"), "/autoSignin\\?key=KEY&auth_token=garbage&",
         QStringLiteral("garbage"), true, nullptr},
        {"an empty token is a switch", std::nullopt, QStringLiteral("kovalin://baca?content=B1&token="),
         "/autoSignin\\?key=KEY&auth_token=&", QString(), true, nullptr},
        {"another user", token("7"), QStringLiteral("kovalin://baca?content=B1&token=") + token("8"),
         "/autoSignin\\?key=KEY&", token("8"), true, nullptr},
        {"the same user", token("7"), QStringLiteral("kovalin://baca?content=B1&token=") + token("7", "other"),
         "/webapp/public/reader/B1/0\\?key=KEY$", token("7"), false, nullptr},
        {"stored, link without token", token("7"), QStringLiteral("KOVALIN://BACA?content=B1"),
         "/webapp/public/reader/B1/0\\?key=KEY$", token("7"), false,
         "Error decoding tokens: FormatException: Invalid token"},
        {"stored empty", QString(), QStringLiteral("kovalin://baca?content=B1&token=") + token("8"),
         "/reader/B1/0\\?key=KEY$", QString(), false, "Error decoding tokens: FormatException: Invalid token"},
        {"empty content", token("7"), QStringLiteral("kovalin://baca?content=&token=") + token("7"),
         "/webapp/public/reader//0\\?key=KEY$", token("7"), false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TestEnvironment env(kWeb);
        env->settings.readerHost = parseHostSetting(QStringLiteral("reader"), QStringLiteral("reader.example"));
        // Nothing is written for nullopt, so the entry is absent; the "stored empty" case writes
        // an entry with empty text, which the router treats differently.
        if (c.stored)
            test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), *c.stored));
        // An empty list is still a record. Its absence after routing is the sign that the books
        // were cleared.
        env->preferences->setValue(DownloadedBooksRecord::kPreferencesKey, QStringLiteral("[]"));
        BookSync manager(env.env());
        QStringList addresses;
        LinkRouter router(env->settings, env->secretStore, manager, env.capture().log());
        QObject::connect(&router, &LinkRouter::addressChosen, &router,
                         [&](const QString &address) { addresses << address; });
        // The address must have been emitted by the time route() completes: the count is checked
        // without a further wait.
        test::waitFor(router.route(QUrl(c.link)));

        ASSERT_EQ(addresses.size(), 1);
        // The key is new each time, so the address is matched against a pattern and not compared
        // as text.
        const QString pattern = QString::fromUtf8(c.address).replace(QStringLiteral("KEY"), kKey);
        EXPECT_TRUE(addresses.first().startsWith(kWeb + QStringLiteral("/webapp/public/")));
        EXPECT_TRUE(QRegularExpression(pattern).match(addresses.first()).hasMatch()) << addresses.first().toStdString();
        EXPECT_EQ(test::waitFor(env->secretStore->read(QStringLiteral("auth_token"))), c.storedAfter);
        EXPECT_EQ(!env->preferences->value(DownloadedBooksRecord::kPreferencesKey).has_value(), c.cleared);
        // The capture serves the whole environment, so lines on other matters are left out of this
        // comparison.
        const QStringList routingLines = env.capture().lines().filter(QStringLiteral("Error decoding tokens"));
        EXPECT_EQ(routingLines, c.logged ? QStringList{QString::fromUtf8(c.logged)} : QStringList{});
        // The tokens built by token() start with "h.", so this text in a line would give one away.
        for (const QString &line : env.capture().lines())
            EXPECT_FALSE(line.contains(QStringLiteral("h."))) << "a token reached the log: " << line.toStdString();
        // The switch's synchronisation runs on its own; let it end before its environment goes.
        ASSERT_TRUE(test::waitUntil([&] { return !manager.isRunning(); }));
    }
}

TEST(DeepLinkRouting, anUnreadableSecretStoreIsAnErrorNeverASignedOutUser)
{
    test::TestEnvironment env(kWeb);
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), token("7")));
    env->preferences->setValue(DownloadedBooksRecord::kPreferencesKey, QStringLiteral("[]"));
    // The secrets file is there but cannot be read: a folder in its place.
    const QString secrets = env->paths.secretsFile();
    // Succeeds only if the file exists, which also shows that the write above reached the disk.
    ASSERT_TRUE(QFile::remove(secrets));
    ASSERT_TRUE(QDir().mkpath(secrets));
    // Proves that the folder does make reading fail before the router is put to the same failure.
    EXPECT_THROW(test::waitFor(env->secretStore->read(QStringLiteral("auth_token"))), Error);

    BookSync manager(env.env());
    int routed = 0;
    LinkRouter router(env->settings, env->secretStore, manager, env.capture().log());
    QObject::connect(&router, &LinkRouter::addressChosen, &router, [&] { ++routed; });
    // The link's user differs from none: without the stored token, nothing tells a switch.
    EXPECT_THROW(test::waitFor(router.route(QUrl(QStringLiteral("kovalin://baca?content=B1&token=") + token("8")))),
                 Error);
    EXPECT_EQ(routed, 0);
    EXPECT_TRUE(env->preferences->value(DownloadedBooksRecord::kPreferencesKey).has_value())
        << "the books were cleared";

    // Readable again, the same entries are there.
    ASSERT_TRUE(QDir(secrets).removeRecursively());
    // With the folder gone there is no file at all, and the same store now answers nullopt. A
    // missing file means no entry; one that cannot be read is an error.
    EXPECT_EQ(test::waitFor(env->secretStore->read(QStringLiteral("auth_token"))), std::nullopt);
}

TEST(DeepLinkRouting, otherLinksAreIgnoredWithoutATrace)
{
    test::TestEnvironment env(kWeb);
    BookSync manager(env.env());
    int routed = 0;
    LinkRouter router(env->settings, env->secretStore, manager, env.capture().log());
    QObject::connect(&router, &LinkRouter::addressChosen, &router, [&] { ++routed; });
    // In turn: another host, another scheme, a token without content, and no query. A missing
    // "content" is ignored, unlike the empty "content=" above, which opens a reader address.
    for (const char *link :
         {"kovalin://other?content=B1", "https://baca?content=B1", "kovalin://baca?token=x", "kovalin://baca"})
        test::waitFor(router.route(QUrl(QString::fromUtf8(link))));
    EXPECT_EQ(routed, 0);
    EXPECT_TRUE(env.capture().lines().isEmpty());
}
