/*
 * Checks the records of borrowed books on their way from the service's JSON to the stored form and
 * back. BorrowResponse::fromJson reads a full answer and stops at the first bad value, naming its
 * path; BorrowItem reads and writes a single book, and encodeBorrowItems writes the list that is
 * stored. parseJsonText stands before them and turns text into Json, with a bound on nesting and
 * errors that do not quote the input. Most tests start from one complete item and change a few of
 * its members.
 */
#include "core/library/borrow_records.h"

#include "core/base/error.h"

#include <gtest/gtest.h>

using namespace kovalin;

namespace {

// The order matters: it is the order in which the stored keys must be written, and an item's
// values are checked in the same order.
const char *const kKeys[] = {"content_code",
                             "loan_date",
                             "returning_date",
                             "loan_date_formatted",
                             "returning_date_formatted",
                             "cover",
                             "title",
                             "synopsis",
                             "year",
                             "isbn",
                             "eisbn",
                             "type_code",
                             "sub_type_code",
                             "category_code",
                             "sub_category_code",
                             "author_code",
                             "publisher_code",
                             "author",
                             "publisher",
                             "type",
                             "sub_type",
                             "category",
                             "sub_category"};

Json fullItem()
{
    Json item = Json::object();
    // Each value contains its own key, so two fields swapped while reading or writing would show
    // up as a difference.
    for (const char *key : kKeys)
        item[key] = std::string("v-") + key;
    // Year is the one number among the members, so its text from the loop has to be replaced.
    item["year"] = 2021;
    return item;
}

Json response(Json list)
{
    return Json{{"code", 200}, {"message", "Success"}, {"data", Json{{"borrow_list", std::move(list)}}}};
}

// The message of the conversion error, or "" when the conversion succeeded.
std::string failure(const Json &body)
{
    // Only FormatError is turned into text. An exception of any other type leaves the helper and
    // fails the test that called it.
    try {
        BorrowResponse::fromJson(body);
        return {};
    } catch (const FormatError &error) {
        return error.message().toStdString();
    }
}

} // namespace

TEST(BorrowRecords, theFirstOffendingValueDecidesAndIsNamed)
{
    Json twoBad = response(Json::array({fullItem(), fullItem(), fullItem()}));
    // Two elements are bad in different members, and the title of the last comes before isbn in
    // key order. The expected path still names element 1, so elements are finished one after
    // another.
    twoBad["data"]["borrow_list"][1]["isbn"] = 978;
    twoBad["data"]["borrow_list"][2]["title"] = true;
    Json itemOrder = response(Json::array({fullItem()}));
    itemOrder["data"]["borrow_list"][0]["sub_category"] = 1;
    itemOrder["data"]["borrow_list"][0]["year"] = "2021"; // year comes before sub_category

    // failsAt is the path in front of the first colon of the message. A code of 200.0 is refused
    // because a number written with a fraction is no integer, even if its value is whole; a code
    // of -7 passes, since reading does not judge what the service reports. "message checked before
    // data" has no data at all, yet the message is what gets named.
    struct Case {
        const char *name;
        Json body;
        const char *failsAt; // "" when accepted
    } cases[] = {
        {"accepted", response(Json::array({fullItem()})), ""},
        {"any code and message", Json{{"code", -7}, {"message", ""}, {"data", {{"borrow_list", Json::array()}}}}, ""},
        {"extra members everywhere",
         [] {
             Json b = response(Json::array({fullItem()}));
             // Unknown members at the top and inside data must be ignored, not refused.
             b["x"] = 1;
             b["data"]["y"] = 2;
             return b;
         }(),
         ""},
        {"code missing", Json{{"message", "m"}, {"data", {{"borrow_list", Json::array()}}}}, "code"},
        {"code a string", Json{{"code", "200"}, {"message", "m"}, {"data", {{"borrow_list", Json::array()}}}}, "code"},
        {"code with fraction", Json{{"code", 200.0}, {"message", "m"}, {"data", {{"borrow_list", Json::array()}}}},
         "code"},
        {"message null", Json{{"code", 200}, {"message", nullptr}, {"data", {{"borrow_list", Json::array()}}}},
         "message"},
        {"message checked before data", Json{{"code", 200}, {"message", 1}}, "message"},
        {"data an array", Json{{"code", 200}, {"message", "m"}, {"data", Json::array()}}, "data"},
        {"borrow_list missing", Json{{"code", 200}, {"message", "m"}, {"data", Json::object()}}, "data.borrow_list"},
        {"element a string", response(Json::array({fullItem(), "BK-1"})), "data.borrow_list[1]"},
        {"element an array", response(Json::array({Json::array()})), "data.borrow_list[0]"},
        {"the earlier element decides", twoBad, "data.borrow_list[1].isbn"},
        {"key order decides within an item", itemOrder, "data.borrow_list[0].year"},
        {"year with fraction",
         [] {
             Json b = response(Json::array({fullItem()}));
             b["data"]["borrow_list"][0]["year"] = 2021.5;
             return b;
         }(),
         "data.borrow_list[0].year"},
        {"year beyond 64 bits",
         [] {
             Json b = response(Json::array({fullItem()}));
             // 2^63 is 9223372036854775808, one more than a signed 64-bit integer holds. It must
             // be refused, not wrapped to a negative year.
             b["data"]["borrow_list"][0]["year"] = std::uint64_t(1) << 63;
             return b;
         }(),
         "data.borrow_list[0].year"},
        {"eisbn a number",
         [] {
             Json b = response(Json::array({fullItem()}));
             // This member may be null or missing, but when it has a value, that value must be a
             // string.
             b["data"]["borrow_list"][0]["eisbn"] = 9;
             return b;
         }(),
         "data.borrow_list[0].eisbn"},
        {"not an object", Json::array(), "response"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = failure(c.body);
        if (*c.failsAt == '\0')
            EXPECT_EQ(message, "");
        else
            EXPECT_EQ(message.substr(0, message.find(':')), c.failsAt) << message;
    }
}

TEST(BorrowRecords, anEmptyItemHasDefaultsAndStillWritesAll23KeysInOrder)
{
    const BorrowItem item = BorrowItem::fromJson(Json::object());
    EXPECT_EQ(item, BorrowItem{});
    EXPECT_EQ(item.year, 0);
    EXPECT_FALSE(item.eisbn);
    const Json stored = item.toJson();
    // ASSERT, because the loop below uses i as an index into kKeys and would run past its end if
    // more keys were written.
    ASSERT_EQ(stored.size(), std::size(kKeys));
    std::size_t i = 0;
    // Comparing by position works only because Json keeps members in the order they were added;
    // the keys are not in alphabetical order.
    for (auto it = stored.begin(); it != stored.end(); ++it, ++i)
        EXPECT_EQ(it.key(), kKeys[i]);
    EXPECT_EQ(stored["year"], 0);
    // Without a value, eisbn is written as null, while the title becomes an empty string.
    EXPECT_TRUE(stored["eisbn"].is_null());
    EXPECT_TRUE(stored["title"].is_string());
}

TEST(BorrowRecords, nullAndMissingReadAlikeAndExtraKeysAreDropped)
{
    Json withNulls = fullItem();
    withNulls["eisbn"] = nullptr;
    withNulls["year"] = nullptr;
    withNulls["title"] = nullptr;
    withNulls["unknown"] = "dropped";
    Json without = fullItem();
    without.erase("eisbn");
    without.erase("year");
    without.erase("title");
    const BorrowItem a = BorrowItem::fromJson(withNulls);
    // Equal items mean that the difference between null and missing is lost on reading, so the
    // stored form cannot bring it back.
    EXPECT_EQ(a, BorrowItem::fromJson(without));
    EXPECT_FALSE(a.toJson().contains("unknown"));
    EXPECT_TRUE(a.toJson()["eisbn"].is_null());
    EXPECT_EQ(a.toJson()["title"], "");
}

TEST(BorrowRecords, theStoredFormRoundTripsAndIsCompact)
{
    Json wire = fullItem();
    // Quotes, a line break and letters outside ASCII make the encoder escape some characters and
    // pass others through.
    wire["title"] = "Laskar \"Pelangi\" — édition\n2";
    wire["year"] = -12;
    const BorrowItem first = BorrowItem::fromJson(wire);
    BorrowItem second = first;
    // Covers an empty eisbn next to the filled one of the first item, so both forms go through the
    // round trip.
    second.eisbn.reset();
    second.contentCode = QStringLiteral("BK-2");

    const std::string encoded = encodeBorrowItems({first, second});
    // Searching the whole text works because no value contains a colon or a comma followed by a
    // space. A new sample value with either would make this fail even for compact output.
    EXPECT_EQ(encoded.find(": "), std::string::npos);
    EXPECT_EQ(encoded.find(", "), std::string::npos);
    const Json parsed = Json::parse(encoded);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(BorrowItem::fromJson(parsed[0]), first);
    EXPECT_EQ(BorrowItem::fromJson(parsed[1]), second);
    EXPECT_EQ(encodeBorrowItems({}), "[]");
}

TEST(BorrowRecords, loneSurrogateEscapesAreReadAsTheyAreAndWrittenBackByteForByte)
{
    // Builds the string from single UTF-16 units, so a lone surrogate gets in as it is and no
    // conversion can replace it.
    const auto units = [](std::initializer_list<char16_t> list) {
        QString text;
        for (const char16_t unit : list)
            text.append(QChar(unit));
        return text;
    };
    // The title column is raw JSON text and the expected column is what it must mean. In the row
    // with the private-use code points, the first four bytes are U+10F000: less 0x10000 that
    // leaves 0xFF000, whose upper ten bits 0x3FC give 0xDBFC and whose lower ten bits 0 give
    // 0xDC00.
    struct Case {
        const char *what;
        const char *title; // as the other writer puts it in the record
        QString expected;  // as a QString holds it
    } cases[] = {
        {"a lone high surrogate", R"(a\ud83d b)", units({u'a', 0xD83D, u' ', u'b'})},
        {"a lone low surrogate at the end", R"(x\udc00)", units({u'x', 0xDC00})},
        {"a low before a high", R"(\udc00\ud800)", units({0xDC00, 0xD800})},
        {"two highs", R"(\udbff\udbff)", units({0xDBFF, 0xDBFF})},
        {"a lone one beside a real pair", "\\ud800\xF0\x9F\x98\x80", units({0xD800, 0xD83D, 0xDE00})},
        // The private-use code points that carry lone surrogates inside are text like any other.
        {"the last private-use code points", "\xF4\x8F\x80\x80\xF4\x8F\xBF\xBF",
         units({0xDBFC, 0xDC00, 0xDBFF, 0xDFFF})},
        {"an escaped backslash before u", R"(\\udc00)", QStringLiteral("\\udc00")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BorrowItem item = BorrowItem::fromJson(fullItem());
        // A marker that occurs nowhere else in the record, since the other values start with "v-".
        item.title = QStringLiteral("@@");
        std::string record = encodeBorrowItems({item});
        // The title is put in after encoding. Set on the item instead, its backslashes would be
        // escaped again and the parser would see plain text, not a surrogate escape.
        record.replace(record.find("@@"), 2, c.title);

        const Json parsed = parseJsonText(record, QStringLiteral("The record"));
        const BorrowItem read = BorrowItem::fromJson(parsed[0]);
        EXPECT_EQ(read.title, c.expected);
        // Compares the whole record, so a real pair must come back as its four UTF-8 bytes and
        // only the lone unit as a lower-case escape.
        EXPECT_EQ(encodeBorrowItems({read}), record);
        // What a QString holds is written in the same form, however it was made.
        item.title = c.expected;
        EXPECT_EQ(encodeBorrowItems({item}), record);
    }
    // A borrow list from the service is read the same way.
    const std::string list =
        R"({"code":200,"message":"ok","data":{"borrow_list":[{"content_code":"B1","title":"\udead"}]}})";
    EXPECT_EQ(BorrowResponse::fromJson(parseJsonText(list, QStringLiteral("The borrow list"))).data.borrowList[0].title,
              units({0xDEAD}));
}

TEST(BorrowRecords, unreadableJsonTextsFailWithOurErrorNamingTheByteNeverTheText)
{
    // Bytes are counted from 1 and the end of the text counts as a position: the first text is 37
    // bytes long and breaks off inside a string, so the error is at byte 38, and the empty text
    // fails at byte 1.
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {R"({"code":200,"message":"secret-looking)", "The answer is not valid JSON (at byte 38)"},
        {"", "The answer is not valid JSON (at byte 1)"},
        // The parser refuses a number a double cannot hold with an exception of its own kind.
        {R"({"code":200,"message":"m","data":{"borrow_list":[{"year":1e999}]}})",
         "The answer is not valid JSON (a number out of range)"},
        {"[-1E+400]", "The answer is not valid JSON (a number out of range)"},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
         "]]]]]]]]]]]]]]]]]]]]",
         "The answer is not valid JSON (nested more than 64 levels deep)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseJsonText(c.text, QStringLiteral("The answer"));
            ADD_FAILURE() << "accepted";
        } catch (const FormatError &error) {
            // The whole message is compared, so a piece of the input such as "secret-looking"
            // could not slip in unnoticed.
            EXPECT_EQ(error.message().toStdString(), c.message);
        }
    }
}

TEST(BorrowRecords, nestingIsBoundedWhileReadingSoNoWalkOverTheValueCanExhaustTheStack)
{
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // 64 levels are the most that pass; the first depth below, 65, is already refused.
    EXPECT_NO_THROW(parseJsonText(nested(64), QStringLiteral("The answer")));
    // 40,000 levels: before the bound, logging such an answer crashed the program.
    for (const int depth : {65, 40'000}) {
        SCOPED_TRACE(depth);
        // The error must come from the reading itself. If the deep value were built first, later
        // steps that recurse into it could still run out of stack.
        EXPECT_THROW(parseJsonText(nested(depth), QStringLiteral("The answer")), FormatError);
    }
}
