#include "core/store/book_cipher.h"

#include "core/base/error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kovalin {

namespace {

constexpr int kBlock = 16;
// Both directions work through a piece in stretches of this many bytes, so that the bytes
// one step writes are still in the processor's cache when the next step reads them.
constexpr qsizetype kStretch = qsizetype{32} * 1024;

// The counter-mode keystream: the same operation encrypts and decrypts.
class Ctr {
public:
    Ctr(const QByteArray &key, const QByteArray &iv) : m_context(EVP_CIPHER_CTX_new())
    {
        if (key.size() != 32 || iv.size() != kBlock)
            throw Error(QStringLiteral("A book key must be 32 bytes and its IV 16 bytes"));
        if (!m_context
            || EVP_EncryptInit_ex(m_context, EVP_aes_256_ctr(), nullptr,
                                  reinterpret_cast<const unsigned char *>(key.constData()),
                                  reinterpret_cast<const unsigned char *>(iv.constData()))
                   != 1)
            throw Error(QStringLiteral("The cipher could not be set up"));
    }
    ~Ctr() { EVP_CIPHER_CTX_free(m_context); }
    Ctr(const Ctr &) = delete;
    Ctr &operator=(const Ctr &) = delete;

    // In place; any length, the counter carries on across calls.
    void apply(char *data, qsizetype length) { apply(data, data, length); }
    // From one buffer to another, which saves copying the input first.
    void apply(const char *from, char *to, qsizetype length)
    {
        const auto *in = reinterpret_cast<const unsigned char *>(from);
        auto *out = reinterpret_cast<unsigned char *>(to);
        while (length > 0) {
            const int piece = int(std::min<qsizetype>(length, 1 << 30));
            int written = 0;
            if (EVP_EncryptUpdate(m_context, out, &written, in, piece) != 1 || written != piece)
                throw Error(QStringLiteral("The cipher failed"));
            in += piece;
            out += piece;
            length -= piece;
        }
    }

private:
    EVP_CIPHER_CTX *m_context;
};

// Each content byte as the encryptor writes it: one byte, or for 0x80 and above two.
struct Expansion {
    std::array<std::array<unsigned char, 2>, 256> bytes;
};
constexpr Expansion kExpansion = [] {
    Expansion table{};
    for (unsigned b = 0; b < 256; ++b) {
        table.bytes[b][0] = static_cast<unsigned char>(b < 0x80 ? b : 0xC0 | (b >> 6));
        table.bytes[b][1] = static_cast<unsigned char>(0x80 | (b & 0x3F));
    }
    return table;
}();

// The decrypted text of every book this program wrote holds only bytes below 0x80 and
// 0xC2/0xC3 pairs. Decodes a stretch of such two-byte UTF-8 (leads 0xC2 to 0xDF) without
// branches into write, advancing it; reads p[n] at most. Given anything else (another
// lead, a continuation without its lead, a lead without its continuation) it leaves write
// alone and gives false: such text goes to the lenient decoder, which alone knows the
// rules for ill-formed UTF-8.
// Without Write, only checks the text: write is left alone and may be null.
template <bool Write = true>
bool decodeExpanded(const unsigned char *p, qsizetype n, unsigned char *&write)
{
    unsigned char *w = write;
    std::uint64_t bad = 0;
    qsizetype i = 0;
    std::uint64_t previousLead = 0; // 0x80 when the byte before p[i] is a lead byte
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time, each flag in the top bit of its byte.
        constexpr std::uint64_t kEach = 0x0101010101010101;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t x = 0;
            std::memcpy(&x, p + i, 8);
            const std::uint64_t high = x & (kEach * 0x80);
            const std::uint64_t bit6 = (x << 1) & (kEach * 0x80);
            const std::uint64_t continuation = high & ~bit6;
            const std::uint64_t lead = high & bit6;
            // A lead must be 0xC2 to 0xDF: bit 5 clear, and not 0xC0 or 0xC1 (bits 1 to 4 clear).
            const std::uint64_t bitsOneToFour = ((x & (kEach * 0x1E)) + kEach * 0x7F) & (kEach * 0x80);
            bad |= lead & (((x << 2) & (kEach * 0x80)) | ~bitsOneToFour);
            bad |= continuation ^ ((lead << 8) | previousLead);
            previousLead = lead >> 56;
            if constexpr (Write) {
                std::uint64_t next = 0;
                std::memcpy(&next, p + i + 1, 8);
                // A pair's code point is at most 0x7FF; its low eight bits are what the book holds.
                const std::uint64_t pair = ((x & (kEach * 0x03)) << 6) | (next & (kEach * 0x3F));
                const std::uint64_t pick = (high >> 7) * 0xFF;
                const std::uint64_t decoded = (x & ~pick) | (pair & pick);
                for (int k = 0; k < 8; ++k) {
                    w[0] = static_cast<unsigned char>(decoded >> (8 * k));
                    w += 1 - ((continuation >> (8 * k + 7)) & 1);
                }
            }
        }
    }
    for (; i < n; ++i) {
        const unsigned b = p[i];
        const unsigned continuation = (b & 0xC0) == 0x80;
        const unsigned lead = b >= 0xC2 && b <= 0xDF;
        bad |= (continuation ^ (previousLead >> 7)) | unsigned(b >= 0xC0 && !lead);
        previousLead = lead << 7;
        if constexpr (Write) {
            const unsigned pair = (b << 6) | (p[i + 1] & 0x3F);
            w[0] = static_cast<unsigned char>(b ^ ((b ^ pair) & (0U - (b >> 7))));
            w += 1 - continuation;
        }
    }
    if (bad | previousLead)
        return false;
    write = w;
    return true;
}

} // namespace

struct BookEncryptor::Cipher : Ctr {
    using Ctr::Ctr;
};
struct BookDecryptor::Cipher : Ctr {
    using Ctr::Ctr;
};
struct BookKeystream::Cipher : Ctr {
    using Ctr::Ctr;
};

namespace {

// The counter block of the 16-byte block at offset: the IV plus the block number, as one
// 128-bit big-endian number that wraps, as the encryptor counted.
QByteArray counterAt(const QByteArray &iv, qint64 offset)
{
    QByteArray counter = iv;
    auto carry = static_cast<std::uint64_t>(offset / kBlock);
    for (qsizetype i = counter.size() - 1; i >= 0 && carry != 0; --i) {
        const std::uint64_t sum = static_cast<unsigned char>(counter[i]) + (carry & 0xFF);
        counter[i] = static_cast<char>(sum & 0xFF);
        carry = (carry >> 8) + (sum >> 8);
    }
    return counter;
}

} // namespace

BookKey BookKey::generate()
{
    BookKey made{QByteArray(32, '\0'), QByteArray(kBlock, '\0')};
    if (RAND_bytes(reinterpret_cast<unsigned char *>(made.key.data()), int(made.key.size())) != 1
        || RAND_bytes(reinterpret_cast<unsigned char *>(made.iv.data()), int(made.iv.size())) != 1)
        throw Error(QStringLiteral("The secure random source gave no bytes"));
    return made;
}

BookEncryptor::BookEncryptor(const QByteArray &key, const QByteArray &iv) : m_cipher(std::make_unique<Cipher>(key, iv))
{
}
BookEncryptor::~BookEncryptor() = default;

void BookEncryptor::update(QByteArrayView content, QByteArray &out)
{
    const qsizetype start = out.size();
    out.resize(start + content.size() * 2);
    auto *write = reinterpret_cast<unsigned char *>(out.data() + start);
    const auto *read = reinterpret_cast<const unsigned char *>(content.data());
    const auto *end = read + content.size();
    while (read < end) {
        const auto *stretchEnd = read + std::min<qsizetype>(end - read, kStretch);
        unsigned char *stretch = write;
        // Without branches: in a PDF's compressed streams a byte above 0x7F is a coin toss,
        // which no branch predictor guesses. Both bytes of the table entry are always
        // stored; the second is kept only when the position moves by two.
        for (; read < stretchEnd; ++read) {
            const unsigned b = *read;
            std::memcpy(write, kExpansion.bytes[b].data(), 2);
            write += 1 + (b >> 7);
        }
        m_cipher->apply(reinterpret_cast<char *>(stretch), write - stretch);
    }
    const qsizetype produced = reinterpret_cast<char *>(write) - (out.data() + start);
    out.resize(start + produced);
    m_plainLength += produced;
}

void BookEncryptor::finish(QByteArray &out)
{
    if (m_plainLength == 0)
        throw Error(QStringLiteral("The book has no content"));
    const int k = kBlock - int(m_plainLength % kBlock);
    const qsizetype start = out.size();
    out.append(QByteArray(k, char(k)));
    m_cipher->apply(out.data() + start, k);
    m_plainLength += k;
}

BookDecryptor::BookDecryptor(const QByteArray &key, const QByteArray &iv) : m_cipher(std::make_unique<Cipher>(key, iv))
{
}
BookDecryptor::~BookDecryptor() = default;

void BookDecryptor::update(QByteArrayView cipherText, QByteArray &out)
{
    m_cipherLength += cipherText.size();
    for (qsizetype done = 0; done < cipherText.size();) {
        const qsizetype length = std::min(cipherText.size() - done, kStretch);
        const qsizetype start = m_plain.size();
        m_plain.resize(start + length);
        m_cipher->apply(cipherText.data() + done, m_plain.data() + start, length);
        done += length;
        if (m_plain.size() > kBlock) {
            const qsizetype ready = m_plain.size() - kBlock;
            decode(QByteArrayView(m_plain.constData(), ready), out);
            m_plain.remove(0, ready);
        }
    }
}

void BookDecryptor::finish(QByteArray &out)
{
    if (m_cipherLength == 0 || m_cipherLength % kBlock != 0)
        throw Error(QStringLiteral("Input data length must be a multiple of cipher's block size"));
    const int k = static_cast<unsigned char>(m_plain.back());
    if (k < 1 || k > kBlock || k > m_plain.size())
        throw Error(QStringLiteral("Invalid or corrupted pad block"));
    for (qsizetype i = m_plain.size() - k; i < m_plain.size(); ++i) {
        if (static_cast<unsigned char>(m_plain[i]) != k)
            throw Error(QStringLiteral("Invalid or corrupted pad block"));
    }
    decode(QByteArrayView(m_plain.constData(), m_plain.size() - k), out);
    m_plain.clear();
    if (m_needed != 0) {
        out.append(char(0xFD)); // an unfinished sequence at the end
        m_needed = m_seen = 0;
    }
}

// The decoder's state machine stays in one piece: its branches are the UTF-8 rules, and its loop
// is the benchmarked hot path of every decryption.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void BookDecryptor::decode(QByteArrayView plain, QByteArray &out)
{
    // A byte gives at most one byte, except that a sequence begun in an earlier piece can
    // end here with two.
    const qsizetype start = out.size();
    out.resize(start + plain.size() + 3);
    auto *write = reinterpret_cast<unsigned char *>(out.data() + start);
    const auto put = [&write](char32_t codePoint) {
        if (codePoint <= 0xFFFF) {
            *write++ = static_cast<unsigned char>(codePoint & 0xFF);
        } else {
            const char32_t v = codePoint - 0x10000;
            *write++ = static_cast<unsigned char>((0xD800 + (v >> 10)) & 0xFF);
            *write++ = static_cast<unsigned char>((0xDC00 + (v & 0x3FF)) & 0xFF);
        }
    };
    // Byte by byte, for any text; with untilSettled it stops once no sequence is open.
    // NOLINTNEXTLINE(readability-function-cognitive-complexity)
    const auto decodeLeniently = [this, &put](const unsigned char *p, const unsigned char *stop, bool untilSettled) {
        while (p < stop) {
            const unsigned char b = *p;
            if (m_needed == 0) {
                if (b < 0x80) {
                    put(b);
                } else if (b >= 0xC2 && b <= 0xDF) {
                    m_needed = 1;
                    m_codePoint = b & 0x1F;
                } else if (b >= 0xE0 && b <= 0xEF) {
                    m_lower = b == 0xE0 ? 0xA0 : 0x80;
                    m_upper = b == 0xED ? 0x9F : 0xBF;
                    m_needed = 2;
                    m_codePoint = b & 0x0F;
                } else if (b >= 0xF0 && b <= 0xF4) {
                    m_lower = b == 0xF0 ? 0x90 : 0x80;
                    m_upper = b == 0xF4 ? 0x8F : 0xBF;
                    m_needed = 3;
                    m_codePoint = b & 0x07;
                } else {
                    put(0xFFFD);
                }
                ++p;
            } else if (b < m_lower || b > m_upper) {
                // The sequence broke off: it becomes one replacement, and this byte starts afresh.
                m_needed = m_seen = 0;
                m_codePoint = 0;
                m_lower = 0x80;
                m_upper = 0xBF;
                put(0xFFFD);
            } else {
                m_lower = 0x80;
                m_upper = 0xBF;
                m_codePoint = (m_codePoint << 6) | (b & 0x3F);
                if (++m_seen == m_needed) {
                    put(m_codePoint);
                    m_needed = m_seen = 0;
                    m_codePoint = 0;
                }
                ++p;
            }
            if (untilSettled && m_needed == 0)
                break;
        }
        return p;
    };

    const auto *p = reinterpret_cast<const unsigned char *>(plain.data());
    const auto *end = p + plain.size();
    while (p < end) {
        if (m_needed == 0) {
            // One byte is left over so that the look-ahead of decodeExpanded stays inside
            // the piece, and a stretch does not end on a lead byte.
            qsizetype n = std::min<qsizetype>(kStretch, end - p - 1);
            if (n > 0 && p[n - 1] >= 0xC0)
                --n;
            if (n > 0) {
                p = decodeExpanded(p, n, write) ? p + n : decodeLeniently(p, p + n, false);
                continue;
            }
        }
        p = decodeLeniently(p, end, true);
    }
    out.resize(reinterpret_cast<char *>(write) - out.data());
}

BookKeystream::BookKeystream(const QByteArray &key, const QByteArray &iv, qint64 offset)
{
    if (offset < 0)
        throw Error(QStringLiteral("A book has no negative offsets"));
    if (iv.size() != kBlock)
        throw Error(QStringLiteral("A book key must be 32 bytes and its IV 16 bytes"));
    m_cipher = std::make_unique<Cipher>(key, counterAt(iv, offset));
    // The keystream of the bytes before offset in its block is drawn and dropped.
    std::array<char, kBlock> skipped{};
    m_cipher->apply(skipped.data(), offset % kBlock);
}
BookKeystream::~BookKeystream() = default;

void BookKeystream::apply(char *data, qsizetype length)
{
    m_cipher->apply(data, length);
}

void BookKeystream::apply(const char *from, char *to, qsizetype length)
{
    m_cipher->apply(from, to, length);
}

namespace {

// The rule of decodeBookText, writing the content to write when Write is set.
template <bool Write>
bool scanBookText(QByteArrayView expanded, unsigned char *&write)
{
    const auto *p = reinterpret_cast<const unsigned char *>(expanded.data());
    const qsizetype size = expanded.size();
    // decodeExpanded looks one byte past its stretch: the stretch stops short of the last
    // byte, and of a lead byte before it, and those are decoded here.
    qsizetype n = std::max<qsizetype>(size - 1, 0);
    if (n > 0 && p[n - 1] >= 0xC0)
        --n;
    if (n > 0 && !decodeExpanded<Write>(p, n, write))
        return false;
    if (size - n == 1 && p[n] < 0x80) {
        if constexpr (Write)
            *write++ = p[n];
    } else if (size - n == 2 && p[n] >= 0xC2 && p[n] <= 0xDF && (p[n + 1] & 0xC0) == 0x80) {
        if constexpr (Write)
            *write++ = static_cast<unsigned char>((p[n] << 6) | (p[n + 1] & 0x3F));
    } else if (size != n) {
        return false;
    }
    return true;
}

} // namespace

bool decodeBookText(QByteArrayView expanded, QByteArray &out)
{
    const qsizetype start = out.size();
    out.resize(start + expanded.size());
    auto *write = reinterpret_cast<unsigned char *>(out.data() + start);
    if (!scanBookText<true>(expanded, write)) {
        out.resize(start);
        return false;
    }
    out.resize(reinterpret_cast<char *>(write) - out.data());
    return true;
}

bool isBookText(QByteArrayView expanded)
{
    unsigned char *none = nullptr;
    return scanBookText<false>(expanded, none);
}

QByteArray encryptBook(QByteArrayView content, const QByteArray &key, const QByteArray &iv)
{
    BookEncryptor encryptor(key, iv);
    QByteArray out;
    encryptor.update(content, out);
    encryptor.finish(out);
    return out;
}

QByteArray decryptBook(QByteArrayView bookFile, const QByteArray &key, const QByteArray &iv)
{
    BookDecryptor decryptor(key, iv);
    QByteArray out;
    decryptor.update(bookFile, out);
    decryptor.finish(out);
    return out;
}

QByteArray aes256Ctr(QByteArrayView data, const QByteArray &key, const QByteArray &iv)
{
    Ctr ctr(key, iv);
    QByteArray out(data.data(), data.size());
    ctr.apply(out.data(), out.size());
    return out;
}

} // namespace kovalin
