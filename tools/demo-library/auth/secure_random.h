#pragma once

#include <string>

namespace kovalin::demo {

// Bytes from OpenSSL's generator; throws std::runtime_error when it has none to give.
std::string secureRandomBytes(int count);
// As many random bytes as asked, written as lower-case hex (twice as many characters).
std::string secureRandomHex(int count);

} // namespace kovalin::demo
