#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace kovalin {

// How deep JSON from outside may nest. Real answers, records and tokens nest four or five levels;
// every walk over a parsed value (the HTTP log's dump, destruction) recurses once per level, so
// this bound is what keeps hostile input from exhausting the stack.
inline constexpr int kMaxJsonDepth = 64; // arrays and objects, one inside the other

// Thrown by parseBoundedJson for input nested deeper than kMaxJsonDepth.
class JsonTooDeep : public std::runtime_error {
public:
    JsonTooDeep() : std::runtime_error("JSON nested too deeply") {}
};

// JsonType::parse with the depth bound, checked while reading, before anything deep is built.
// Throws what JsonType::parse throws, and JsonTooDeep.
template <typename JsonType, typename Iterator>
JsonType parseBoundedJson(Iterator begin, Iterator end)
{
    // The parser takes a NUL byte for the end of its input and would accept "4\0<anything>" as 4;
    // JSON has no place for one outside an escape.
    if (const auto nul = std::find(begin, end, '\0'); nul != end)
        throw typename JsonType::parse_error(JsonType::parse_error::create(
            101, std::size_t(std::distance(begin, nul)) + 1, "a NUL byte, which JSON never holds", nullptr));
    using Event = typename JsonType::parse_event_t;
    // depth counts the arrays and objects already open around the one that starts.
    return JsonType::parse(begin, end, [](int depth, Event event, JsonType &) {
        if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxJsonDepth)
            throw JsonTooDeep();
        return true;
    });
}

} // namespace kovalin
