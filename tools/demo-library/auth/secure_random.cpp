/*
 * Draws random bytes from OpenSSL and can spell them as hex.
 */
#include "auth/secure_random.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace kovalin::demo {

std::string secureRandomBytes(int count)
{
    std::string bytes(std::size_t(count), '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw std::runtime_error("no random bytes from OpenSSL");
    return bytes;
}

std::string secureRandomHex(int count)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : secureRandomBytes(count)) {
        // Byte 0xa7 becomes "a7", high half first. The cast matters where char is signed: bytes
        // from 0x80 up would otherwise give a negative index.
        hex += digits[static_cast<unsigned char>(byte) >> 4];
        hex += digits[static_cast<unsigned char>(byte) & 0xf];
    }
    return hex;
}

} // namespace kovalin::demo
