#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovalin::demo {

// Issues and checks the service's auth tokens: JWTs signed with HS256 under one secret.
class JwtSigner {
public:
    using Clock = std::chrono::system_clock;
    static constexpr const char *issuer = "kovalin-demo-library";
    static constexpr std::chrono::hours lifetime{24 * 7};

    explicit JwtSigner(std::string secret);

    std::string issue(int userCode, const std::string &userName, Clock::time_point now) const;
    // The user code of a token that is well formed, signed with this secret, from this issuer
    // and not expired at `now`; nullopt for anything else.
    std::optional<int> verify(std::string_view token, Clock::time_point now) const;

    // The HS256 signature of a token's "header.payload" part, base64url without padding.
    std::string sign(std::string_view signingInput) const;

private:
    std::string m_secret;
};

std::string base64UrlEncode(std::string_view bytes);
// Nullopt for text outside the base64url alphabet.
std::optional<std::string> base64UrlDecode(std::string_view text);

} // namespace kovalin::demo
