#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace kovalin {

// A book's own key and initial counter block, made fresh for every download.
struct BookKey {
    QByteArray key; // 32 bytes
    QByteArray iv;  // 16 bytes
    // From OpenSSL's secure random source. Throws Error when it cannot give bytes.
    static BookKey generate();
};

// The book file format: the content bytes are first expanded (each byte becomes the UTF-8
// form of the code point of the same value: below 0x80 unchanged, otherwise 0xC2/0xC3 and a
// continuation byte), then padded with PKCS#7 to a multiple of 16 (a whole block when already
// aligned), then encrypted with AES-256 in counter mode, the counter block starting at the
// IV and counting up as one 128-bit big-endian number that wraps to zero. Nothing else is
// stored: no header, no IV, no length, no tag. Both directions work piece by piece, so a book
// of any size needs only a chunk's worth of memory.
class BookEncryptor {
public:
    BookEncryptor(const QByteArray &key, const QByteArray &iv);
    ~BookEncryptor();
    BookEncryptor(const BookEncryptor &) = delete;
    BookEncryptor &operator=(const BookEncryptor &) = delete;

    // Appends the encrypted form of the next piece of content to out.
    void update(QByteArrayView content, QByteArray &out);
    // Appends the encrypted padding. Throws Error for a book without content.
    void finish(QByteArray &out);

private:
    struct Cipher;
    std::unique_ptr<Cipher> m_cipher;
    QByteArray m_expanded;
    qint64 m_plainLength = 0;
};

class BookDecryptor {
public:
    BookDecryptor(const QByteArray &key, const QByteArray &iv);
    ~BookDecryptor();
    BookDecryptor(const BookDecryptor &) = delete;
    BookDecryptor &operator=(const BookDecryptor &) = delete;

    // Appends the content bytes decoded so far; the last block is held back until finish(),
    // which alone can tell the padding from content.
    void update(QByteArrayView cipherText, QByteArray &out);
    // Checks the length and the padding, then appends the rest of the content. Throws Error
    // "Input data length must be a multiple of cipher's block size" or "Invalid or corrupted
    // pad block".
    void finish(QByteArray &out);

private:
    void decode(QByteArrayView plain, QByteArray &out);

    struct Cipher;
    std::unique_ptr<Cipher> m_cipher;
    QByteArray m_plain; // decrypted, not yet decoded (the held-back tail)
    qint64 m_cipherLength = 0;
    // A lenient UTF-8 decoder: an ill-formed sequence becomes U+FFFD; each UTF-16 code unit
    // of the decoded text gives one byte, its low eight bits.
    int m_needed = 0;
    int m_seen = 0;
    char32_t m_codePoint = 0;
    unsigned char m_lower = 0x80;
    unsigned char m_upper = 0xBF;
};

// The counter-mode layer started at any byte of a book file, so that a reader can decrypt
// from the middle without the bytes before.
class BookKeystream {
public:
    // Throws Error for a key or IV of the wrong size.
    BookKeystream(const QByteArray &key, const QByteArray &iv, qint64 offset = 0);
    ~BookKeystream();
    BookKeystream(const BookKeystream &) = delete;
    BookKeystream &operator=(const BookKeystream &) = delete;

    // In place, or from one buffer to another; the position carries on across calls.
    void apply(char *data, qsizetype length);
    void apply(const char *from, char *to, qsizetype length);

private:
    struct Cipher;
    std::unique_ptr<Cipher> m_cipher;
};

// Appends the content that decrypted text stands for, when the text holds only bytes below 0x80
// and two-byte UTF-8 sequences, as every book this program wrote does, and gives true; gives
// false and leaves out alone for any other text (BookDecryptor alone takes every text).
bool decodeBookText(QByteArrayView expanded, QByteArray &out);
// Whether decodeBookText takes the text, without decoding it.
bool isBookText(QByteArrayView expanded);

// Whole-buffer forms, for small data and tests.
QByteArray encryptBook(QByteArrayView content, const QByteArray &key, const QByteArray &iv);
QByteArray decryptBook(QByteArrayView bookFile, const QByteArray &key, const QByteArray &iv);
// The counter-mode layer alone.
QByteArray aes256Ctr(QByteArrayView data, const QByteArray &key, const QByteArray &iv);

} // namespace kovalin
