// Book encryption and decryption in pieces, with a fixed test key. Input layout:
//   byte 0        bit 0 set: round trip of the payload as a book's content;
//                 clear: the payload is a book file to decrypt
//   byte 1        low 4 bits: how many piece-size bytes follow; high 4 bits: r, the payload is
//                 used r + 1 times over (so that short inputs reach past the 32 KiB stretches)
//   piece sizes   b < 0xF0: b bytes (0: an empty piece); b >= 0xF0: (b - 0xEF) * 4 KiB;
//                 used in turn, over and over; none: one piece
//   the rest      the payload
// Checks: decryption either gives the same bytes whatever the split points, or throws our
// error, the same one as in one piece; a round trip gives the content back, and encrypting in
// pieces writes the same file as in one go.

#include "fuzz_support.h"

#include "core/store/book_cipher.h"

#include <QList>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace kovalin;

namespace {

// Test values only, recognisable as such; no book was ever encrypted with them.
const QByteArray kKey = QByteArrayLiteral("kovalin-fuzz-test-key-not-secret");
const QByteArray kIv = QByteArrayLiteral("fuzz-test-iv-016");

struct Outcome {
    QByteArray bytes;
    std::optional<QString> error;
    bool operator==(const Outcome &) const = default;
};

class Pieces {
public:
    explicit Pieces(QList<qsizetype> sizes, qsizetype first = 0) : m_sizes(std::move(sizes)), m_next(first) {}
    // Each piece in a block of its own size, so that a read past a piece's end leaves the block.
    template <typename Step>
    void feed(const QByteArray &data, Step &&step)
    {
        qsizetype done = 0;
        do {
            qsizetype length = data.size() - done;
            if (!m_sizes.isEmpty())
                length = std::min(length, m_sizes[m_next++ % m_sizes.size()]);
            const std::unique_ptr<char[]> piece(new char[std::size_t(std::max<qsizetype>(length, 1))]);
            std::copy(data.constData() + done, data.constData() + done + length, piece.get());
            step(QByteArrayView(piece.get(), length));
            done += length;
        } while (done < data.size());
    }

private:
    QList<qsizetype> m_sizes;
    qsizetype m_next;
};

Outcome decryptInPieces(const QByteArray &file, Pieces pieces)
{
    Outcome outcome;
    try {
        BookDecryptor decryptor(kKey, kIv);
        pieces.feed(file, [&](QByteArrayView piece) { decryptor.update(piece, outcome.bytes); });
        decryptor.finish(outcome.bytes);
    } catch (const Error &error) {
        return Outcome{{}, error.text()};
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }
    return outcome;
}

Outcome decryptWhole(const QByteArray &file)
{
    try {
        return Outcome{decryptBook(file, kKey, kIv), std::nullopt};
    } catch (const Error &error) {
        return Outcome{{}, error.text()};
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }
}

void checkRoundTrip(const QByteArray &content, const QList<qsizetype> &sizes)
{
    if (content.isEmpty()) {
        // A book without content is refused, with our error.
        try {
            BookEncryptor encryptor(kKey, kIv);
            QByteArray out;
            encryptor.finish(out);
            fuzz::fail("a book without content was encrypted", __FILE__, __LINE__);
        } catch (const Error &) {
        } catch (...) {
            FUZZ_FOREIGN_EXCEPTION();
        }
        return;
    }
    QByteArray file;
    try {
        BookEncryptor encryptor(kKey, kIv);
        Pieces(sizes).feed(content, [&](QByteArrayView piece) { encryptor.update(piece, file); });
        encryptor.finish(file);
    } catch (...) {
        fuzz::fail("encrypting content threw", __FILE__, __LINE__);
    }
    FUZZ_CHECK(file.size() % 16 == 0);
    FUZZ_CHECK(file == encryptBook(content, kKey, kIv));
    // Other split points for the way back than for the way there.
    const Outcome back = decryptInPieces(file, Pieces(sizes, 1));
    FUZZ_CHECK(!back.error);
    FUZZ_CHECK(back.bytes == content);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool roundTrip = data[0] & 1;
    const std::size_t sizeCount = data[1] & 0x0F;
    const int repeat = data[1] >> 4;
    if (size < 2 + sizeCount)
        return 0;
    QList<qsizetype> sizes;
    for (std::size_t i = 0; i < sizeCount; ++i) {
        const unsigned b = data[2 + i];
        sizes.append(b < 0xF0 ? qsizetype(b) : qsizetype(b - 0xEF) * 4096);
    }
    // Empty pieces alone would never get through the data.
    if (!sizes.isEmpty() && std::all_of(sizes.begin(), sizes.end(), [](qsizetype s) { return s == 0; }))
        sizes.append(1);
    const QByteArray once = fuzz::bytesOf(data + 2 + sizeCount, size - 2 - sizeCount);
    const QByteArray payload = once.repeated(repeat + 1);

    if (roundTrip) {
        checkRoundTrip(payload, sizes);
    } else {
        const Outcome pieces = decryptInPieces(payload, Pieces(sizes));
        FUZZ_CHECK(pieces == decryptWhole(payload));
    }
    return 0;
}
