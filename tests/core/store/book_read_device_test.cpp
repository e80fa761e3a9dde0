/*
 * Stores encrypted books in a temporary folder and checks that an index over the expanded file
 * lets a device read any content range without decrypting from the start. The index is made either
 * alongside the encryption or by a later pass over the file, and both ways must agree. A device is
 * given the path, key, IV and index, then opened, then read by seeking. The later tests change the
 * index or the file and expect a refusal, an exception or a failed read in place of wrong content.
 */
#include "core/store/book_cipher.h"
#include "core/store/book_index.h"
#include "core/store/book_read_device.h"

#include "core/base/error.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace kovalin;

namespace {

const QByteArray kKey = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
// The counter wraps to zero a few blocks in, and before that a carry runs through 15 bytes.
const QByteArray kWrappingIv = QByteArray::fromHex("fffffffffffffffffffffffffffffffa");
// Here the carry comes at block 16, file byte 256, where the counter turns from 00ff...ff to
// 0100...00. The wrapping IV reaches zero at block 6, file byte 96.
const QByteArray kCarryingIv = QByteArray::fromHex("00fffffffffffffffffffffffffffff0");

// A PDF's text header, then bytes of every value, so that the expansion varies.
QByteArray bookContent(qsizetype size)
{
    // Sizes under the header's 23 bytes just cut it short. The size also seeds the generator, so
    // two calls with one size give equal content, which lets a test make the content again for
    // comparison.
    QByteArray content = QByteArray("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n").left(size);
    QRandomGenerator generator{quint32(size)};
    while (content.size() < size)
        content.append(char(generator.bounded(256)));
    return content;
}

// Encrypts in uneven pieces, keeping the index as a download would.
struct StoredBook {
    QString path;
    BookIndex index;
};
StoredBook storeBook(const QTemporaryDir &dir, const QByteArray &content, const QByteArray &iv, qint64 step)
{
    BookEncryptor encryptor(kKey, iv);
    BookIndexBuilder builder(kKey, step);
    QByteArray file;
    for (qsizetype at = 0; at < content.size(); at += 777) {
        const QByteArrayView piece = QByteArrayView(content).sliced(at, std::min<qsizetype>(777, content.size() - at));
        const qsizetype before = file.size();
        encryptor.update(piece, file);
        // The builder gets each content piece together with the encrypted bytes that piece added
        // to the file, found by the length noted before the update. Both streams must arrive in
        // step and in order. Pieces of 777 bytes line up with neither the blocks nor the index
        // steps used here.
        builder.update(piece, QByteArrayView(file).sliced(before));
    }
    const qsizetype before = file.size();
    encryptor.finish(file);
    // The bytes that the encryptor's finish adds, padding included, go to the builder's finish, so
    // the index covers the file to its last byte.
    BookIndex index = builder.finish(QByteArrayView(file).sliced(before));
    // The name holds only size and step, not the IV, so storing a second book with the same two
    // values in one folder overwrites the first.
    const QString path = dir.filePath(QStringLiteral("book-%1-%2.enc").arg(content.size()).arg(step));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file);
    return {path, std::move(index)};
}

// A failed read and a read at the end both come back here as an empty array. Tests that must tell
// them apart call read with a buffer, which gives -1 on failure.
QByteArray readAt(BookReadDevice &device, qint64 offset, qint64 length)
{
    EXPECT_TRUE(device.seek(offset));
    return device.read(length);
}

} // namespace

TEST(BookIndex, streamingBuildEqualsTheIndexKeptWhileEncrypting)
{
    QTemporaryDir dir;
    for (const qsizetype size : {1, 15, 16, 17, 63, 64, 65, 128, 1000, 4099}) {
        for (const qint64 step : {1, 64, 1000}) {
            SCOPED_TRACE(QStringLiteral("size %1 step %2").arg(size).arg(step).toStdString());
            const StoredBook book = storeBook(dir, bookContent(size), kWrappingIv, step);
            const BookIndex built = BookIndex::build(book.path, kKey, kWrappingIv, step);
            EXPECT_TRUE(built.sameLayout(book.index));
            EXPECT_EQ(built.contentLength(), size);
            EXPECT_EQ(built.fileLength(), QFile(book.path).size());
            // One entry for each step begun, rounding up: with step 64, a content of 64 bytes has
            // one entry and 65 bytes have two.
            EXPECT_EQ(built.entries().size(), (size + step - 1) / step);
        }
    }
}

TEST(BookReadDevice, readsAnywhereMatchTheContent)
{
    QTemporaryDir dir;
    struct Book {
        qsizetype size;
        qint64 step;
        QByteArray iv;
    } books[] = {
        {5007, 64, kWrappingIv},
        {4096, 1000, kCarryingIv},
        {1, 64, kWrappingIv},
        {70'001, BookIndex::kDefaultStep, kCarryingIv},
    };
    for (const Book &b : books) {
        SCOPED_TRACE(QStringLiteral("size %1 step %2").arg(b.size).arg(b.step).toStdString());
        const QByteArray content = bookContent(b.size);
        const StoredBook book = storeBook(dir, content, b.iv, b.step);
        BookReadDevice device(book.path, kKey, b.iv, book.index);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly)) << device.errorString().toStdString();
        EXPECT_FALSE(device.isSequential());
        EXPECT_EQ(device.size(), b.size);

        // A content byte of two file bytes split by a block edge: the read starts half a
        // block of keystream in, and its neighbour's read starts just after it.
        qint64 split = -1;
        // Walks the content while counting the file bytes before it. A byte from 0x80 up takes
        // two, so one that starts at position 15 of a block has its second half in the next block.
        // If there is none, as in the one-byte book, split stays -1 and the reads that would start
        // below zero are skipped.
        for (qint64 i = 0, expanded = 0; i < content.size() && split < 0; ++i) {
            if (expanded % 16 == 15 && static_cast<unsigned char>(content[i]) >= 0x80)
                split = i;
            expanded += 1 + (static_cast<unsigned char>(content[i]) >> 7);
        }
        const qint64 size = b.size;
        const qint64 step = b.step;
        // With step 64, the read at 2 * step - 1 covers bytes 127 to 192: the last byte of one
        // step, a whole step and the first byte of the next. Reads past the end must return just
        // what is left, so ten bytes asked for at size - 3 give three.
        struct Read {
            qint64 offset;
            qint64 length;
        } reads[] = {
            {0, 1},
            {0, 40},
            {15, 2},
            {16, 16},
            {17, 31}, //
            {step - 1, 1},
            {step, 1},
            {step + 1, 5},
            {step - 3, 7}, // a step edge
            {2 * step - 1, step + 2},
            {1, 3 * step}, // across steps
            {split, 1},
            {split, 3},
            {split + 1, 2},
            {split - 1, 2}, //
            {size - size % 16, 16},
            {size - 5, 5},
            {size - 1, 1},
            {size - 3, 10}, // the end
            {size, 4},
            {size / 2, 0},
            {0, size},
        };
        for (const Read &r : reads) {
            // An offset equal to the size stays in, because reading at the end must give nothing
            // rather than an error. Small books drop the offsets that lie beyond them.
            if (r.offset < 0 || r.offset > size)
                continue;
            SCOPED_TRACE(QStringLiteral("read %1 + %2").arg(r.offset).arg(r.length).toStdString());
            EXPECT_EQ(readAt(device, r.offset, r.length).toHex(), content.mid(r.offset, r.length).toHex());
        }
        QRandomGenerator generator(7);
        for (int i = 0; i < 200; ++i) {
            // The upper bound is exclusive, so the + 1 lets an offset fall exactly on the end.
            // Lengths run from zero to three steps, and the fixed seed repeats the same reads on
            // every run.
            const qint64 offset = generator.bounded(size + 1);
            const qint64 length = generator.bounded(3 * step + 1);
            ASSERT_EQ(readAt(device, offset, length), content.mid(offset, length)) << offset << " + " << length;
        }
        device.seek(0);
        EXPECT_EQ(device.readAll(), content);
        EXPECT_TRUE(device.atEnd());
    }
}

TEST(BookIndex, serialisedIndexRoundTripsAndDamageIsRefused)
{
    QTemporaryDir dir;
    for (const qsizetype size : {1, 64, 5007}) {
        const StoredBook book = storeBook(dir, bookContent(size), kWrappingIv, 64);
        const auto back = BookIndex::deserialise(book.index.serialise(), book.index.fileLength(), kKey);
        ASSERT_TRUE(back) << size;
        EXPECT_EQ(*back, book.index) << size;
    }

    const StoredBook book = storeBook(dir, bookContent(5007), kWrappingIv, 64);
    const QByteArray good = book.index.serialise();
    const qint64 fileLength = book.index.fileLength();
    // Changes that the tag alone would catch, and changes behind a tag made anew with the key
    // that the structure must catch.
    const QByteArray tagKey =
        QMessageAuthenticationCode::hash("book index tags" + good.mid(28, 16), kKey, QCryptographicHash::Sha256);
    // Overwrites bytes in place, so the length and the later offsets stay as they were. With
    // retag, the last 32 bytes become a new HMAC over everything before them.
    const auto changed = [&](qsizetype at, QByteArray bytes, bool retag) {
        QByteArray data = good;
        data.replace(at, bytes.size(), bytes);
        if (retag)
            data.replace(data.size() - 32, 32,
                         QMessageAuthenticationCode::hash(data.chopped(32), tagKey, QCryptographicHash::Sha256));
        return data;
    };
    // This must be accepted before the cases below mean anything: if the tag computed here did not
    // match the index's own, each retagged case would be refused for its tag and the structure
    // checks would go untested.
    ASSERT_TRUE(BookIndex::deserialise(changed(0, "K", true), fileLength, kKey)) << "the test's tags are the index's";
    const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    const auto le64 = [](quint64 v) { return QByteArray(reinterpret_cast<const char *>(&v), 8); };
    // The two lambdas above copy the number's memory as it lies, which is little-endian only on
    // such a machine. They are not called until after this check.
    ASSERT_EQ(QSysInfo::ByteOrder, QSysInfo::LittleEndian);
    // The 5007-byte book has 79 entries at step 64, and 5056 = 79 * 64 is the longest content with
    // that count, so the number of entries alone cannot give the wrong length away. In the salt
    // case the tag key is derived from the changed salt, so a tag made with the old key no longer
    // matches.
    struct Case {
        const char *name;
        QByteArray data;
        qint64 fileLength;
    } cases[] = {
        {"empty", QByteArray(), fileLength},
        {"cut short", good.chopped(1), fileLength},
        {"a byte more", good + 'x', fileLength},
        {"an entry changed", changed(48, "\x01", false), fileLength},
        {"another salt, the tag made with the old key", changed(30, "\x01", true), fileLength},
        {"another magic", changed(0, "KBIY", true), fileLength},
        {"another version", changed(4, "\x01", true), fileLength},
        {"the book file changed length", good, fileLength + 16},
        {"entries decreasing", changed(44, le32(0xFFFFFFFF), true), fileLength},
        {"an entry more than two steps on", changed(44, le32(65), true), fileLength},
        {"step zero", changed(8, le32(0), true), fileLength},
        {"content too long for the file", changed(12, le64(5056), true), fileLength},
        {"content as long as the file", changed(12, le64(quint64(fileLength)), true), fileLength},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(BookIndex::deserialise(c.data, c.fileLength, kKey));
    }
    // Another download of the book has another key: its index does not fit.
    QByteArray otherKey = kKey;
    otherKey[0] = char(otherKey[0] ^ 1);
    EXPECT_FALSE(BookIndex::deserialise(good, fileLength, otherKey));
}

TEST(BookIndex, buildRefusesADamagedOrForeignFile)
{
    QTemporaryDir dir;
    const StoredBook book = storeBook(dir, bookContent(3000), kCarryingIv, 64);
    QFile in(book.path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray file = in.readAll();
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile out(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return out.fileName();
    };
    // The first padding byte changed, so that the padding bytes differ.
    const int k = static_cast<unsigned char>(aes256Ctr(file, kKey, kCarryingIv).back());
    // With a single padding byte, the first would also be the last, and the change below would
    // alter the length value instead of making the bytes differ.
    ASSERT_GE(k, 2);
    QByteArray lastBlockChanged = file;
    lastBlockChanged[file.size() - k] = char(file[file.size() - k] ^ 0x01);
    QByteArray padByteChanged = file;
    // Counter mode passes a flipped bit straight to the plaintext. The padding value is at most
    // 16, so setting 0x40 makes it at least 66, more than a block can hold.
    padByteChanged.back() = char(padByteChanged.back() ^ 0x40);
    // Text the lenient decryptor takes but this program never writes: U+20AC.
    const QByteArray foreign = aes256Ctr(QByteArray::fromHex("41e282ac") + QByteArray(12, '\x0c'), kKey, kCarryingIv);
    struct Case {
        const char *name;
        QString path;
    } cases[] = {
        {"padding", write("padding", lastBlockChanged)}, {"padding length", write("padding-length", padByteChanged)},
        {"cut short", write("cut", file.chopped(5))},    {"empty", write("empty", QByteArray())},
        {"foreign text", write("foreign", foreign)},     {"missing", dir.filePath(QStringLiteral("missing"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(BookIndex::build(c.path, kKey, kCarryingIv, 64), Error);
    }
    // A step of zero, a step over the maximum and a 16-byte key are turned down by the
    // constructor, before any content arrives.
    EXPECT_THROW(BookIndexBuilder(kKey, 0), Error);
    EXPECT_THROW(BookIndexBuilder(kKey, BookIndex::kMaxStep + 1), Error);
    EXPECT_THROW(BookIndexBuilder(kKey.left(16)), Error);
}

TEST(BookReadDevice, aFileThatNoLongerFitsItsIndexGivesErrorsNotWrongBytes)
{
    QTemporaryDir dir;
    const QByteArray content = bookContent(3000);
    const StoredBook book = storeBook(dir, content, kCarryingIv, 64);

    BookReadDevice writable(book.path, kKey, kCarryingIv, book.index);
    EXPECT_FALSE(writable.open(QIODevice::ReadWrite));
    BookReadDevice badKey(book.path, kKey.left(16), kCarryingIv, book.index);
    EXPECT_FALSE(badKey.open(QIODevice::ReadOnly));
    // The different size gives this book its own path, so the first file stays whole and only the
    // index passed to the next device belongs to another book.
    const StoredBook other = storeBook(dir, bookContent(3100), kCarryingIv, 64);
    BookReadDevice stale(book.path, kKey, kCarryingIv, other.index);
    EXPECT_FALSE(stale.open(QIODevice::ReadOnly));
    EXPECT_FALSE(stale.errorString().isEmpty());

    BookReadDevice device(book.path, kKey, kCarryingIv, book.index);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    EXPECT_EQ(device.write("x"), -1);
    EXPECT_EQ(readAt(device, 0, 10), content.left(10));
    // Cut short while open: the end is gone, the start still reads.
    ASSERT_TRUE(QFile::resize(book.path, book.index.fileLength() - 32));
    char buffer[10];
    ASSERT_TRUE(device.seek(2990));
    EXPECT_EQ(device.read(buffer, 10), -1);
    EXPECT_FALSE(device.errorString().isEmpty());
    // A read that failed on the shortened file does not stop later ones, unlike damage found by a
    // tag, after which each read fails.
    EXPECT_EQ(readAt(device, 100, 10), content.mid(100, 10));

    // Same length, other text: the steps no longer decode to their length.
    QFile out(book.path);
    // Opening for writing truncates the same file in place, so the device, still open from before,
    // sees the new text on its next read.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    QByteArray file;
    BookEncryptor encryptor(kKey, kCarryingIv);
    // Each 'a' takes one file byte, and one byte short of the length leaves room for a single byte
    // of padding, so the new file matches the index in length.
    encryptor.update(QByteArray(book.index.fileLength() - 1, 'a'), file);
    encryptor.finish(file);
    ASSERT_EQ(file.size(), book.index.fileLength());
    out.write(file);
    out.close();
    EXPECT_EQ(readAt(device, 2000, 10), QByteArray());
    EXPECT_FALSE(device.errorString().isEmpty());
}

TEST(BookReadDevice, aDamagedByteAnywhereIsNoticedWhereItIsRead)
{
    QTemporaryDir dir;
    const QByteArray content = bookContent(70'001);
    const StoredBook book = storeBook(dir, content, kCarryingIv, 4096);
    QFile in(book.path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray file = in.readAll();
    in.close();
    const qint64 length = book.index.fileLength();
    // A flip in the clear text of a stretch still decodes to its length: only the tag tells.
    struct Case {
        const char *name;
        qint64 at;
        // For the middle case this is 70,001 / 2 = 35,000, well inside the step from 32,768 to
        // 36,863. The file's middle byte falls in the same stretch even though the expansion is
        // not perfectly even.
        qint64 readFrom;
        bool stillWellFormed;
    } cases[] = {
        {"start", 0, 0, true},
        {"middle", length / 2, content.size() / 2, true},
        {"padding", length - 1, content.size() - 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray damaged = file;
        // Flipping the lowest bit keeps expanded text valid: ASCII stays ASCII, a continuation
        // byte stays one, and the lead bytes c2 and c3 turn into each other. In the last byte it
        // changes the padding length, which the other padding bytes then contradict.
        damaged[c.at] = char(damaged[c.at] ^ 0x01);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(damaged);
        out.close();
        BookReadDevice device(path, kKey, kCarryingIv, book.index);
        int found = 0;
        // Sender and receiver are the same object on one thread, so the slot runs during the read
        // and the count is up to date when read returns.
        QObject::connect(&device, &BookReadDevice::damageFound, &device, [&found] { ++found; });
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        // Far from the damage, the book reads.
        const qint64 away = c.readFrom < content.size() / 4 ? content.size() - 10 : 10;
        EXPECT_EQ(readAt(device, away, 10), content.mid(away, 10));
        // Opening the device and reading elsewhere do not reveal the damage; it is noticed only
        // when its own stretch is read.
        EXPECT_FALSE(device.isDamaged());
        char buffer[4];
        ASSERT_TRUE(device.seek(std::max<qint64>(c.readFrom - 2, 0)));
        // In the padding case three content bytes remain at this position, yet the result must be
        // -1 and not a short read of three.
        EXPECT_EQ(device.read(buffer, 4), -1);
        ASSERT_TRUE(device.seek(std::max<qint64>(c.readFrom - 2, 0)));
        EXPECT_EQ(device.read(buffer, 4), -1);
        EXPECT_TRUE(device.isDamaged());
        // The second failing read must not emit the signal again.
        EXPECT_EQ(found, 1);
        // Without the tags, the text alone would pass for the book.
        if (c.stillWellFormed) {
            EXPECT_NO_THROW(BookIndex::build(path, kKey, kCarryingIv, 4096));
        }
    }
}

TEST(BookReadDevice, onceDamageIsFoundEveryReadFailsWithoutTheFile)
{
    QTemporaryDir dir;
    const QByteArray content = bookContent(70'001);
    const StoredBook book = storeBook(dir, content, kCarryingIv, 4096);
    QFile file(book.path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray good = file.readAll();
    QByteArray damaged = good;
    damaged[good.size() / 2] = char(damaged[good.size() / 2] ^ 0x01);
    file.seek(0);
    file.write(damaged);
    // Without the flush the change could stay in this QFile's buffer, and the device, which has
    // its own handle, would read the old bytes.
    file.flush();

    BookReadDevice device(book.path, kKey, kCarryingIv, book.index);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    // This succeeds before the damage is met, so the failure at the same position in the loop
    // below comes from the device's remembered state and not from the file.
    EXPECT_EQ(readAt(device, 10, 10), content.mid(10, 10));
    EXPECT_EQ(readAt(device, content.size() / 2, 10), QByteArray());
    ASSERT_TRUE(device.isDamaged());
    // The file as it was downloaded again, under the same open handle: a device that went back to
    // the file would now read it; QtPdf's retries must end instead.
    file.seek(0);
    file.write(good);
    file.flush();
    for (const qint64 at : {qint64(10), qint64(content.size() / 2), qint64(content.size() - 10)}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(readAt(device, at, 10), QByteArray());
    }
}
