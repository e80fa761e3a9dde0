#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kovalin::demo {

// Short-lived tokens that let one user fetch one book's content. Safe to use from several threads.
class ReadTokenRegistry {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::minutes lifetime{10};

    // A token for the user and book. Asking again while the last one still has more than half its
    // life left gives that one back, so a GET that arrives twice changes nothing.
    std::string issue(int userCode, const std::string &contentCode, Clock::time_point now);
    // The book a token lets this user read; nullopt when unknown, expired or another user's.
    std::optional<std::string> contentFor(const std::string &token, int userCode, Clock::time_point now) const;

private:
    struct Grant {
        int userCode = 0;
        std::string contentCode;
        Clock::time_point expires;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Grant> m_grants;
};

} // namespace kovalin::demo
