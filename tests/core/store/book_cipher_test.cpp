/*
 * Checks the AES-256-CTR layer against a published vector and single ECB blocks, and then the book
 * format built on it: content bytes from 0x80 up become two UTF-8 bytes, and padding fills the
 * last 16-byte block. Counter mode is its own inverse, so the tests call aes256Ctr both to look at
 * the padded plaintext inside a file and to build files that encryptBook would not write. The
 * one-shot functions are the reference for the streaming classes, which take their update calls
 * first and one finish at the end.
 */
#include "core/store/book_cipher.h"

#include "core/base/error.h"

#include <QRandomGenerator>

#include <openssl/evp.h>

#include <gtest/gtest.h>

using namespace kovalin;

namespace {

// The known-answer test depends on this exact key, because its expected ciphertext was made with
// it.
const QByteArray kKey = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

// Encrypts one block with plain AES, which is the keystream that counter mode gives for that
// counter value. The update call already puts out the whole block, so no final call follows, and
// only the first 16 of the 32 bytes are returned.
QByteArray aesBlock(const QByteArray &key, const QByteArray &block)
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    QByteArray out(32, '\0');
    int length = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       nullptr);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char *>(out.data()), &length,
                      reinterpret_cast<const unsigned char *>(block.constData()), 16);
    EVP_CIPHER_CTX_free(context);
    return out.left(16);
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    // The seed comes from the size alone, so a given size yields the same bytes on every run and a
    // failure can be repeated.
    QRandomGenerator generator(size + 7);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

} // namespace

TEST(BookCipher, theCounterLayerMatchesTheNistKnownAnswer)
{
    // NIST SP 800-38A, F.5.5 CTR-AES256.Encrypt.
    const QByteArray iv = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                                 "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const QByteArray expected = QByteArray::fromHex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                                                    "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
    EXPECT_EQ(aes256Ctr(plain, kKey, iv).toHex(), expected.toHex());
}

TEST(BookCipher, theCounterWrapsFromAllOnesToAllZeros)
{
    const QByteArray ones(16, char(0xFF));
    // Encrypting zeros leaves the bare keystream. Its second block must be the encryption of the
    // zero counter, since adding one to all ones wraps modulo 2^128.
    const QByteArray keystream = aes256Ctr(QByteArray(32, '\0'), kKey, ones);
    EXPECT_EQ(keystream.left(16).toHex(), aesBlock(kKey, ones).toHex());
    EXPECT_EQ(keystream.mid(16).toHex(), aesBlock(kKey, QByteArray(16, '\0')).toHex());
}

TEST(BookCipher, aKeystreamStartedAnywhereContinuesTheWholeOne)
{
    // The block number is added to the IV with carries through every byte, and wraps.
    for (const QByteArray &iv : {QByteArray::fromHex("fffffffffffffffffffffffffffffffd"),
                                 QByteArray::fromHex("00fffffffffffffffffffffffffffff0"),
                                 QByteArray::fromHex("0123456789abcdef00000000ffffffff")}) {
        const QByteArray whole = aes256Ctr(QByteArray(1200, '\0'), kKey, iv);
        // The offsets sit on and beside block edges. With the first IV, 47 is the last byte before
        // the counter reaches zero and 48 the first byte after it, as ...fd plus three blocks
        // wraps. The last stretch ends at 1000 + 200, the length of the whole keystream.
        for (const qint64 offset : {0, 1, 15, 16, 17, 47, 48, 95, 1000}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(QString::fromLatin1(iv.toHex())).arg(offset).toStdString());
            QByteArray stretch(200, '\0');
            BookKeystream keystream(kKey, iv, offset);
            // Seven bytes first, then the other 193: the second call must go on in the middle of a
            // block, so the position has to survive between calls.
            keystream.apply(stretch.data(), 7);
            keystream.apply(stretch.data() + 7, stretch.size() - 7);
            EXPECT_EQ(stretch.toHex(), whole.mid(offset, 200).toHex());
        }
    }
}

TEST(BookCipher, expansionAndPaddingGiveTheExpectedFileSizes)
{
    const QByteArray iv(16, '\x01');
    // The size follows from the expanded text, not from the content. Eight 0xFF bytes expand to
    // 16, which already fills a block, so 16 bytes of padding follow and the file has 32. The
    // bytes 7f 80 bf c0 expand to 1 + 2 + 2 + 2 = 7, leaving nine bytes of padding.
    struct Case {
        QByteArray content;
        qsizetype fileSize;
        QByteArray plainStart; // the expanded, padded plaintext's first bytes
    } cases[] = {
        {QByteArray(15, 'a'), 16, QByteArray(15, 'a') + '\x01'},
        {QByteArray(16, 'a'), 32, QByteArray(16, 'a') + QByteArray(16, '\x10')},
        {QByteArray(8, char(0xFF)), 32,
         QByteArray::fromHex("c3bfc3bfc3bfc3bfc3bfc3bfc3bfc3bf") + QByteArray(16, '\x10')},
        {QByteArray::fromHex("7f80bfc0"), 16, QByteArray::fromHex("7fc280c2bfc380") + QByteArray(9, '\x09')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content.toHex().toStdString());
        const QByteArray file = encryptBook(c.content, kKey, iv);
        EXPECT_EQ(file.size(), c.fileSize);
        EXPECT_EQ(aes256Ctr(file, kKey, iv).toHex(), c.plainStart.toHex());
        EXPECT_EQ(decryptBook(file, kKey, iv), c.content);
    }
    EXPECT_THROW(encryptBook(QByteArray(), kKey, iv), Error);
}

TEST(BookCipher, piecewiseWorkEqualsWholeAcrossChunkBoundaries)
{
    const BookKey bookKey = BookKey::generate();
    for (const qsizetype size : {qsizetype(1), qsizetype(17), qsizetype(4096), qsizetype(100'003)}) {
        const QByteArray content = randomBytes(size);
        const QByteArray whole = encryptBook(content, bookKey.key, bookKey.iv);
        // Pieces of 1 and 7 bytes cut two-byte characters and the padding between update calls, so
        // both classes must carry unfinished bytes over. A piece of 65,536 takes the small sizes
        // in one call and the largest content in two.
        for (const qsizetype chunk : {qsizetype(1), qsizetype(7), qsizetype(16), qsizetype(65'536)}) {
            SCOPED_TRACE(QStringLiteral("size %1 chunk %2").arg(size).arg(chunk).toStdString());
            BookEncryptor encryptor(bookKey.key, bookKey.iv);
            QByteArray file;
            for (qsizetype at = 0; at < content.size(); at += chunk)
                encryptor.update(QByteArrayView(content).sliced(at, std::min(chunk, content.size() - at)), file);
            encryptor.finish(file);
            ASSERT_EQ(file, whole);

            BookDecryptor decryptor(bookKey.key, bookKey.iv);
            QByteArray back;
            for (qsizetype at = 0; at < file.size(); at += chunk)
                decryptor.update(QByteArrayView(file).sliced(at, std::min(chunk, file.size() - at)), back);
            decryptor.finish(back);
            ASSERT_EQ(back, content);
        }
    }
}

TEST(BookCipher, decryptionRejectsBadLengthsAndPadding)
{
    const QByteArray iv(16, '\x02');
    const QByteArray file = encryptBook(QByteArray("a short book"), kKey, iv);
    // A changed last byte: flip the ciphertext so that the decrypted padding value becomes x.
    const auto withLastPlainByte = [&](unsigned char value) {
        QByteArray changed = file;
        const char plainLast = aes256Ctr(file, kKey, iv).back();
        // Ciphertext XOR plaintext is the keystream byte, and XOR with the wanted value encrypts
        // that value in its place. The 12-byte text ends in padding value 4, so asking for 17
        // flips the bits 4 ^ 17 = 0x15.
        changed.back() = char(changed.back() ^ plainLast ^ char(value));
        return changed;
    };
    // Empty input gets the length message although zero is a multiple of 16. Padding value 3 is
    // within range but fails because the two bytes before it are still 4.
    struct Case {
        const char *name;
        QByteArray bookFile;
        const char *message;
    } cases[] = {
        {"empty", QByteArray(), "Input data length must be a multiple of cipher's block size"},
        {"cut short", file.left(15), "Input data length must be a multiple of cipher's block size"},
        {"padding 0", withLastPlainByte(0), "Invalid or corrupted pad block"},
        {"padding 17", withLastPlainByte(17), "Invalid or corrupted pad block"},
        {"padding bytes differ", withLastPlainByte(3), "Invalid or corrupted pad block"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decryptBook(c.bookFile, kKey, iv);
            ADD_FAILURE() << "decrypted";
        } catch (const Error &error) {
            EXPECT_EQ(error.message().toStdString(), c.message);
        }
    }
}

TEST(BookCipher, foreignPlaintextDecodesLenientlyToLowBytes)
{
    const QByteArray iv(16, '\x03');
    // Decoding goes through UTF-16 units and keeps the low byte of each. A malformed sequence
    // becomes U+FFFD, hence fd, and a valid byte that follows it is kept.
    struct Case {
        QByteArray plain;
        QByteArray content;
    } cases[] = {
        {QByteArray::fromHex("e282ac"), QByteArray::fromHex("ac")},     // U+20AC -> low byte
        {QByteArray::fromHex("f09f9880"), QByteArray::fromHex("3d00")}, // U+1F600 -> surrogates D83D DE00
        {QByteArray::fromHex("ff41"), QByteArray::fromHex("fd41")},     // invalid byte
        {QByteArray::fromHex("c341"), QByteArray::fromHex("fd41")},     // broken pair
        {QByteArray::fromHex("41c3"), QByteArray::fromHex("41fd")},     // unfinished at the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plain.toHex().toStdString());
        // The padding is added by hand, since encryptBook would expand these bytes again instead
        // of storing them as they are. Three bytes of text get 13 bytes of value 13.
        const int k = 16 - int(c.plain.size() % 16);
        const QByteArray file = aes256Ctr(c.plain + QByteArray(k, char(k)), kKey, iv);
        EXPECT_EQ(decryptBook(file, kKey, iv).toHex(), c.content.toHex());
    }
}

TEST(BookKeys, freshRandomKeysOfTheRightSizeInBase64)
{
    const BookKey a = BookKey::generate();
    const BookKey b = BookKey::generate();
    EXPECT_NE(a.key, b.key);
    EXPECT_NE(a.iv, b.iv);
    // The lengths and the equals signs together fix the raw sizes: 44 characters with one sign are
    // 33 - 1 = 32 bytes, and 24 characters with two are 18 - 2 = 16 bytes.
    const QByteArray keyText = a.key.toBase64();
    const QByteArray ivText = a.iv.toBase64();
    EXPECT_EQ(keyText.size(), 44);
    EXPECT_TRUE(keyText.endsWith("=") && !keyText.endsWith("=="));
    EXPECT_EQ(ivText.size(), 24);
    EXPECT_TRUE(ivText.endsWith("=="));
}
