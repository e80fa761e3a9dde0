#pragma once

#include <QDateTime>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kovalin::demo {

struct Loan {
    std::string contentCode;
    QDateTime loanedAt;
};

// The demo users (codes 1001, 1002, ...) and what each has borrowed, kept in memory only.
// Safe to use from several threads.
class MemberRegistry {
public:
    static constexpr int firstUserCode = 1001;

    MemberRegistry(int userCount, const std::vector<std::string> &initialLoans, const QDateTime &now);

    // Nullopt for a code that is not a demo user.
    std::optional<std::string> nameOf(int userCode) const;
    // In the order they were borrowed.
    std::vector<Loan> loansOf(int userCode) const;
    bool hasBorrowed(int userCode, const std::string &contentCode) const;
    // Borrowing a book twice keeps the first loan; returning one not borrowed does nothing.
    void borrow(int userCode, const std::string &contentCode, const QDateTime &now);
    void giveBack(int userCode, const std::string &contentCode);

private:
    mutable std::mutex m_mutex;
    std::map<int, std::vector<Loan>> m_loans;
};

} // namespace kovalin::demo
