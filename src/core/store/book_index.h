#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "core/base/error.h"

#include <functional>
#include <memory>
#include <optional>

namespace kovalin {

// The book file is not the one that was downloaded (for a book an earlier version stored: the one
// its first full reading found). Nothing of it is shown; it can only be downloaded again.
class BookDamagedError : public Error {
public:
    explicit BookDamagedError(const QString &why = {})
        : Error(why.isEmpty() ? QStringLiteral("The book file is damaged")
                              : QStringLiteral("The book file is damaged (%1)").arg(why))
    {
    }
};

// Where in a book file each stretch of content begins, so that a reader can decrypt from the
// middle, and a tag of each stretch's file bytes, so that a reader notices a damaged stretch
// before it decodes it. Content byte i * step() starts at file offset entries()[i]; counter
// mode keeps the file's offsets those of the expanded text (see BookEncryptor). The tags are
// keyed by the book's key and a salt of the index's own: an index of another download of the
// same book, or one changed by anyone without the key, does not fit, and two indexes of one file
// are equal in what they say, not in their bytes.
class BookIndex {
public:
    static constexpr qint64 kDefaultStep = qint64{4} * 1024;
    // A reader holds one step of content at a time, so the step stays well within memory.
    static constexpr qint64 kMaxStep = qint64{16} * 1024 * 1024;
    static constexpr qsizetype kTagSize = 16;

    BookIndex() = default;

    qint64 step() const { return m_step; }
    qint64 contentLength() const { return m_contentLength; }
    qint64 fileLength() const { return m_fileLength; }
    const QList<qint64> &entries() const { return m_entries; }
    // The file bytes of stretch i: from entries()[i] to the next entry, the last up to the end
    // of the file (its padding included).
    qint64 stretchEnd(qsizetype stretch) const;
    // True when these are the file bytes the index was made from for that stretch.
    bool fits(qsizetype stretch, QByteArrayView fileBytes) const;

    // Reads the book file once, a chunk at a time. Throws Error when it cannot be read, when its
    // length or padding is wrong (as BookDecryptor::finish), or when its text is not an expansion
    // that decodeBookText takes. The tags then vouch for the file as it is now. checkpoint, when
    // given, is called before each chunk; what it throws ends the pass.
    static BookIndex build(const QString &bookFile, const QByteArray &key, const QByteArray &iv,
                           qint64 step = kDefaultStep, const std::function<void()> &checkpoint = {});

    // What the secret store keeps of the index made at a book's download, so that the index can
    // be trusted, and made again, without trusting the disk: the step, the salt of the tags' key
    // and the index's own tag. Another index of the same file made with the same salt and step
    // has the same digest; an index of any other file does not.
    QByteArray digest() const;
    bool matchesDigest(QByteArrayView digest) const;
    // build() with the digest's salt and step. Throws BookDamagedError when the file is not the
    // one the digest was taken of, whatever else is wrong with it.
    static BookIndex rebuild(const QString &bookFile, const QByteArray &key, const QByteArray &iv,
                             QByteArrayView digest, const std::function<void()> &checkpoint = {});

    QByteArray serialise() const;
    // Nothing when the data is damaged, of another version, made for another key, or does not
    // fit a book file of that length: the caller then builds the index afresh.
    static std::optional<BookIndex> deserialise(QByteArrayView data, qint64 bookFileLength, const QByteArray &key);
    // Readies the crypto library's algorithms for books: their first use loads and sets them up,
    // milliseconds that the first book opened need not wait for when this runs ahead of it.
    static void loadAlgorithms();

    // The same stretches of the same file; the tags and their key may differ.
    bool sameLayout(const BookIndex &other) const
    {
        return m_step == other.m_step && m_contentLength == other.m_contentLength && m_fileLength == other.m_fileLength
               && m_entries == other.m_entries;
    }
    bool operator==(const BookIndex &) const = default;

private:
    friend class BookIndexBuilder;

    static BookIndex build(const QString &bookFile, const QByteArray &key, const QByteArray &iv, qint64 step,
                           const QByteArray &salt, const std::function<void()> &checkpoint);
    // Everything serialise() writes before the index's own tag, and that tag.
    QByteArray body() const;
    QByteArray ownTag() const;

    qint64 m_step = kDefaultStep;
    qint64 m_contentLength = 0;
    qint64 m_fileLength = 0;
    QList<qint64> m_entries;
    QByteArray m_tags; // kTagSize bytes a stretch
    QByteArray m_salt;
    QByteArray m_tagKey;
};

// Builds the index from the content and the file bytes as they are encrypted, so that a
// download keeps it without reading the book again.
class BookIndexBuilder {
public:
    // Throws Error for a key that is not 32 bytes or a step outside 1 to BookIndex::kMaxStep.
    explicit BookIndexBuilder(const QByteArray &key, qint64 step = BookIndex::kDefaultStep);
    ~BookIndexBuilder();
    BookIndexBuilder(const BookIndexBuilder &) = delete;
    BookIndexBuilder &operator=(const BookIndexBuilder &) = delete;

    // The same pieces, in the same order, as given to BookEncryptor::update, and what it wrote
    // for each.
    void update(QByteArrayView content, QByteArrayView fileBytes);
    // With what BookEncryptor::finish wrote: the index of the whole file.
    BookIndex finish(QByteArrayView fileBytes);

private:
    struct Tagger;
    std::unique_ptr<Tagger> m_tagger;
    BookIndex m_index;
    qint64 m_expandedLength = 0;
};

} // namespace kovalin
