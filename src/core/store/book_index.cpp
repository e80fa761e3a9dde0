#include "core/store/book_index.h"

#include "core/base/error.h"
#include "core/store/book_cipher.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace kovalin {

namespace {

constexpr int kBlock = 16;
// A multiple of the block, so that the last chunk holds the whole padding block.
constexpr qint64 kChunk = qint64{1024} * 1024;

// The serialised form: the header, one 32-bit word per entry after the first (always 0),
// then the first bytes of the SHA-256 of everything before them.
constexpr char kMagic[4] = {'K', 'B', 'I', 'X'};
constexpr quint8 kVersion = 1;
constexpr qsizetype kHeaderSize = 4 + 4 + 4 + 8 + 8;
constexpr qsizetype kHashSize = 8;

QByteArray shortHash(QByteArrayView data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).left(kHashSize);
}

void checkStep(qint64 step)
{
    if (step < 1 || step > BookIndex::kMaxStep)
        throw Error(QStringLiteral("A book index step must be between 1 and %1 bytes").arg(BookIndex::kMaxStep));
}

qint64 entryCount(qint64 contentLength, qint64 step)
{
    return (contentLength + step - 1) / step;
}

} // namespace

BookIndex BookIndex::build(const QString &bookFile, const QByteArray &key, const QByteArray &iv, qint64 step)
{
    checkStep(step);
    QFile file(bookFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("The book file could not be opened: %1").arg(file.errorString()));
    const qint64 fileLength = file.size();
    if (fileLength == 0 || fileLength % kBlock != 0)
        throw Error(QStringLiteral("Input data length must be a multiple of cipher's block size"));

    BookIndex index;
    index.m_step = step;
    index.m_fileLength = fileLength;
    BookKeystream keystream(key, iv);
    QByteArray chunk(std::min(kChunk, fileLength), '\0');
    // The padding is walked as content and taken off at the end, when the last block shows
    // how long it is.
    qint64 counted = 0;
    bool wellFormed = true;
    bool afterLead = false;
    for (qint64 offset = 0; offset < fileLength;) {
        const qint64 length = std::min(kChunk, fileLength - offset);
        if (file.read(chunk.data(), length) != length)
            throw Error(QStringLiteral("The book file could not be read: %1").arg(file.errorString()));
        keystream.apply(chunk.data(), length);
        const auto *p = reinterpret_cast<const unsigned char *>(chunk.constData());
        for (qint64 i = 0; i < length; ++i) {
            const unsigned b = p[i];
            if (afterLead) {
                wellFormed &= (b & 0xC0) == 0x80;
                afterLead = false;
                continue;
            }
            // BookEncryptor writes a byte below 0x80 alone and any other as 0xC2 or 0xC3
            // and a continuation; a reader decodes exactly that and nothing else.
            wellFormed &= b < 0x80 || b == 0xC2 || b == 0xC3;
            afterLead = b >= 0x80;
            if (counted % step == 0)
                index.m_entries.append(offset + i);
            ++counted;
        }
        offset += length;
        if (offset == fileLength) {
            const int k = p[length - 1];
            if (k < 1 || k > kBlock || std::any_of(p + length - k, p + length, [k](unsigned char b) { return b != k; }))
                throw Error(QStringLiteral("Invalid or corrupted pad block"));
            counted -= k;
        }
    }
    if (!wellFormed || afterLead)
        throw Error(QStringLiteral("The book file does not hold the text that this program writes"));
    index.m_contentLength = counted;
    index.m_entries.resize(entryCount(counted, step));
    return index;
}

QByteArray BookIndex::serialise() const
{
    QByteArray out(kHeaderSize, '\0');
    char *header = out.data();
    std::copy(std::begin(kMagic), std::end(kMagic), header);
    header[4] = char(kVersion);
    qToLittleEndian(quint32(m_step), header + 8);
    qToLittleEndian(quint64(m_contentLength), header + 12);
    qToLittleEndian(quint64(m_fileLength), header + 20);
    // Each step of content expands to between step and 2 * step bytes: only the excess is kept.
    for (qsizetype i = 1; i < m_entries.size(); ++i) {
        char word[4];
        qToLittleEndian(quint32(m_entries[i] - m_entries[i - 1] - m_step), word);
        out.append(word, 4);
    }
    out.append(shortHash(out));
    return out;
}

std::optional<BookIndex> BookIndex::deserialise(QByteArrayView data, qint64 bookFileLength)
{
    if (data.size() < kHeaderSize + kHashSize)
        return std::nullopt;
    const char *header = data.data();
    if (!std::equal(std::begin(kMagic), std::end(kMagic), header) || quint8(header[4]) != kVersion || header[5] != 0
        || header[6] != 0 || header[7] != 0)
        return std::nullopt;
    const qint64 step = qFromLittleEndian<quint32>(header + 8);
    const quint64 contentLength = qFromLittleEndian<quint64>(header + 12);
    const quint64 fileLength = qFromLittleEndian<quint64>(header + 20);
    if (step < 1 || step > kMaxStep || bookFileLength <= 0 || bookFileLength % kBlock != 0
        || fileLength != quint64(bookFileLength) || contentLength >= fileLength)
        return std::nullopt;
    const qint64 count = entryCount(qint64(contentLength), step);
    const qsizetype body = data.size() - kHeaderSize - kHashSize;
    if (body != std::max<qint64>(count - 1, 0) * 4)
        return std::nullopt;
    if (shortHash(data.first(data.size() - kHashSize)) != data.last(kHashSize))
        return std::nullopt;

    BookIndex index;
    index.m_step = step;
    index.m_contentLength = qint64(contentLength);
    index.m_fileLength = bookFileLength;
    index.m_entries.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        const qint64 excess = i == 0 ? 0 : qFromLittleEndian<quint32>(header + kHeaderSize + 4 * (i - 1));
        if (excess > step)
            return std::nullopt;
        index.m_entries.append(i == 0 ? 0 : index.m_entries.back() + step + excess);
    }
    // The expanded text ends within the last block, before its padding; the last stretch of
    // content takes between one and two bytes a byte.
    const qint64 last = index.m_entries.isEmpty() ? 0 : index.m_entries.back();
    const qint64 rest = index.m_contentLength - (count == 0 ? 0 : (count - 1) * step);
    if (last + rest > bookFileLength - 1 || last + 2 * rest < bookFileLength - kBlock)
        return std::nullopt;
    return index;
}

BookIndexBuilder::BookIndexBuilder(qint64 step)
{
    checkStep(step);
    m_index.m_step = step;
}

void BookIndexBuilder::update(QByteArrayView content)
{
    const qint64 step = m_index.m_step;
    for (const char c : content) {
        if (m_index.m_contentLength % step == 0)
            m_index.m_entries.append(m_expandedLength);
        m_expandedLength += 1 + (static_cast<unsigned char>(c) >> 7);
        ++m_index.m_contentLength;
    }
}

BookIndex BookIndexBuilder::finish() const
{
    BookIndex index = m_index;
    index.m_fileLength = m_expandedLength + kBlock - m_expandedLength % kBlock;
    return index;
}

} // namespace kovalin
