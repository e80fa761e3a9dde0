#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kovalin {

// The largest cover image taken from a book's cover address (a real one has a few hundred
// kilobytes): the download stops there, and the shelf decodes no larger file.
inline constexpr qint64 kMaxCoverBytes = qint64(8) << 20;

using Json = nlohmann::ordered_json;

// One borrowed book, as the borrow list sends it and as the downloaded-book record keeps it.
// The fields follow the order of the JSON keys, which the stored form keeps.
struct BorrowItem {
    QString contentCode;
    QString loanDate;
    QString returningDate;
    QString loanDateFormatted;
    QString returningDateFormatted;
    QString cover;
    QString title;
    QString synopsis;
    qint64 year = 0;
    QString isbn;
    std::optional<QString> eisbn;
    QString typeCode;
    QString subTypeCode;
    QString categoryCode;
    QString subCategoryCode;
    QString authorCode;
    QString publisherCode;
    QString author;
    QString publisher;
    QString type;
    QString subType;
    QString category;
    QString subCategory;

    bool operator==(const BorrowItem &) const = default;

    // Throws FormatError naming the offending key (prefixed by `where`, e.g. "borrow_list[2]").
    static BorrowItem fromJson(const Json &object, const std::string &where = {});
    // Exactly the 23 keys, in order; an absent eisbn is written as null.
    Json toJson() const;
};

struct BorrowData {
    QList<BorrowItem> borrowList;
    bool operator==(const BorrowData &) const = default;
    static BorrowData fromJson(const Json &object, const std::string &where = {});
};

// The borrow list's envelope: "code" and "message" are checked but not kept.
struct BorrowResponse {
    BorrowData data;
    bool operator==(const BorrowResponse &) const = default;
    static BorrowResponse fromJson(const Json &object);
};

// The downloaded-book record: a compact JSON array of stored items.
std::string encodeBorrowItems(const QList<BorrowItem> &items);

// Reads a JSON text (an answer body, a stored record). Throws FormatError "<what> is not valid
// JSON (...)" naming at most the byte where reading failed, never quoting the text.
Json parseJsonText(std::string_view text, const QString &what);

} // namespace kovalin
