#include "core/library/borrow_records.h"

#include "core/base/error.h"

#include <gtest/gtest.h>

using namespace kovalin;

namespace {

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
    for (const char *key : kKeys)
        item[key] = std::string("v-") + key;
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
    twoBad["data"]["borrow_list"][1]["isbn"] = 978;
    twoBad["data"]["borrow_list"][2]["title"] = true;
    Json itemOrder = response(Json::array({fullItem()}));
    itemOrder["data"]["borrow_list"][0]["sub_category"] = 1;
    itemOrder["data"]["borrow_list"][0]["year"] = "2021"; // year comes before sub_category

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
             b["data"]["borrow_list"][0]["year"] = std::uint64_t(1) << 63;
             return b;
         }(),
         "data.borrow_list[0].year"},
        {"eisbn a number",
         [] {
             Json b = response(Json::array({fullItem()}));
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
    ASSERT_EQ(stored.size(), std::size(kKeys));
    std::size_t i = 0;
    for (auto it = stored.begin(); it != stored.end(); ++it, ++i)
        EXPECT_EQ(it.key(), kKeys[i]);
    EXPECT_EQ(stored["year"], 0);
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
    EXPECT_EQ(a, BorrowItem::fromJson(without));
    EXPECT_FALSE(a.toJson().contains("unknown"));
    EXPECT_TRUE(a.toJson()["eisbn"].is_null());
    EXPECT_EQ(a.toJson()["title"], "");
}

TEST(BorrowRecords, theStoredFormRoundTripsAndIsCompact)
{
    Json wire = fullItem();
    wire["title"] = "Laskar \"Pelangi\" — édition\n2";
    wire["year"] = -12;
    const BorrowItem first = BorrowItem::fromJson(wire);
    BorrowItem second = first;
    second.eisbn.reset();
    second.contentCode = QStringLiteral("BK-2");

    const std::string encoded = encodeBorrowItems({first, second});
    EXPECT_EQ(encoded.find(": "), std::string::npos);
    EXPECT_EQ(encoded.find(", "), std::string::npos);
    const Json parsed = Json::parse(encoded);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(BorrowItem::fromJson(parsed[0]), first);
    EXPECT_EQ(BorrowItem::fromJson(parsed[1]), second);
    EXPECT_EQ(encodeBorrowItems({}), "[]");
}

TEST(BorrowRecords, unreadableJsonTextsFailWithOurErrorNamingTheByteNeverTheText)
{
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
            EXPECT_EQ(error.message().toStdString(), c.message);
        }
    }
}

TEST(BorrowRecords, nestingIsBoundedWhileReadingSoNoWalkOverTheValueCanExhaustTheStack)
{
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(parseJsonText(nested(64), QStringLiteral("The answer")));
    // 40,000 levels: before the bound, logging such an answer crashed the program.
    for (const int depth : {65, 40'000}) {
        SCOPED_TRACE(depth);
        EXPECT_THROW(parseJsonText(nested(depth), QStringLiteral("The answer")), FormatError);
    }
}
