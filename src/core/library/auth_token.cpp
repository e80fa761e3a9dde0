#include "core/library/auth_token.h"

#include "core/base/bounded_json.h"
#include "core/base/error.h"

#include <QByteArray>
#include <QStringList>
#include <QUtf8StringView>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kovalin {

namespace {

bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
           || c == '+' || c == '/';
}

// base64url, also accepting the standard alphabet's "+" and "/", with missing padding restored.
QByteArray decodeSegment(const QString &segment)
{
    QByteArray text = segment.toLatin1();
    if (segment.size() != text.size())
        throw FormatError(QStringLiteral("Invalid character in the token payload's base64"));
    qsizetype padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    QByteArray body = text.left(text.size() - padding);
    for (const char c : body) {
        if (!isBase64Character(c))
            throw FormatError(QStringLiteral("Invalid character in the token payload's base64"));
    }
    const qsizetype remainder = body.size() % 4;
    if (remainder == 1)
        throw FormatError(QStringLiteral("Invalid length of the token payload's base64"));
    const qsizetype needed = remainder == 0 ? 0 : 4 - remainder;
    if (padding != 0 && padding != needed)
        throw FormatError(QStringLiteral("Invalid padding of the token payload's base64"));
    body.replace('+', '-').replace('/', '_');
    body.append(QByteArray(needed, '='));
    const auto decoded =
        QByteArray::fromBase64Encoding(body, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw FormatError(QStringLiteral("Invalid base64 in the token payload"));
    return *decoded;
}

void requireStrictUtf8(const QByteArray &bytes)
{
    if (!QUtf8StringView(bytes).isValidUtf8())
        throw FormatError(QStringLiteral("Invalid UTF-8 in the token payload"));
}

const nlohmann::json &claim(const nlohmann::json &parent, const char *key, const char *parentName)
{
    if (!parent.is_object())
        throw FormatError(QStringLiteral("The token's %1 is not a JSON object").arg(QString::fromLatin1(parentName)));
    const auto it = parent.find(key);
    if (it == parent.end() || it->is_null())
        throw FormatError(QStringLiteral("Invalid token"));
    return *it;
}

} // namespace

QString userCodeOf(const QString &token)
{
    const QStringList segments = token.split(u'.', Qt::KeepEmptyParts);
    if (segments.size() != 3)
        throw FormatError(QStringLiteral("Invalid token"));
    const QByteArray bytes = decodeSegment(segments[1]);
    requireStrictUtf8(bytes);

    nlohmann::json payload;
    try {
        payload = parseBoundedJson<nlohmann::json>(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::parse_error &error) {
        // The parser's own message quotes the payload; say only where it failed.
        throw FormatError(QStringLiteral("Invalid JSON in the token payload at byte %1").arg(error.byte));
    } catch (const JsonTooDeep &) {
        throw FormatError(
            QStringLiteral("Invalid JSON in the token payload: nested more than %1 levels deep").arg(kMaxJsonDepth));
    } catch (const nlohmann::json::exception &) {
        // A number beyond a double's range, refused by the parser with a message quoting it.
        throw FormatError(QStringLiteral("Invalid JSON in the token payload: a number out of range"));
    }
    const nlohmann::json &code = claim(claim(claim(payload, "data", "payload"), "user", "data"), "code", "user");
    if (!code.is_string())
        return QString::fromStdString(code.dump());
    // An empty code names nobody: two such tokens would pass for the same user.
    if (code.get_ref<const std::string &>().empty())
        throw FormatError(QStringLiteral("Invalid token"));
    QString text = QString::fromStdString(code.get<std::string>());
    // The code goes into request headers and onto screens: a line break would start a header (or
    // a whole request) of the sender's choosing, an escape would drive the terminal.
    const bool controlled = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
               || c.category() == QChar::Separator_Paragraph;
    });
    if (controlled)
        throw FormatError(QStringLiteral("Invalid token"));
    return text;
}

} // namespace kovalin
