#pragma once

#include "catalogue/book.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kovalin::demo {

// The books the demo service lends: invented, but the same for the same options on every run.
class Catalogue {
public:
    // largeBookCount: 0 gives the one book largeBookCode; N gives largeBookCode-01 to -N.
    Catalogue(int bookCount, std::uint64_t largeBookSize, int largeBookCount = 0);

    static constexpr const char *largeBookCode = "BK-LARGE";

    std::vector<Book> &books() { return m_books; }
    const std::vector<Book> &books() const { return m_books; }
    // Null for a code that is not in the catalogue.
    const Book *find(const std::string &contentCode) const;
    // What every user has borrowed when the service starts.
    std::vector<std::string> initialLoans() const;

private:
    std::vector<Book> m_books;
};

} // namespace kovalin::demo
