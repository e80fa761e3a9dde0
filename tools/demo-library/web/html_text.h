#pragma once

#include <string>
#include <string_view>

namespace kovalin::demo {

// Text safe inside HTML content and inside a quoted attribute value.
std::string escapeHtml(std::string_view text);

// A path segment or query value: every byte but letters, digits and "-._~" percent-encoded.
std::string encodeUriComponent(std::string_view text);

} // namespace kovalin::demo
