/*
 * Checks how the user code is read from a token and when a stored token counts as signed in. A
 * token has three parts joined by dots, and the middle one is base64 of a JSON object that holds
 * the code under data, user, code. The helpers build such tokens from a raw payload, so a test can
 * damage one layer at a time: the parts, the base64, the UTF-8, the JSON or the shape of the
 * object. Results and errors are compared as text in one table.
 */
#include "core/library/auth_token.h"

#include "core/base/error.h"

#include <QByteArray>

#include <gtest/gtest.h>

using namespace kovalin;

namespace {

// Makes one part of a token. By default it has the URL alphabet and no "=" at the end; the flags
// give the other spellings, which userCodeOf must read as well.
QString segment(const QByteArray &bytes, bool padded = false, bool standardAlphabet = false)
{
    QByteArray::Base64Options options = standardAlphabet ? QByteArray::Base64Encoding : QByteArray::Base64UrlEncoding;
    if (!padded)
        options |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(bytes.toBase64(options));
}

// Puts the payload in unchanged, without encoding it, so that rows can also pass text that is not
// valid base64.
QString token(const QString &payload)
{
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + payload + QStringLiteral(".c2ln");
}

} // namespace

TEST(UserCodeOf, readsTheUserCodeOrFailsWithTheRightError)
{
    // A payload whose base64url form needs "-" and "_", and padding.
    const QByteArray tricky = "{\"data\":{\"user\":{\"code\":\"?>>~\"}},\"x\":\"\xc3\xbf?\"}";
    // Guards the sample itself: without "-" or "_" in it, the rows for the two alphabets would
    // hold the same text and prove nothing.
    ASSERT_TRUE(segment(tricky).contains(u'-') || segment(tricky).contains(u'_'));
    const QString code42 = segment("{\"data\":{\"user\":{\"code\":42}}}");

    // The rows follow the layers. "h." with an empty third part is accepted, so only the payload
    // is decoded here. The out-of-range number stands after a good code and still fails, because
    // the whole payload is parsed before the code is looked up. The broken JSON is 8 bytes long
    // and fails at byte 9, counted from 1, just past its end. "abcde" leaves one character after a
    // group of four, and its 6 bits cannot make a byte. A null on the way to the code is treated
    // like a missing member, but another wrong type gets its own message.
    struct Case {
        const char *name;
        QString token;
        const char *result; // the user code, or the error's text form prefixed by "!"
    } cases[] = {
        {"integer code", token(code42), "42"},
        {"string code", token(segment("{\"data\":{\"user\":{\"code\":\"U-7\"}}}")), "U-7"},
        {"url alphabet", token(segment(tricky)), "?>>~"},
        {"standard alphabet", token(segment(tricky, false, true)), "?>>~"},
        {"padding kept", token(segment(tricky, true)), "?>>~"},
        {"empty third segment", QStringLiteral("h.") + code42 + u'.', "42"},
        {"float code", token(segment("{\"data\":{\"user\":{\"code\":1.5}}}")), "1.5"},
        {"two segments", QStringLiteral("h.") + code42, "!FormatException: Invalid token"},
        {"four segments", token(code42) + QStringLiteral(".x"), "!FormatException: Invalid token"},
        {"empty text", QString(), "!FormatException: Invalid token"},
        {"code null", token(segment("{\"data\":{\"user\":{\"code\":null}}}")), "!FormatException: Invalid token"},
        {"code empty", token(segment("{\"data\":{\"user\":{\"code\":\"\"}}}")), "!FormatException: Invalid token"},
        {"number out of range", token(segment("{\"data\":{\"user\":{\"code\":\"U\"}},\"iat\":1e999}")),
         "!FormatException: Invalid JSON in the token payload: a number out of range"},
        {"user missing", token(segment("{\"data\":{}}")), "!FormatException: Invalid token"},
        {"data null", token(segment("{\"data\":null}")), "!FormatException: Invalid token"},
        {"payload an array", token(segment("[1]")), "!FormatException: The token's payload is not a JSON object"},
        {"data a string", token(segment("{\"data\":\"x\"}")),
         "!FormatException: The token's data is not a JSON object"},
        {"user a number", token(segment("{\"data\":{\"user\":3}}")),
         "!FormatException: The token's user is not a JSON object"},
        {"invalid UTF-8", token(segment("{\"data\":\"\xff\"}")),
         "!FormatException: Invalid UTF-8 in the token payload"},
        {"invalid JSON", token(segment("{\"data\":")), "!FormatException: Invalid JSON in the token payload at byte 9"},
        // A code with a line break would add headers to every request; an escape drives terminals.
        {"code with CR LF", token(segment("{\"data\":{\"user\":{\"code\":\"7\\r\\nX-Smuggled: 1\"}}}")),
         "!FormatException: Invalid token"},
        {"code with an escape", token(segment("{\"data\":{\"user\":{\"code\":\"7\\u001b]0;x\\u0007\"}}}")),
         "!FormatException: Invalid token"},
        {"code with a line separator", token(segment("{\"data\":{\"user\":{\"code\":\"7\\u2028\"}}}")),
         "!FormatException: Invalid token"},
        {"payload nested 65 deep", token(segment(QByteArray(65, '[') + QByteArray(65, ']'))),
         "!FormatException: Invalid JSON in the token payload: nested more than 64 levels deep"},
        {"length remainder 1", token(QStringLiteral("abcde")),
         "!FormatException: Invalid length of the token payload's base64"},
        {"foreign character", token(QStringLiteral("ab*d")),
         "!FormatException: Invalid character in the token payload's base64"},
        {"wrong padding", token(QStringLiteral("abc==")),
         "!FormatException: Invalid padding of the token payload's base64"},
        {"padding inside", token(QStringLiteral("ab=c")),
         "!FormatException: Invalid character in the token payload's base64"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString result;
        try {
            result = userCodeOf(c.token);
        } catch (const Error &error) {
            // The "!" keeps an error from being taken for a code with the same text. text()
            // includes the kind of the error, such as "FormatException: ".
            result = u'!' + error.text();
        }
        EXPECT_EQ(result, QString::fromUtf8(c.result));
    }
}

TEST(UserCodeOf, errorsNeverQuoteTheToken)
{
    // The word stands unquoted, so the base64 decodes and the JSON parser then fails right at it,
    // the point where a message could most easily quote its input.
    const QString secretPayload = segment("{\"data\":{\"user\":SECRETPART}}");
    try {
        userCodeOf(token(secretPayload));
        FAIL();
    } catch (const Error &error) {
        EXPECT_FALSE(error.text().contains(QStringLiteral("SECRETPART")));
        // The encoded form must stay out as well, since anyone could decode it.
        EXPECT_FALSE(error.text().contains(secretPayload));
    }
}

TEST(SignedInRule, presentAndNotEmpty)
{
    EXPECT_FALSE(isSignedIn(std::nullopt));
    EXPECT_FALSE(isSignedIn(QString()));
    EXPECT_FALSE(isSignedIn(QStringLiteral("")));
    // A single space counts as present: the rule neither trims the text nor checks that it has the
    // shape of a token.
    EXPECT_TRUE(isSignedIn(QStringLiteral(" ")));
    EXPECT_TRUE(isSignedIn(QStringLiteral("a.b.c")));
}
