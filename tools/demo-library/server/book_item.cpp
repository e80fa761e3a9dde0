/*
 * Turns a book and an optional loan into the JSON object the API lists. The loan supplies the
 * dates, the book the descriptive fields, and the origin the start of the cover address. Nothing
 * is stored between calls.
 */
#include "server/book_item.h"

#include <QLocale>

namespace kovalin::demo {

namespace {

// Added to the loan's start: a book borrowed on 8 December 2026 is due on 15 December 2026.
constexpr int loanDays = 7;

std::string dateTime(const QDateTime &moment)
{
    return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

// The service words its dates in Indonesian ("15 Desember 2026").
std::string longDate(const QDateTime &moment)
{
    return QLocale(QLocale::Indonesian, QLocale::Indonesia)
        .toString(moment.date(), QStringLiteral("d MMMM yyyy"))
        .toStdString();
}

} // namespace

nlohmann::ordered_json bookItem(const Book &book, const std::string &origin, const Loan *loan)
{
    // The due moment keeps the loan's time of day. Without a loan this is an invalid QDateTime,
    // which the tests below keep from being formatted.
    const QDateTime returning = loan ? loan->loanedAt.addDays(loanDays) : QDateTime();
    // An ordered_json keeps insertion order, so moving an assignment below changes the order of
    // keys in the answer.
    nlohmann::ordered_json item;
    item["content_code"] = book.contentCode;
    item["loan_date"] = loan ? dateTime(loan->loanedAt) : std::string();
    item["returning_date"] = loan ? dateTime(returning) : std::string();
    item["loan_date_formatted"] = loan ? longDate(loan->loanedAt) : std::string();
    item["returning_date_formatted"] = loan ? longDate(returning) : std::string();
    item["cover"] = origin + "/covers/" + book.contentCode + ".jpg";
    item["title"] = book.title;
    item["synopsis"] = book.synopsis;
    item["year"] = book.year;
    item["isbn"] = book.isbn;
    // A missing value is sent as null and the key stays. Both branches are wrapped because the
    // conditional needs one common type.
    item["eisbn"] = book.eisbn ? nlohmann::ordered_json(*book.eisbn) : nlohmann::ordered_json(nullptr);
    item["type_code"] = book.typeCode;
    item["sub_type_code"] = book.subTypeCode;
    item["category_code"] = book.categoryCode;
    item["sub_category_code"] = book.subCategoryCode;
    item["author_code"] = book.authorCode;
    item["publisher_code"] = book.publisherCode;
    item["author"] = book.author;
    item["publisher"] = book.publisher;
    item["type"] = book.type;
    item["sub_type"] = book.subType;
    item["category"] = book.category;
    item["sub_category"] = book.subCategory;
    return item;
}

} // namespace kovalin::demo
