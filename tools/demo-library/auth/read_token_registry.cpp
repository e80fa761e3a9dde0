/*
 * Keeps the granted read tokens in memory, in one map guarded by one mutex. Issuing clears out
 * expired grants, while looking a token up leaves the map as it is and therefore checks the expiry
 * itself.
 */
#include "auth/read_token_registry.h"

#include "auth/secure_random.h"

namespace kovalin::demo {

std::string ReadTokenRegistry::issue(int userCode, const std::string &contentCode, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_grants, [now](const auto &entry) { return entry.second.expires <= now; });
    for (const auto &[token, grant] : m_grants) {
        // With a lifetime of 10 minutes, a grant with 6 minutes left is reused, and one with
        // exactly 5 left is replaced by a new token.
        if (grant.userCode == userCode && grant.contentCode == contentCode && grant.expires - now > lifetime / 2)
            return token;
    }
    std::string token = secureRandomHex(32);
    m_grants.emplace(token, Grant{userCode, contentCode, now + lifetime});
    return token;
}

std::optional<std::string> ReadTokenRegistry::contentFor(const std::string &token, int userCode,
                                                         Clock::time_point now) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_grants.find(token);
    if (found == m_grants.end() || found->second.userCode != userCode || found->second.expires <= now)
        return std::nullopt;
    return found->second.contentCode;
}

} // namespace kovalin::demo
