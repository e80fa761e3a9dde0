/*
 * Turns the library's JSON into typed borrow records and back, keeping text that the JSON parser
 * would refuse. Inbound, parseJsonText() swaps unpaired surrogates for private-use code points;
 * the fromJson() functions then descend from response to data to items, checking kinds and
 * building the path an error names, while text() restores the characters. Outbound, toJson() puts
 * strings back in the travelling form, and encodeBorrowItems() dumps them and writes the escapes.
 * Between those steps a tree holds the travelling form: its strings need fromCarried(), its dump
 * withLoneSurrogatesEscaped().
 */
#include "core/library/borrow_records.h"

#include "core/base/bounded_json.h"
#include "core/base/error.h"

#include <algorithm>

namespace kovalin {

namespace {

// Other writers of the record (and the service) write a lone surrogate as its escape (a
// backslash, "u" and four hex digits from D800 to DFFF), which the JSON parser refuses and
// UTF-8 cannot hold. Between the text and a QString, which holds them as they are, they travel
// as code points of the last private-use block: a lone surrogate s as kLoneBase + (s - 0xD800);
// a real code point r of that block as kEscaped followed by kEscapedBase + (r - kLoneBase), so
// that no real text is ever taken for a surrogate.
constexpr char32_t kLoneBase = 0x10F000;
// This lies in the reserved block itself, so a real U+10FFFF is escaped too and travels as
// U+10FFFF U+10EFFF. In carried text the code point therefore appears only as a marker.
constexpr char32_t kEscaped = 0x10FFFF;
// Real code points of this range need no escape: one is read as a second half only straight after
// kEscaped, and a real kEscaped brings its own partner along.
constexpr char32_t kEscapedBase = 0x10E000;

bool isReserved(char32_t c)
{
    return c >= kLoneBase && c <= 0x10FFFF;
}

// Must not be given a surrogate: the three-byte branch would turn it into invalid UTF-8. Callers
// pass its carried code point instead; the lone D83D becomes U+10F03D, written as F4 8F 80 BD.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Requires isReserved(c), or the partner falls outside its range. U+10F005 goes out as U+10FFFF
// U+10E005, eight bytes in all, the length withLoneSurrogatesEscaped() steps over.
void appendReserved(std::string &out, char32_t c)
{
    appendUtf8(out, kEscaped);
    appendUtf8(out, kEscapedBase + (c - kLoneBase));
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The \\uXXXX escape at `at`, or -1.
int escapedUnit(std::string_view text, std::size_t at)
{
    // The length test comes first because the caller may ask about the very end of the text, as
    // after a high surrogate escape that closes it.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// A four-byte UTF-8 sequence of the reserved block at `at`, or 0.
char32_t reservedAt(std::string_view text, std::size_t at)
{
    // The whole block shares the lead bytes F4 8F; only the last two bytes vary, carrying six bits
    // each. 0 can mean "none" because it is no code point of the block.
    if (at + 4 > text.size() || uchar(text[at]) != 0xF4 || uchar(text[at + 1]) != 0x8F
        || (uchar(text[at + 2]) & 0xC0) != 0x80 || (uchar(text[at + 3]) & 0xC0) != 0x80)
        return 0;
    return (char32_t(0x10F) << 12) | (char32_t(uchar(text[at + 2]) & 0x3F) << 6) | (uchar(text[at + 3]) & 0x3F);
}

// The text with every lone surrogate escape and every real code point of the reserved block
// in their travelling form; anything else is copied as it is, and a text with neither is not
// copied at all.
std::optional<std::string> withLoneSurrogatesCarried(std::string_view text)
{
    // Stays empty until the first replacement. `copied` is the end of the source already dealt
    // with: take() brings over the untouched stretch before `at`, and its caller must then move
    // `copied` past what was replaced, or the original would be appended as well.
    std::optional<std::string> out;
    std::size_t copied = 0;
    const auto take = [&](std::size_t at) -> std::string & {
        if (!out)
            out.emplace();
        out->append(text.substr(copied, at - copied));
        return *out;
    };
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\') {
            const int unit = escapedUnit(text, i);
            // -1 is below 0xD800, so ordinary and malformed escapes both land here and are left to
            // the parser. A trailing backslash takes i past the end, which the loop condition
            // allows for.
            if (unit < 0xD800 || unit > 0xDFFF) {
                i += 2; // any escape, the escaped backslash included, is passed over whole
                continue;
            }
            // Only a high surrogate can open a pair; a low one met here is alone. Of two highs in
            // a row, the first is carried and the second is examined on the next round, where it
            // may still find its low half.
            const int low = unit <= 0xDBFF ? escapedUnit(text, i + 6) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // DBFC and DC05 give 0x10000 + (0x3FC << 10) + 5 = 0x10F005, a real character of
                // the reserved block. Left as it is, the parser would join the halves and
                // fromCarried() would read the result as the lone surrogate D805.
                const char32_t pair = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
                if (isReserved(pair)) {
                    appendReserved(take(i), pair);
                    copied = i += 12;
                } else {
                    i += 12;
                }
                continue;
            }
            appendUtf8(take(i), kLoneBase + (char32_t(unit) - 0xD800));
            copied = i += 6;
            continue;
        }
        if (const char32_t reserved = reservedAt(text, i)) {
            appendReserved(take(i), reserved);
            copied = i += 4;
            continue;
        }
        ++i;
    }
    if (out)
        out->append(text.substr(copied));
    return out;
}

// A parsed string as Qt holds it: carried surrogates alone again, reserved code points as they were.
QString fromCarried(const std::string &value)
{
    QString text = QString::fromStdString(value);
    // Every carried code point lies in the last plane, whose high surrogates are DBC0-DBFF.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0xDBC0; }))
        return text;
    // Other surrogate pairs and characters from U+E000 up also get this far; that costs only time,
    // as the loop copies them unchanged.
    const QList<uint> points = text.toUcs4();
    QString restored;
    restored.reserve(text.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (c >= kLoneBase && c < kLoneBase + 0x800) {
            restored.append(QChar(char16_t(0xD800 + (c - kLoneBase))));
        } else if (c == kEscaped && i + 1 < points.size() && points[i + 1] >= kEscapedBase
                   && points[i + 1] < kEscapedBase + 0x1000) {
            // The increment consumes the partner, so that two carried code points give one
            // character: U+10FFFF U+10E005 becomes 0x10F000 + 5.
            const char32_t real = kLoneBase + (points[++i] - kEscapedBase);
            restored.append(QChar::highSurrogate(real));
            restored.append(QChar::lowSurrogate(real));
        } else {
            const char32_t point = c;
            restored.append(QString::fromUcs4(&point, 1));
        }
    }
    return restored;
}

// A QString in the carried form, as UTF-8.
std::string toCarried(const QString &text)
{
    std::string out;
    out.reserve(std::size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Pairs have to be tested before isSurrogate(), which is true of either half and would
        // carry both as lone ones.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t point = QChar::surrogateToUcs4(c, text[++i]);
            if (isReserved(point))
                appendReserved(out, point);
            else
                appendUtf8(out, point);
        } else if (c.isSurrogate()) {
            appendUtf8(out, kLoneBase + (c.unicode() - 0xD800));
        } else {
            appendUtf8(out, c.unicode());
        }
    }
    return out;
}

// Written JSON in the other writers' form: a carried surrogate as its escape, a reserved code
// point as itself.
std::string withLoneSurrogatesEscaped(std::string text)
{
    // dump() leaves non-ASCII characters as they are, so the carried bytes can be found in the
    // finished text. The escapes have to be added this late: inside a string, dump() would double
    // their backslash.
    if (text.find("\xF4\x8F") == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = reservedAt(text, i);
        if (c && c < kLoneBase + 0x800) {
            static constexpr char kHex[] = "0123456789abcdef";
            // U+10F03D gives back D83D, written as four hex digits from the highest down.
            const unsigned unit = 0xD800 + unsigned(c - kLoneBase);
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHex[(unit >> shift) & 0xF];
            i += 4;
        } else if (c == kEscaped && i + 8 <= text.size() && uchar(text[i + 4]) == 0xF4 && uchar(text[i + 5]) == 0x8E) {
            const char32_t real =
                kLoneBase + (((char32_t(uchar(text[i + 6])) & 0x3F) << 6) | (uchar(text[i + 7]) & 0x3F));
            appendUtf8(out, real);
            i += 8;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// An empty `where` is the top level and adds no dot; nested calls build paths such as
// data.borrow_list[2].year.
std::string join(const std::string &where, const char *key)
{
    return where.empty() ? std::string(key) : where + '.' + key;
}

// Gives the kind alone, so that wrongKind() can describe a value without quoting it.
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
    // Static, so that a reference can be returned for an absent key. A found element is returned
    // by reference too and lives only as long as the object.
    static const Json null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

bool isInteger(const Json &value)
{
    // The parser keeps non-negative integers as unsigned, so 9223372036854775808 passes
    // is_number_integer() but does not fit a qint64. 2024.0 is a float and is refused.
    return value.is_number_integer()
           && (!value.is_number_unsigned()
               || value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()));
}

QString text(const Json &object, const char *key, const std::string &where)
{
    const Json &value = member(object, key);
    // Null and a missing key become an empty string, which toJson() writes as "". Where null must
    // stay distinct from "", as for eisbn, optionalText() is used.
    if (value.is_null())
        return {};
    if (!value.is_string())
        wrongKind(join(where, key), "a string or null", value);
    return fromCarried(value.get<std::string>());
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
    // Unknown keys are ignored and missing ones are no error; only a value of the wrong kind fails
    // the item.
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
    // dump() throws on invalid UTF-8, hence the carried form. The ordered Json type writes keys as
    // inserted, so moving an assignment below changes the stored text.
    const auto s = [](const QString &value) { return toCarried(value); };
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
    // Unlike a text field, a missing or null list is refused, while [] gives an empty list. One
    // bad item throws, so a partial list is never returned.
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
    // A missing key reads as null and fails here. Only the kind is tested, not which code it is.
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
        if (const std::optional<std::string> carried = withLoneSurrogatesCarried(text))
            return parseBoundedJson<Json>(carried->begin(), carried->end());
        return parseBoundedJson<Json>(text.begin(), text.end());
    } catch (const Json::parse_error &error) {
        // parse_error derives from Json::exception, so its handler must stay ahead of that one or
        // the byte position would be lost.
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
    // Starting from an explicit array makes an empty list "[]"; a default Json would be written as
    // null.
    Json array = Json::array();
    for (const BorrowItem &item : items)
        array.push_back(item.toJson());
    return withLoneSurrogatesEscaped(array.dump());
}

} // namespace kovalin
