#pragma once

#include "core/base/error.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

// Shared by the fuzz targets (under libFuzzer) and their corpus replay (in every build).
namespace kovalin::fuzz {

// A broken invariant ends the run the way a crash does, so that libFuzzer keeps the input.
// The message names the check, never the input: an input may hold a token.
[[noreturn]] inline void fail(const char *check, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, check);
    std::fflush(stderr);
    std::abort();
}

// For a catch (...) after the handler of our own errors: any other exception leaving our code
// is a fault. Its type is named; its message is not, since a library's message may quote the input.
[[noreturn]] inline void foreignException(const char *file, int line)
{
    const char *type = "a value that is not a std::exception";
    try {
        throw;
    } catch (const std::exception &error) {
        type = typeid(error).name();
    } catch (...) {
    }
    std::fprintf(stderr, "%s:%d: an exception other than kovalin::Error escaped: %s\n", file, line, type);
    std::fflush(stderr);
    std::abort();
}

inline QByteArray bytesOf(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input as UTF-16 code units (little-endian pairs, an odd last byte left out): text that
// can hold what UTF-8 cannot, such as lone surrogates.
inline QString utf16Of(const std::uint8_t *data, std::size_t size)
{
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(data[2 * i] | (data[2 * i + 1] << 8)));
    return text;
}

} // namespace kovalin::fuzz

#define FUZZ_CHECK(condition) ((condition) ? void(0) : ::kovalin::fuzz::fail(#condition, __FILE__, __LINE__))
#define FUZZ_FOREIGN_EXCEPTION() ::kovalin::fuzz::foreignException(__FILE__, __LINE__)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
