#include "store/book_cipher.h"

#include "base/error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kovalin {

namespace {

constexpr int kBlock = 16;

// The counter-mode keystream: the same operation encrypts and decrypts.
class Ctr {
public:
    Ctr(const QByteArray &key, const QByteArray &iv) : m_context(EVP_CIPHER_CTX_new())
    {
        if (key.size() != 32 || iv.size() != kBlock)
            throw Error(QStringLiteral("A book key must be 32 bytes and its IV 16 bytes"));
        if (!m_context
            || EVP_EncryptInit_ex(m_context, EVP_aes_256_ctr(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                  reinterpret_cast<const unsigned char *>(iv.constData()))
                   != 1)
            throw Error(QStringLiteral("The cipher could not be set up"));
    }
    ~Ctr() { EVP_CIPHER_CTX_free(m_context); }
    Ctr(const Ctr &) = delete;
    Ctr &operator=(const Ctr &) = delete;

    // In place; any length, the counter carries on across calls.
    void apply(char *data, qsizetype length)
    {
        auto *bytes = reinterpret_cast<unsigned char *>(data);
        while (length > 0) {
            const int piece = int(std::min<qsizetype>(length, 1 << 30));
            int written = 0;
            if (EVP_EncryptUpdate(m_context, bytes, &written, bytes, piece) != 1 || written != piece)
                throw Error(QStringLiteral("The cipher failed"));
            bytes += piece;
            length -= piece;
        }
    }

private:
    EVP_CIPHER_CTX *m_context;
};

} // namespace

struct BookEncryptor::Cipher : Ctr {
    using Ctr::Ctr;
};
struct BookDecryptor::Cipher : Ctr {
    using Ctr::Ctr;
};

BookKey BookKey::generate()
{
    BookKey made{QByteArray(32, '\0'), QByteArray(kBlock, '\0')};
    if (RAND_bytes(reinterpret_cast<unsigned char *>(made.key.data()), int(made.key.size())) != 1
        || RAND_bytes(reinterpret_cast<unsigned char *>(made.iv.data()), int(made.iv.size())) != 1)
        throw Error(QStringLiteral("The secure random source gave no bytes"));
    return made;
}

BookEncryptor::BookEncryptor(const QByteArray &key, const QByteArray &iv) : m_cipher(std::make_unique<Cipher>(key, iv)) {}
BookEncryptor::~BookEncryptor() = default;

void BookEncryptor::update(QByteArrayView content, QByteArray &out)
{
    const qsizetype start = out.size();
    out.resize(start + content.size() * 2);
    char *write = out.data() + start;
    for (const char c : content) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            *write++ = char(b);
        } else {
            *write++ = char(0xC0 | (b >> 6));
            *write++ = char(0x80 | (b & 0x3F));
        }
    }
    const qsizetype produced = write - (out.data() + start);
    out.resize(start + produced);
    m_cipher->apply(out.data() + start, produced);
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

BookDecryptor::BookDecryptor(const QByteArray &key, const QByteArray &iv) : m_cipher(std::make_unique<Cipher>(key, iv)) {}
BookDecryptor::~BookDecryptor() = default;

void BookDecryptor::update(QByteArrayView cipherText, QByteArray &out)
{
    const qsizetype start = m_plain.size();
    m_plain.append(cipherText.data(), cipherText.size());
    m_cipher->apply(m_plain.data() + start, cipherText.size());
    m_cipherLength += cipherText.size();
    if (m_plain.size() > kBlock) {
        const qsizetype ready = m_plain.size() - kBlock;
        decode(QByteArrayView(m_plain.constData(), ready), out);
        m_plain.remove(0, ready);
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

void BookDecryptor::decode(QByteArrayView plain, QByteArray &out)
{
    const auto put = [&out](char32_t codePoint) {
        if (codePoint <= 0xFFFF) {
            out.append(char(codePoint & 0xFF));
        } else {
            const char32_t v = codePoint - 0x10000;
            out.append(char((0xD800 + (v >> 10)) & 0xFF));
            out.append(char((0xDC00 + (v & 0x3FF)) & 0xFF));
        }
    };
    out.reserve(out.size() + plain.size());
    const auto *p = reinterpret_cast<const unsigned char *>(plain.data());
    const auto *end = p + plain.size();
    while (p < end) {
        const unsigned char b = *p;
        if (m_needed == 0) {
            // The common case of a well-formed book: single bytes and 0xC2/0xC3 pairs.
            if (b < 0x80) {
                out.append(char(b));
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
            continue;
        }
        if (b < m_lower || b > m_upper) {
            // The sequence broke off: it becomes one replacement, and this byte starts afresh.
            m_needed = m_seen = 0;
            m_codePoint = 0;
            m_lower = 0x80;
            m_upper = 0xBF;
            put(0xFFFD);
            continue;
        }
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
