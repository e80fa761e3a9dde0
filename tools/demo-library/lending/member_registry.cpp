/*
 * Keeps the demo users' loans in a map from user code to a list of loans. The constructor fills
 * the map and nothing later adds or removes a user, so having an entry is what makes a code valid.
 * The other methods look the code up under one mutex and treat an unknown code as having no loans.
 */
#include "lending/member_registry.h"

#include <algorithm>

namespace kovalin::demo {

MemberRegistry::MemberRegistry(int userCount, const std::vector<std::string> &initialLoans, const QDateTime &now)
{
    for (int i = 0; i < userCount; ++i) {
        // Indexing creates the entry even when there are no initial loans; 2 users give codes 1001
        // and 1002.
        auto &loans = m_loans[firstUserCode + i];
        for (const std::string &code : initialLoans)
            loans.push_back(Loan{code, now});
    }
}

std::optional<std::string> MemberRegistry::nameOf(int userCode) const
{
    std::lock_guard lock(m_mutex);
    if (!m_loans.contains(userCode))
        return std::nullopt;
    // Numbered from 1, so code 1002 is "Demo User 2".
    return "Demo User " + std::to_string(userCode - firstUserCode + 1);
}

std::vector<Loan> MemberRegistry::loansOf(int userCode) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_loans.find(userCode);
    // Returns a copy, so the caller can read it after the lock is gone.
    return found == m_loans.end() ? std::vector<Loan>() : found->second;
}

bool MemberRegistry::hasBorrowed(int userCode, const std::string &contentCode) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_loans.find(userCode);
    return found != m_loans.end() && std::any_of(found->second.begin(), found->second.end(), [&](const Loan &loan) {
               return loan.contentCode == contentCode;
           });
}

void MemberRegistry::borrow(int userCode, const std::string &contentCode, const QDateTime &now)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_loans.find(userCode);
    if (found == m_loans.end())
        return;
    auto &loans = found->second;
    if (std::none_of(loans.begin(), loans.end(), [&](const Loan &loan) { return loan.contentCode == contentCode; }))
        loans.push_back(Loan{contentCode, now});
}

void MemberRegistry::giveBack(int userCode, const std::string &contentCode)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_loans.find(userCode);
    if (found != m_loans.end())
        std::erase_if(found->second, [&](const Loan &loan) { return loan.contentCode == contentCode; });
}

} // namespace kovalin::demo
