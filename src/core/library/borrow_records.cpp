#include "core/library/borrow_records.h"

#include "core/base/bounded_json.h"
#include "core/base/error.h"

namespace kovalin {

namespace {

std::string join(const std::string &where, const char *key)
{
    return where.empty() ? std::string(key) : where + '.' + key;
}

const char *kindName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number with a fraction or exponent";
    default: return "an unknown value";
    }
}

[[noreturn]] void wrongKind(const std::string &path, const char *expected, const Json &value)
{
    throw FormatError(
        QStringLiteral("%1: expected %2, found %3")
            .arg(QString::fromStdString(path), QString::fromLatin1(expected), QString::fromLatin1(kindName(value))));
}

// A missing key reads as null.
const Json &member(const Json &object, const char *key)
{
    static const Json null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

bool isInteger(const Json &value)
{
    return value.is_number_integer()
           && (!value.is_number_unsigned()
               || value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()));
}

QString text(const Json &object, const char *key, const std::string &where)
{
    const Json &value = member(object, key);
    if (value.is_null())
        return {};
    if (!value.is_string())
        wrongKind(join(where, key), "a string or null", value);
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> optionalText(const Json &object, const char *key, const std::string &where)
{
    if (member(object, key).is_null())
        return std::nullopt;
    return text(object, key, where);
}

qint64 integer(const Json &object, const char *key, const std::string &where)
{
    const Json &value = member(object, key);
    if (value.is_null())
        return 0;
    if (!isInteger(value))
        wrongKind(join(where, key), "an integer or null", value);
    return value.get<qint64>();
}

void requireObject(const Json &value, const std::string &path)
{
    if (!value.is_object())
        wrongKind(path.empty() ? std::string("response") : path, "an object", value);
}

} // namespace

BorrowItem BorrowItem::fromJson(const Json &object, const std::string &where)
{
    requireObject(object, where);
    BorrowItem item;
    // Read in key order so that the first offending key is the one reported.
    item.contentCode = text(object, "content_code", where);
    item.loanDate = text(object, "loan_date", where);
    item.returningDate = text(object, "returning_date", where);
    item.loanDateFormatted = text(object, "loan_date_formatted", where);
    item.returningDateFormatted = text(object, "returning_date_formatted", where);
    item.cover = text(object, "cover", where);
    item.title = text(object, "title", where);
    item.synopsis = text(object, "synopsis", where);
    item.year = integer(object, "year", where);
    item.isbn = text(object, "isbn", where);
    item.eisbn = optionalText(object, "eisbn", where);
    item.typeCode = text(object, "type_code", where);
    item.subTypeCode = text(object, "sub_type_code", where);
    item.categoryCode = text(object, "category_code", where);
    item.subCategoryCode = text(object, "sub_category_code", where);
    item.authorCode = text(object, "author_code", where);
    item.publisherCode = text(object, "publisher_code", where);
    item.author = text(object, "author", where);
    item.publisher = text(object, "publisher", where);
    item.type = text(object, "type", where);
    item.subType = text(object, "sub_type", where);
    item.category = text(object, "category", where);
    item.subCategory = text(object, "sub_category", where);
    return item;
}

Json BorrowItem::toJson() const
{
    const auto s = [](const QString &value) { return value.toStdString(); };
    Json object = Json::object();
    object["content_code"] = s(contentCode);
    object["loan_date"] = s(loanDate);
    object["returning_date"] = s(returningDate);
    object["loan_date_formatted"] = s(loanDateFormatted);
    object["returning_date_formatted"] = s(returningDateFormatted);
    object["cover"] = s(cover);
    object["title"] = s(title);
    object["synopsis"] = s(synopsis);
    object["year"] = year;
    object["isbn"] = s(isbn);
    object["eisbn"] = eisbn ? Json(s(*eisbn)) : Json(nullptr);
    object["type_code"] = s(typeCode);
    object["sub_type_code"] = s(subTypeCode);
    object["category_code"] = s(categoryCode);
    object["sub_category_code"] = s(subCategoryCode);
    object["author_code"] = s(authorCode);
    object["publisher_code"] = s(publisherCode);
    object["author"] = s(author);
    object["publisher"] = s(publisher);
    object["type"] = s(type);
    object["sub_type"] = s(subType);
    object["category"] = s(category);
    object["sub_category"] = s(subCategory);
    return object;
}

BorrowData BorrowData::fromJson(const Json &object, const std::string &where)
{
    requireObject(object, where);
    const std::string listPath = join(where, "borrow_list");
    const Json &list = member(object, "borrow_list");
    if (!list.is_array())
        wrongKind(listPath, "an array", list);
    BorrowData data;
    data.borrowList.reserve(qsizetype(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i)
        data.borrowList.append(BorrowItem::fromJson(list[i], listPath + '[' + std::to_string(i) + ']'));
    return data;
}

BorrowResponse BorrowResponse::fromJson(const Json &object)
{
    requireObject(object, {});
    if (!isInteger(member(object, "code")))
        wrongKind("code", "an integer", member(object, "code"));
    if (!member(object, "message").is_string())
        wrongKind("message", "a string", member(object, "message"));
    const Json &data = member(object, "data");
    if (!data.is_object())
        wrongKind("data", "an object", data);
    return BorrowResponse{BorrowData::fromJson(data, "data")};
}

Json parseJsonText(std::string_view text, const QString &what)
{
    try {
        return parseBoundedJson<Json>(text.begin(), text.end());
    } catch (const Json::parse_error &error) {
        throw FormatError(QStringLiteral("%1 is not valid JSON (at byte %2)").arg(what).arg(error.byte));
    } catch (const JsonTooDeep &) {
        throw FormatError(
            QStringLiteral("%1 is not valid JSON (nested more than %2 levels deep)").arg(what).arg(kMaxJsonDepth));
    } catch (const Json::exception &) {
        // A number beyond a double's range, refused by the parser with a message quoting it.
        throw FormatError(QStringLiteral("%1 is not valid JSON (a number out of range)").arg(what));
    }
}

std::string encodeBorrowItems(const QList<BorrowItem> &items)
{
    Json array = Json::array();
    for (const BorrowItem &item : items)
        array.push_back(item.toJson());
    return array.dump();
}

} // namespace kovalin
