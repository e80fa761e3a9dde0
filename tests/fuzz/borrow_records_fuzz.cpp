// Borrow records. Input: a JSON text, read as the borrow list's answer (an object with "data"),
// as the stored record of downloaded books (an array), or as one item (any other object).
// Checks: malformed input throws only our errors; what is accepted is written as the stored
// record and read back equal, and writing it again gives the same text.

#include "fuzz_support.h"

#include "core/library/borrow_records.h"

#include <string>
#include <string_view>

using namespace kovalin;

namespace {

std::string indexPath(std::size_t i)
{
    return '[' + std::to_string(i) + ']';
}

// The way the app keeps what it accepted: the record it writes must read back as the same
// items, alone and inside an answer's envelope.
void checkRoundTrip(const QList<BorrowItem> &items)
{
    try {
        const std::string record = encodeBorrowItems(items);
        const Json stored = parseJsonText(record, QStringLiteral("The record"));
        FUZZ_CHECK(stored.is_array() && stored.size() == std::size_t(items.size()));
        QList<BorrowItem> back;
        for (std::size_t i = 0; i < stored.size(); ++i)
            back.append(BorrowItem::fromJson(stored[i], indexPath(i)));
        FUZZ_CHECK(back == items);
        FUZZ_CHECK(encodeBorrowItems(back) == record);
        const Json answer = {{"code", 200}, {"message", "Success"}, {"data", {{"borrow_list", stored}}}};
        FUZZ_CHECK(BorrowResponse::fromJson(answer).data.borrowList == items);
    } catch (...) {
        // What we wrote ourselves must read back: even our own error is a fault here.
        fuzz::fail("the written record did not read back", __FILE__, __LINE__);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    QList<BorrowItem> items;
    try {
        const Json body = parseJsonText(text, QStringLiteral("The answer"));
        if (body.is_array()) {
            for (std::size_t i = 0; i < body.size(); ++i)
                items.append(BorrowItem::fromJson(body[i], indexPath(i)));
        } else if (body.is_object() && !body.contains("data")) {
            items.append(BorrowItem::fromJson(body));
        } else {
            items = BorrowResponse::fromJson(body).data.borrowList;
        }
    } catch (const Error &) {
        return 0;
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }
    checkRoundTrip(items);
    return 0;
}
