// Reading a book from the middle, with a fixed test key. Input layout:
//   byte 0        the index step: 1 + byte (1 to 256 bytes of content a stretch)
//   the rest      decrypted text of a book file: it is encrypted with the test key and written
//                 to a temporary file, so that every text, well formed or not, reaches the reader
// Checks: decodeBookText either refuses the text or gives what the full decoder gives; an index
// is built exactly when the whole decryption succeeds on text that decodeBookText takes; the
// device then reads the whole content and any stretch of it as the decryption gives them; the
// index survives serialisation, and refuses the file with one byte changed at the tags' stretch.
// The same bytes also go to BookIndex::deserialise, which must refuse them or give an index of
// the book file's length.

#include "fuzz_support.h"

#include "core/store/book_cipher.h"
#include "core/store/book_index.h"
#include "core/store/book_read_device.h"

#include <QFile>
#include <QTemporaryDir>

#include <optional>

using namespace kovalin;

namespace {

// Test values only, recognisable as such; no book was ever encrypted with them.
const QByteArray kKey = QByteArrayLiteral("kovalin-fuzz-test-key-not-secret");
const QByteArray kIv = QByteArrayLiteral("fuzz-test-iv-016");

std::optional<QByteArray> fullDecryption(const QByteArray &file)
{
    try {
        return decryptBook(file, kKey, kIv);
    } catch (const Error &) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const qint64 step = 1 + data[0];
    const QByteArray text = fuzz::bytesOf(data + 1, size - 1);
    const QByteArray file = aes256Ctr(text, kKey, kIv);
    const std::optional<QByteArray> content = fullDecryption(file);

    QByteArray decoded;
    if (decodeBookText(text, decoded)) {
        const char padding = char(16 - text.size() % 16);
        FUZZ_CHECK(decoded == decryptBook(aes256Ctr(text + QByteArray(padding, padding), kKey, kIv), kKey, kIv));
    }

    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("book.enc"));
    {
        QFile out(path);
        FUZZ_CHECK(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    }
    try {
        std::optional<BookIndex> back = BookIndex::deserialise(text, file.size(), kKey);
        FUZZ_CHECK(!back || back->fileLength() == file.size());

        std::optional<BookIndex> index;
        try {
            index = BookIndex::build(path, kKey, kIv, step);
        } catch (const Error &) {
        }
        if (!index)
            return 0;
        FUZZ_CHECK(content.has_value());
        FUZZ_CHECK(index->contentLength() == content->size());
        back = BookIndex::deserialise(index->serialise(), file.size(), kKey);
        FUZZ_CHECK(back && *back == *index);

        BookReadDevice device(path, kKey, kIv, *index);
        FUZZ_CHECK(device.open(QIODevice::ReadOnly));
        FUZZ_CHECK(device.readAll() == *content);
        const qint64 middle = content->size() / 3;
        FUZZ_CHECK(device.seek(middle) && device.read(step + 1) == content->mid(middle, step + 1));

        // One byte changed in the middle stretch: the reader refuses that stretch.
        QByteArray changed = file;
        const qsizetype at = qsizetype(index->entries()[index->entries().size() / 2]);
        changed[at] = char(changed[at] ^ 0x01);
        QFile out(path);
        FUZZ_CHECK(out.open(QIODevice::WriteOnly) && out.write(changed) == changed.size());
        out.close();
        BookReadDevice damaged(path, kKey, kIv, *index);
        FUZZ_CHECK(damaged.open(QIODevice::ReadOnly));
        damaged.readAll();
        FUZZ_CHECK(damaged.isDamaged());
    } catch (const Error &) {
        FUZZ_CHECK(false);
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }
    return 0;
}
