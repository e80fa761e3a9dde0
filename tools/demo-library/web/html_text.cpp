/*
 * Makes untrusted text fit for HTML or for an address by walking it byte by byte, copying what may
 * stay and replacing the rest; neither function keeps any state.
 */
#include "web/html_text.h"

namespace kovalin::demo {

std::string escapeHtml(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string encodeUriComponent(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // Plain char may be signed, and a negative value would shift to a negative index into hex
        // for bytes from 0x80 up.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
                                || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_'
                                || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            // The high half goes first: a space, 0x20, becomes "%20", and the two UTF-8 bytes of
            // "é" become "%C3%A9".
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0f];
        }
    }
    return encoded;
}

} // namespace kovalin::demo
