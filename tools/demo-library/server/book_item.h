#pragma once

#include "catalogue/book.h"
#include "lending/member_registry.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kovalin::demo {

// A book as the library's API lists it: 23 keys in a fixed order. `origin` is the service's
// own "http://127.0.0.1:port", for the cover's absolute address. Without a loan the four
// date fields are empty strings.
nlohmann::ordered_json bookItem(const Book &book, const std::string &origin, const Loan *loan);

} // namespace kovalin::demo
