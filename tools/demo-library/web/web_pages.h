#pragma once

#include "catalogue/book.h"

#include <optional>
#include <string>
#include <vector>

namespace kovalin::demo {

// The pages of the library's web application, as complete HTML documents. Every value that
// reaches a page is escaped here, so callers pass plain text.

namespace webpath {
inline constexpr const char *start = "/webapp/public/";
inline constexpr const char *login = "/webapp/public/login";
inline constexpr const char *logout = "/webapp/public/logout";
inline constexpr const char *catalogue = "/webapp/public/catalogue";
inline constexpr const char *bookshelf = "/webapp/public/bookshelf";
inline constexpr const char *borrow = "/webapp/public/borrow";
inline constexpr const char *giveBack = "/webapp/public/return";

std::string reader(const std::string &contentCode);
std::string content(const std::string &contentCode);
std::string cover(const std::string &contentCode);
} // namespace webpath

struct WebUser {
    int code = 0;
    std::string name;
};

struct CatalogueEntry {
    const Book *book = nullptr;
    bool borrowed = false; // by the signed-in user
};

struct ShelfEntry {
    const Book *book = nullptr;
    std::string dueDate; // worded for people, "15 Desember 2026"
};

enum class ReaderAccess { Granted, NotSignedIn, NotBorrowed };

// `users`: the demo users a sign-in form offers.
std::string startPage(const std::vector<WebUser> &users, const std::optional<WebUser> &user);
// `refusedUser`: the form came back with a user code that is not a demo user.
std::string loginPage(const std::vector<WebUser> &users, const std::optional<WebUser> &user, bool refusedUser);
// `justBorrowed`: the book the previous form borrowed, or null.
std::string cataloguePage(const std::optional<WebUser> &user, const std::vector<CatalogueEntry> &books,
                          const Book *justBorrowed);
// `downloaded`: the codes the client holds offline, when it said which.
std::string bookshelfPage(const std::optional<WebUser> &user, const std::vector<ShelfEntry> &loans,
                          const std::optional<std::vector<std::string>> &downloaded);
std::string readerPage(const std::optional<WebUser> &user, const Book &book, ReaderAccess access);
std::string contentRefusedPage(const std::optional<WebUser> &user);
std::string signInLinkInvalidPage();
std::string loggedOutPage();
std::string notFoundPage(const std::optional<WebUser> &user, const std::string &path);

} // namespace kovalin::demo
