/*
 * Builds and checks signed tokens of the form header.payload.signature, each part base64url text
 * without padding. Issuing joins two encoded JSON texts and signs the result; checking recomputes
 * the signature over the received text and reads the claims only once it matches. Both directions
 * share the signing method and the secret, so a token is accepted only by a signer that holds the
 * same secret. The caller passes the current time in, which makes expiry independent of the system
 * clock.
 */
#include "auth/jwt_signer.h"

#include <QByteArray>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace kovalin::demo {

std::string base64UrlEncode(std::string_view bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()))
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::optional<std::string> base64UrlDecode(std::string_view text)
{
    // Qt's decoder accepts padding at the end, but tokens here are written without it, so any '='
    // is refused first.
    if (text.find('=') != std::string_view::npos)
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                       QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded.toStdString();
}

JwtSigner::JwtSigner(std::string secret) : m_secret(std::move(secret))
{
    // HMAC works with an empty key too, and anyone could then compute matching signatures, so
    // construction fails instead.
    if (m_secret.empty())
        throw std::invalid_argument("a JWT secret cannot be empty");
}

std::string JwtSigner::sign(std::string_view signingInput) const
{
    // The buffer fits OpenSSL's largest digest; SHA-256 fills 32 bytes of it, and `length` cuts
    // the rest off before encoding, which gives 43 characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), m_secret.data(), int(m_secret.size()),
              reinterpret_cast<const unsigned char *>(signingInput.data()), signingInput.size(), digest, &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    return base64UrlEncode(std::string_view(reinterpret_cast<const char *>(digest), length));
}

std::string JwtSigner::issue(int userCode, const std::string &userName, Clock::time_point now) const
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const nlohmann::ordered_json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    const nlohmann::ordered_json payload = {
        {"iss", issuer},
        {"iat", seconds},
        {"exp", seconds + std::chrono::duration_cast<std::chrono::seconds>(lifetime).count()},
        {"data", {{"user", {{"code", userCode}, {"name", userName}}}}},
    };
    // The signature covers the encoded text, not the JSON, so the receiver need not reproduce key
    // order or spacing to check it.
    const std::string signingInput = base64UrlEncode(header.dump()) + '.' + base64UrlEncode(payload.dump());
    return signingInput + '.' + sign(signingInput);
}

std::optional<int> JwtSigner::verify(std::string_view token, Clock::time_point now) const
{
    const std::size_t firstDot = token.find('.');
    // A missing first dot is passed on as npos, because npos + 1 would wrap to 0 and restart the
    // search at the beginning.
    const std::size_t secondDot = firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view signingInput = token.substr(0, secondDot);
    const std::string expected = sign(signingInput);
    const std::string_view given = token.substr(secondDot + 1);
    // The sizes are compared first because CRYPTO_memcmp reads the full expected length from both
    // sides. Its running time does not depend on where the first difference is, so timing does not
    // tell how much of a guess was right.
    if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0)
        return std::nullopt;

    const auto header = base64UrlDecode(token.substr(0, firstDot));
    const auto payload = base64UrlDecode(token.substr(firstDot + 1, secondDot - firstDot - 1));
    if (!header || !payload)
        return std::nullopt;
    // A correctly signed token can still carry odd claims; they end as a refusal, not an exception.
    try {
        // at() throws on a missing key or a value that is not an object, and the catch below turns
        // that into a refusal.
        const auto headerJson = nlohmann::json::parse(*header);
        const auto claims = nlohmann::json::parse(*payload);
        if (headerJson.at("alg") != "HS256" || claims.at("iss") != issuer)
            return std::nullopt;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        const auto &exp = claims.at("exp");
        const auto &code = claims.at("data").at("user").at("code");
        // A token whose `exp` equals the current second is already expired. Fractional or textual
        // values for `exp` and `code` are refused rather than converted.
        if (!exp.is_number_integer() || exp.get<std::int64_t>() <= seconds || !code.is_number_integer())
            return std::nullopt;
        return code.get<int>();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

} // namespace kovalin::demo
