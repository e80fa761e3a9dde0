#pragma once

#include <QString>

#include <optional>

namespace kovalin {

// What the client reads from the library's auth token. The token's signature and expiry are
// the library service's business and are never checked here.

// The user code in the token's payload ("data" → "user" → "code"). Throws FormatError
// "Invalid token" when the token has not exactly three segments or the claim is missing, null,
// the empty text or a text with a control character or line separator, and the failing
// decoder's own FormatError otherwise (JSON nested more than kMaxJsonDepth levels included). No error message
// quotes the token or any part of it.
QString userCodeOf(const QString &token);

// A user is signed in when a token is stored and it is not the empty text.
inline bool isSignedIn(const std::optional<QString> &storedToken)
{
    return storedToken && !storedToken->isEmpty();
}

} // namespace kovalin
