#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace kovalin {

// Where in a book file each stretch of content begins, so that a reader can decrypt from
// the middle: content byte i * step() starts at file offset entries()[i]. Counter mode
// keeps the file's offsets those of the expanded text (see BookEncryptor).
class BookIndex {
public:
    static constexpr qint64 kDefaultStep = qint64{64} * 1024;
    // A reader holds one step of content at a time, so the step stays well within memory.
    static constexpr qint64 kMaxStep = qint64{16} * 1024 * 1024;

    BookIndex() = default;

    qint64 step() const { return m_step; }
    qint64 contentLength() const { return m_contentLength; }
    qint64 fileLength() const { return m_fileLength; }
    const QList<qint64> &entries() const { return m_entries; }

    // Reads the book file once, a chunk at a time. Throws Error when it cannot be read,
    // when its length or padding is wrong (as BookDecryptor::finish), or when its text is
    // not the expansion that BookEncryptor writes.
    static BookIndex build(const QString &bookFile, const QByteArray &key, const QByteArray &iv,
                           qint64 step = kDefaultStep);

    QByteArray serialise() const;
    // Nothing when the data is damaged, of another version, or does not fit a book file of
    // that length: the caller then builds the index afresh.
    static std::optional<BookIndex> deserialise(QByteArrayView data, qint64 bookFileLength);

    bool operator==(const BookIndex &) const = default;

private:
    friend class BookIndexBuilder;

    qint64 m_step = kDefaultStep;
    qint64 m_contentLength = 0;
    qint64 m_fileLength = 0;
    QList<qint64> m_entries;
};

// Builds the index from the content as it is encrypted, so that a download can keep it
// without reading the book again.
class BookIndexBuilder {
public:
    // Throws Error for a step outside 1 to BookIndex::kMaxStep.
    explicit BookIndexBuilder(qint64 step = BookIndex::kDefaultStep);

    // The same pieces, in the same order, as given to BookEncryptor::update.
    void update(QByteArrayView content);
    // The index of the file that BookEncryptor::finish completes.
    BookIndex finish() const;

private:
    BookIndex m_index;
    qint64 m_expandedLength = 0;
};

} // namespace kovalin
