#pragma once

#include <QString>

// Debug log lines that the library's support staff and their tools search for as they stand:
// each is kept byte for byte, its spelling ("borrw") and its odd wording included. Never
// "correct" one; write a new line of your own instead. The HTTP log's block (HttpLog) is fixed in
// the same way, line by line.
namespace kovalin::fixedlog {

// The book synchronisation.
inline const QString kGetBorrowList = QStringLiteral("DEBUG__get borrw response");
inline const QString kRunFailed = QStringLiteral("DEBUG__Error in download manager: ");
inline const QString kCoverExists = QStringLiteral("cover exist: ");
inline const QString kBookDownloaded = QStringLiteral("book downloaded: ");
inline const QString kBookFailed = QStringLiteral("DEBUG__Error downloading book %1: %2");
inline const QString kRemovalFailed = QStringLiteral("DEBUG__Error removing book %1: %2");
inline const QString kCoverFailed = QStringLiteral("DEBUG__Error downloading cover %1: %2");

// The navigation hooks.
inline const QString kHandleUrl = QStringLiteral("handle url: ");
inline const QString kPathIsBookshelf = QStringLiteral("uri.path.endsWith('/bookshelf') ");
inline const QString kDownloadedBooksParameter = QStringLiteral("uri.queryParameters['downloaded_books'] ");
inline const QString kNotBookshelf = QStringLiteral("handle url: not bookshelf or already have downloaded_books");
inline const QString kNoDownloadedBooks = QStringLiteral("handle url: downloaded books empty");
inline const QString kRedirectingToBookshelf = QStringLiteral("Redirecting to bookshelf with downloaded books: ");
inline const QString kTokenNotStored = QStringLiteral("Error storing token: ");
inline const QString kBorrowStartsSync = QStringLiteral("Starting initial download due to is_borrow parameter");

// Links.
inline const QString kTokensNotDecoded = QStringLiteral("Error decoding tokens: ");
inline const QString kLinkNotParsed = QStringLiteral("Error parsing deep link: ");

// The URL scheme's registration (the Linux line is this program's own, worded alike).
inline const QString kWindowsSchemeNotRegistered = QStringLiteral("Failed to register Windows protocol handler: ");

} // namespace kovalin::fixedlog
