/*
 * Makes up the catalogue from fixed word lists. Each book is computed from its number alone, with
 * no randomness, so codes, titles and ISBNs repeat exactly from run to run. The constructor adds
 * the ordinary books first and the large ones after them, and the lookup and the starting loans
 * read that one list. File paths are left unset here.
 */
#include "catalogue/catalogue.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace kovalin::demo {

namespace {

struct Subject {
    const char *categoryCode;
    const char *category;
    const char *subCategoryCode;
    const char *subCategory;
};

constexpr std::array titles = {
    "Lanterns over the Delta",    "A Grammar of Small Rivers",   "Orbit of the Quiet Moon",
    "Fractions for the Curious",  "The Cartographer's Daughter", "Harvest Arithmetic",
    "Letters from the Salt Road", "Tides and Their Arithmetic",  "Songs of the Terrace Farms",
    "The Clockmaker's Ledger",    "Everyday Chemistry at Home",  "Wind over Kembang Hill",
};
constexpr std::array authors = {"Ardan Solvira",  "Mira Kentaline", "Jonas Harrowmere",
                                "Tika Wulanbara", "Bima Ostrander", "Lina Marqueta"};
constexpr std::array publishers = {"Penerbit Demo Kertas", "Harbourlight Demo Books", "Kovalin Demo Press"};
constexpr std::array subjects = {
    Subject{"CT01", "Sains", "SC01", "Fisika"},           Subject{"CT02", "Sastra", "SC05", "Novel"},
    Subject{"CT03", "Matematika", "SC09", "Aljabar"},     Subject{"CT04", "Sejarah", "SC12", "Sejarah Dunia"},
    Subject{"CT05", "Pertanian", "SC15", "Hortikultura"}, Subject{"CT06", "Geografi", "SC18", "Kartografi"},
};

// `digits` is a minimum width: code("AU", 3, 4) gives "AU0003", while a number with more digits is
// written in full.
std::string code(const char *prefix, int number, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%0*d", prefix, digits, number);
    return text;
}

// Thirteen digits ending in a valid ISBN-13 check digit.
std::string isbn13(const char *prefix, int number)
{
    std::string digits = code(prefix, number, int(12 - std::char_traits<char>::length(prefix)));
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i)
        sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
    // Number 1 with prefix 9780009 gives 978000900001, whose weighted sum is 50. 10 - 0 would be
    // 10, so the outer remainder turns it into the check digit 0. Number 2 sums to 53 and gets 7.
    digits += char('0' + (10 - sum % 10) % 10);
    return digits;
}

Book makeBook(int number)
{
    // Numbers start at 1 and list positions at 0. Each list wraps at its own length, so authors
    // and publishers repeat sooner than titles.
    const std::size_t i = std::size_t(number - 1);
    const Subject &subject = subjects[i % subjects.size()];
    Book book;
    book.contentCode = code("BK-", number, 4);
    book.title = titles[i % titles.size()];
    // Book 13 is the first to reuse a title and becomes "Lanterns over the Delta 2".
    if (i >= titles.size())
        book.title += " " + std::to_string(i / titles.size() + 1);
    book.author = authors[i % authors.size()];
    book.authorCode = code("AU", int(i % authors.size()) + 1, 4);
    book.publisher = publishers[i % publishers.size()];
    book.publisherCode = code("PB", int(i % publishers.size()) + 1, 3);
    book.year = 2015 + int(i % 10);
    book.isbn = isbn13("9780009", number);
    // Even-numbered books have no e-ISBN, so code that reads it has to handle both cases.
    if (number % 2 == 1)
        book.eisbn = isbn13("9780008", number);
    book.typeCode = "TY01";
    book.type = "Buku";
    book.subTypeCode = "ST01";
    book.subType = "E-Book";
    book.categoryCode = subject.categoryCode;
    book.category = subject.category;
    book.subCategoryCode = subject.subCategoryCode;
    book.subCategory = subject.subCategory;
    book.synopsis = "A demo title about " + std::string(subject.subCategory) + " by " + book.author
                    + ", generated for trying out Kovalin Edu. It has no real content beyond a few readable pages.";
    book.pages = 3 + int(i % 3);
    return book;
}

} // namespace

Catalogue::Catalogue(int bookCount, std::uint64_t largeBookSize, int largeBookCount)
{
    for (int number = 1; number <= bookCount; ++number)
        m_books.push_back(makeBook(number));
    if (largeBookSize == 0)
        return;
    // A count of 0 still makes one book, which keeps the plain code. Numbering continues after the
    // ordinary books, so with 6 of those the first large one is built as number 7 and its ISBN
    // does not repeat an earlier one.
    for (int i = 1; i <= std::max(largeBookCount, 1); ++i) {
        Book large = makeBook(bookCount + i);
        large.contentCode = largeBookCode;
        large.title = "A Very Large Demo Book";
        if (largeBookCount > 0) {
            large.contentCode += code("-", i, 2);
            large.title += ' ';
            large.title += std::to_string(i);
        }
        large.synopsis = "One page of text followed by random data, for measuring downloads and storage.";
        large.pages = 1;
        large.syntheticSize = largeBookSize;
        m_books.push_back(std::move(large));
    }
}

const Book *Catalogue::find(const std::string &contentCode) const
{
    const auto found =
        std::find_if(m_books.begin(), m_books.end(), [&](const Book &book) { return book.contentCode == contentCode; });
    // The pointer leads into the vector, so adding or removing books through books() can leave it
    // dangling.
    return found == m_books.end() ? nullptr : &*found;
}

std::vector<std::string> Catalogue::initialLoans() const
{
    std::vector<std::string> codes;
    for (const Book &book : m_books) {
        // Large books are included whatever the count; ordinary ones only until three codes are
        // collected. Six ordinary and two large books give five loans.
        if (book.syntheticSize > 0 || codes.size() < 3)
            codes.push_back(book.contentCode);
    }
    return codes;
}

} // namespace kovalin::demo
