#include "core/store/book_index.h"

#include "core/async/cancellation.h"

#include "core/base/error.h"
#include "core/platform/file_system.h"
#include "core/store/book_cipher.h"

#include <QFile>
#include <QThreadPool>
#include <QtEndian>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>

namespace kovalin {

namespace {

constexpr int kBlock = 16;
// A multiple of the block, so that the last chunk holds the whole padding block.
constexpr qint64 kChunk = qint64{1024} * 1024;

// The serialised form: the header (with the salt of the tags' key), one 32-bit word per entry
// after the first (always 0), the tags, then the tag of everything before it.
constexpr char kMagic[4] = {'K', 'B', 'I', 'X'};
constexpr quint8 kVersion = 2;
constexpr qsizetype kSaltSize = 16;
constexpr qsizetype kHeaderSize = 4 + 4 + 4 + 8 + 8 + kSaltSize;
constexpr qsizetype kIndexTagSize = 32;

void checkStep(qint64 step)
{
    if (step < 1 || step > BookIndex::kMaxStep)
        throw Error(QStringLiteral("A book index step must be between 1 and %1 bytes").arg(BookIndex::kMaxStep));
}

qint64 entryCount(qint64 contentLength, qint64 step)
{
    return (contentLength + step - 1) / step;
}

// How many bytes the encryptor writes for this content.
qint64 expandedLength(QByteArrayView content)
{
    qint64 high = 0;
    for (const char c : content)
        high += static_cast<unsigned char>(c) >> 7;
    return content.size() + high;
}

// How many bytes of expanded text, from its start, hold the first `wanted` content bytes (each
// byte but a continuation byte starts one), or all of it when it holds fewer; `found` is how
// many it does hold.
qsizetype textHolding(QByteArrayView text, qint64 wanted, qint64 &found)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const qsizetype size = text.size();
    qsizetype i = 0;
    found = 0;
    // Eight bytes at a time while the wanted byte cannot start among them; a continuation byte
    // has its top bits 10.
    constexpr std::uint64_t kTop = 0x8080808080808080;
    for (; i + 8 <= size && found + 8 < wanted + 1; i += 8) {
        std::uint64_t x = 0;
        std::memcpy(&x, p + i, 8);
        const std::uint64_t continuation = x & kTop & ~(x << 1);
        // The flags summed by one multiplication: each byte holds 0 or 1, the top byte their sum.
        found += 8 - qint64(((continuation >> 7) * 0x0101010101010101) >> 56);
    }
    for (; i < size; ++i) {
        if ((p[i] & 0xC0) == 0x80)
            continue;
        if (found == wanted)
            return i;
        ++found;
    }
    return size;
}

// HMAC-SHA-256, restarted with the same key for each message.
class Hmac {
public:
    explicit Hmac(QByteArrayView key)
    {
        EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        m_context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        EVP_MAC_free(mac);
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (!m_context
            || EVP_MAC_init(m_context, reinterpret_cast<const unsigned char *>(key.data()), size_t(key.size()), params)
                   != 1)
            throw Error(QStringLiteral("The book index could not be authenticated"));
    }
    ~Hmac() { EVP_MAC_CTX_free(m_context); }
    Hmac(const Hmac &) = delete;
    Hmac &operator=(const Hmac &) = delete;

    void update(QByteArrayView data)
    {
        if (EVP_MAC_update(m_context, reinterpret_cast<const unsigned char *>(data.data()), size_t(data.size())) != 1)
            throw Error(QStringLiteral("The book index could not be authenticated"));
    }
    // The tag of everything since the last one; the next message starts.
    QByteArray finish(qsizetype length)
    {
        unsigned char tag[EVP_MAX_MD_SIZE];
        size_t written = 0;
        if (EVP_MAC_final(m_context, tag, &written, sizeof tag) != 1
            || EVP_MAC_init(m_context, nullptr, 0, nullptr) != 1)
            throw Error(QStringLiteral("The book index could not be authenticated"));
        return QByteArray(reinterpret_cast<const char *>(tag), std::min<qsizetype>(length, qsizetype(written)));
    }

private:
    EVP_MAC_CTX *m_context = nullptr;
};

// GMAC with AES-256: one key, a message a stretch, each with its own number as the nonce. It
// costs a fraction of HMAC on the file's every byte.
class Gmac {
public:
    explicit Gmac(QByteArrayView key)
    {
        EVP_MAC *mac = EVP_MAC_fetch(nullptr, "GMAC", nullptr);
        m_context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        EVP_MAC_free(mac);
        char cipher[] = "AES-256-GCM";
        unsigned char nonce[12] = {};
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                                     OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_IV, nonce, sizeof nonce),
                                     OSSL_PARAM_construct_end()};
        if (!m_context
            || EVP_MAC_init(m_context, reinterpret_cast<const unsigned char *>(key.data()), size_t(key.size()), params)
                   != 1)
            throw Error(QStringLiteral("The book index could not be authenticated"));
    }
    ~Gmac() { EVP_MAC_CTX_free(m_context); }
    Gmac(const Gmac &) = delete;
    Gmac &operator=(const Gmac &) = delete;

    void begin(qint64 message)
    {
        unsigned char nonce[12] = {};
        qToLittleEndian(quint64(message), nonce);
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_IV, nonce, sizeof nonce),
                                     OSSL_PARAM_construct_end()};
        if (EVP_MAC_init(m_context, nullptr, 0, params) != 1)
            throw Error(QStringLiteral("The book index could not be authenticated"));
    }
    void update(QByteArrayView data)
    {
        if (EVP_MAC_update(m_context, reinterpret_cast<const unsigned char *>(data.data()), size_t(data.size())) != 1)
            throw Error(QStringLiteral("The book index could not be authenticated"));
    }
    QByteArray finish()
    {
        unsigned char tag[16];
        size_t written = 0;
        if (EVP_MAC_final(m_context, tag, &written, sizeof tag) != 1 || written != sizeof tag)
            throw Error(QStringLiteral("The book index could not be authenticated"));
        return QByteArray(reinterpret_cast<const char *>(tag), BookIndex::kTagSize);
    }

private:
    EVP_MAC_CTX *m_context = nullptr;
};
static_assert(BookIndex::kTagSize == 16);

// The index's own key: the book key itself never tags anything, and each index has a fresh salt,
// so that no stretch number ever tags two different texts under one key.
QByteArray tagKey(const QByteArray &bookKey, QByteArrayView salt)
{
    if (bookKey.size() != 32)
        throw Error(QStringLiteral("A book key must be 32 bytes"));
    Hmac derive(bookKey);
    derive.update("book index tags");
    derive.update(salt);
    return derive.finish(32);
}

QByteArray freshSalt()
{
    QByteArray salt(kSaltSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), int(salt.size())) != 1)
        throw Error(QStringLiteral("No random bytes for the book index"));
    return salt;
}

// Tags the file bytes of stretch after stretch, each under its own number, so that no stretch
// passes for another.
struct StretchTagger {
    explicit StretchTagger(const QByteArray &key, qint64 first = 0) : mac(key), stretch(first) { mac.begin(stretch); }
    void end(QByteArray &tags)
    {
        tags += mac.finish();
        mac.begin(++stretch);
    }
    Gmac mac;
    qint64 stretch = 0;
};

QByteArray stretchTag(const QByteArray &key, qsizetype stretch, QByteArrayView fileBytes)
{
    // A reader checks a stretch at every read that leaves its window: the cipher context is set
    // up once per thread and key, not for every stretch.
    thread_local QByteArray cachedKey;
    thread_local std::unique_ptr<Gmac> cached;
    if (!cached || cachedKey != key) {
        cached = std::make_unique<Gmac>(key);
        cachedKey = key;
    }
    cached->begin(stretch);
    cached->update(fileBytes);
    return cached->finish();
}

} // namespace

qint64 BookIndex::stretchEnd(qsizetype stretch) const
{
    return stretch + 1 < m_entries.size() ? m_entries[stretch + 1] : m_fileLength;
}

bool BookIndex::fits(qsizetype stretch, QByteArrayView fileBytes) const
{
    if (stretch < 0 || stretch >= m_entries.size())
        return false;
    const QByteArray tag = stretchTag(m_tagKey, stretch, fileBytes);
    return CRYPTO_memcmp(tag.constData(), m_tags.constData() + stretch * kTagSize, kTagSize) == 0;
}

namespace {

// Tags the stretches of a book file beside the pass that finds their starts, reading the file by
// itself, as fast as the starts are found: the tags cost as much as the rest of the pass. On a
// pool of one thread of its own, because the pass itself may hold the last thread of the shared
// pool: queued there, the tagging could wait for the pass that waits for it.
class StretchTagging {
public:
    StretchTagging(const QString &bookFile, qint64 fileLength, const QByteArray &tagKey)
        : m_file(bookFile), m_fileLength(fileLength), m_tagKey(tagKey)
    {
        m_pool.setMaxThreadCount(1);
        m_pool.start([this] {
            try {
                run();
            } catch (...) {
                const std::lock_guard lock(m_mutex);
                m_failure = std::current_exception();
            }
        });
    }
    ~StretchTagging()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_abandoned = true;
        }
        m_changed.notify_all();
        m_pool.waitForDone();
    }
    StretchTagging(const StretchTagging &) = delete;
    StretchTagging &operator=(const StretchTagging &) = delete;

    void addStart(qint64 offset)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_starts.append(offset);
        }
        m_changed.notify_all();
    }
    // Every start was added: waits for the tags.
    QByteArray finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_complete = true;
        }
        m_changed.notify_all();
        m_pool.waitForDone();
        if (m_failure)
            std::rethrow_exception(m_failure);
        return m_tags;
    }

private:
    // The end of stretch i, once known; nothing when the pass was abandoned.
    std::optional<qint64> endOf(qsizetype stretch)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_abandoned || m_complete || m_starts.size() > stretch + 1; });
        if (m_abandoned)
            return std::nullopt;
        return m_starts.size() > stretch + 1 ? m_starts[stretch + 1] : m_fileLength;
    }
    void run()
    {
        QFile file(m_file);
        QString refusal;
        if (!openRegularFile(file, QIODevice::ReadOnly, refusal))
            throw Error(QStringLiteral("The book file could not be opened: %1").arg(refusal));
        // Another file put in its place since the first opening is read no further than the first.
        if (file.size() != m_fileLength)
            throw Error(QStringLiteral("The book file changed while it was read"));
        StretchTagger tagger(m_tagKey);
        QByteArray chunk;
        qint64 chunkStart = 0;
        qint64 position = 0; // the next byte to tag
        for (qsizetype stretch = 0; position < m_fileLength; ++stretch) {
            const std::optional<qint64> end = endOf(stretch);
            if (!end)
                return;
            while (position < *end) {
                if (position >= chunkStart + chunk.size()) {
                    chunkStart += chunk.size();
                    chunk.resize(qsizetype(std::min(kChunk, m_fileLength - chunkStart)));
                    if (file.read(chunk.data(), chunk.size()) != chunk.size())
                        throw Error(QStringLiteral("The book file could not be read: %1").arg(file.errorString()));
                }
                const qint64 until = std::min(*end, chunkStart + chunk.size());
                tagger.mac.update(QByteArrayView(chunk).sliced(position - chunkStart, until - position));
                position = until;
            }
            tagger.end(m_tags);
        }
    }

    QString m_file;
    qint64 m_fileLength;
    QByteArray m_tagKey;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<qint64> m_starts;
    bool m_complete = false;
    bool m_abandoned = false;
    std::exception_ptr m_failure;
    QByteArray m_tags;
    QThreadPool m_pool;
};

} // namespace

BookIndex BookIndex::build(const QString &bookFile, const QByteArray &key, const QByteArray &iv, qint64 step,
                           const std::function<void()> &checkpoint)
{
    return build(bookFile, key, iv, step, freshSalt(), checkpoint);
}

BookIndex BookIndex::build(const QString &bookFile, const QByteArray &key, const QByteArray &iv, qint64 step,
                           const QByteArray &salt, const std::function<void()> &checkpoint)
{
    checkStep(step);
    QFile file(bookFile);
    QString refusal;
    if (!openRegularFile(file, QIODevice::ReadOnly, refusal))
        throw Error(QStringLiteral("The book file could not be opened: %1").arg(refusal));
    const qint64 fileLength = file.size();
    if (fileLength == 0 || fileLength % kBlock != 0)
        throw Error(QStringLiteral("Input data length must be a multiple of cipher's block size"));

    BookIndex index;
    index.m_step = step;
    index.m_fileLength = fileLength;
    index.m_salt = salt;
    index.m_tagKey = tagKey(key, index.m_salt);
    StretchTagging tagging(bookFile, fileLength, index.m_tagKey);
    // Each chunk is decrypted and checked; the stretches' starts are counted in it. A lead byte
    // at a chunk's end waits for its continuation.
    BookKeystream keystream(key, iv);
    QByteArray text;
    qsizetype heldBack = 0;
    qint64 textStart = 0; // the file offset of text[0]
    for (qint64 offset = 0; offset < fileLength;) {
        if (checkpoint)
            checkpoint();
        const qint64 length = std::min(kChunk, fileLength - offset);
        const QByteArray held = text.right(heldBack);
        text = held;
        text.resize(heldBack + length);
        if (file.read(text.data() + heldBack, length) != length)
            throw Error(QStringLiteral("The book file could not be read: %1").arg(file.errorString()));
        keystream.apply(text.data() + heldBack, length);
        textStart = offset - heldBack;
        offset += length;
        qsizetype usable = text.size();
        if (offset == fileLength) {
            const auto *p = reinterpret_cast<const unsigned char *>(text.constData());
            const int k = p[usable - 1];
            if (k < 1 || k > kBlock || usable < k
                || std::any_of(p + usable - k, p + usable, [k](unsigned char b) { return b != k; }))
                throw Error(QStringLiteral("Invalid or corrupted pad block"));
            usable -= k;
        } else if (usable > 0 && static_cast<unsigned char>(text[usable - 1]) >= 0xC0) {
            --usable;
        }
        const QByteArrayView piece = QByteArrayView(text).first(usable);
        if (!isBookText(piece))
            throw Error(QStringLiteral("The book file does not hold the text that this program writes"));
        for (qsizetype at = 0; at < usable;) {
            if (index.m_contentLength % step == 0) {
                index.m_entries.append(textStart + at);
                tagging.addStart(textStart + at);
            }
            qint64 found = 0;
            at += textHolding(piece.sliced(at), step - index.m_contentLength % step, found);
            index.m_contentLength += found;
        }
        heldBack = text.size() - usable;
    }
    if (index.m_entries.isEmpty())
        throw Error(QStringLiteral("The book file does not hold the text that this program writes"));
    index.m_tags = tagging.finish();
    return index;
}

namespace {
// The digest: its version, the step, the salt, the index's own tag.
constexpr quint8 kDigestVersion = 1;
constexpr qsizetype kDigestSize = 1 + 4 + kSaltSize + kIndexTagSize;
} // namespace

QByteArray BookIndex::ownTag() const
{
    Hmac hmac(m_tagKey);
    hmac.update(body());
    return hmac.finish(kIndexTagSize);
}

QByteArray BookIndex::digest() const
{
    QByteArray out(5, '\0');
    out[0] = char(kDigestVersion);
    qToLittleEndian(quint32(m_step), out.data() + 1);
    return out + m_salt + ownTag();
}

bool BookIndex::matchesDigest(QByteArrayView digest) const
{
    if (digest.size() != kDigestSize || m_tagKey.isEmpty())
        return false;
    const QByteArray mine = this->digest();
    return CRYPTO_memcmp(mine.constData(), digest.data(), size_t(kDigestSize)) == 0;
}

BookIndex BookIndex::rebuild(const QString &bookFile, const QByteArray &key, const QByteArray &iv,
                             QByteArrayView digest, const std::function<void()> &checkpoint)
{
    if (digest.size() != kDigestSize || quint8(digest[0]) != kDigestVersion)
        throw BookDamagedError(QStringLiteral("its stored digest cannot be read"));
    const qint64 step = qFromLittleEndian<quint32>(digest.data() + 1);
    if (step < 1 || step > kMaxStep)
        throw BookDamagedError(QStringLiteral("its stored digest cannot be read"));
    BookIndex index;
    try {
        index = build(bookFile, key, iv, step, digest.sliced(5, kSaltSize).toByteArray(), checkpoint);
    } catch (const CancelledError &) {
        throw;
    } catch (const Error &error) {
        // Its text is ours: whatever fails in it was changed.
        throw BookDamagedError(error.message());
    }
    if (!index.matchesDigest(digest))
        throw BookDamagedError(QStringLiteral("it is not the file that was downloaded"));
    return index;
}

QByteArray BookIndex::body() const
{
    QByteArray out(kHeaderSize, '\0');
    char *header = out.data();
    std::copy(std::begin(kMagic), std::end(kMagic), header);
    header[4] = char(kVersion);
    qToLittleEndian(quint32(m_step), header + 8);
    qToLittleEndian(quint64(m_contentLength), header + 12);
    qToLittleEndian(quint64(m_fileLength), header + 20);
    std::copy(m_salt.cbegin(), m_salt.cend(), header + 28);
    // Each step of content expands to between step and 2 * step bytes: only the excess is kept.
    for (qsizetype i = 1; i < m_entries.size(); ++i) {
        char word[4];
        qToLittleEndian(quint32(m_entries[i] - m_entries[i - 1] - m_step), word);
        out.append(word, 4);
    }
    out.append(m_tags);
    return out;
}

QByteArray BookIndex::serialise() const
{
    QByteArray out = body();
    Hmac hmac(m_tagKey);
    hmac.update(out);
    out.append(hmac.finish(kIndexTagSize));
    return out;
}

void BookIndex::loadAlgorithms()
{
    const QByteArray key(32, '\0');
    Hmac hmac(key);
    hmac.update("book");
    (void)hmac.finish(kTagSize);
    Gmac gmac(key);
    gmac.begin(0);
    gmac.update("book");
    (void)gmac.finish();
    char stretch[16] = {};
    BookKeystream(key, QByteArray(16, '\0')).apply(stretch, sizeof stretch);
}

std::optional<BookIndex> BookIndex::deserialise(QByteArrayView data, qint64 bookFileLength, const QByteArray &key)
{
    if (data.size() < kHeaderSize + kIndexTagSize || key.size() != 32)
        return std::nullopt;
    const QByteArrayView salt = data.sliced(28, kSaltSize);
    const QByteArray indexKey = tagKey(key, salt);
    Hmac hmac(indexKey);
    hmac.update(data.first(data.size() - kIndexTagSize));
    const QByteArray tag = hmac.finish(kIndexTagSize);
    if (CRYPTO_memcmp(tag.constData(), data.last(kIndexTagSize).data(), kIndexTagSize) != 0)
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
    const qsizetype words = std::max<qint64>(count - 1, 0) * 4;
    if (data.size() - kHeaderSize - kIndexTagSize != words + count * kTagSize)
        return std::nullopt;

    BookIndex index;
    index.m_step = step;
    index.m_contentLength = qint64(contentLength);
    index.m_fileLength = bookFileLength;
    index.m_tagKey = indexKey;
    index.m_salt = salt.toByteArray();
    index.m_tags = data.sliced(kHeaderSize + words, count * kTagSize).toByteArray();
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

struct BookIndexBuilder::Tagger : StretchTagger {
    using StretchTagger::StretchTagger;
};

BookIndexBuilder::BookIndexBuilder(const QByteArray &key, qint64 step)
{
    checkStep(step);
    m_index.m_step = step;
    m_index.m_salt = freshSalt();
    m_index.m_tagKey = tagKey(key, m_index.m_salt);
    m_tagger = std::make_unique<Tagger>(m_index.m_tagKey);
}

BookIndexBuilder::~BookIndexBuilder() = default;

void BookIndexBuilder::update(QByteArrayView content, QByteArrayView fileBytes)
{
    const qint64 step = m_index.m_step;
    qsizetype at = 0;     // in content
    qsizetype fileAt = 0; // in fileBytes
    while (at < content.size()) {
        if (m_index.m_contentLength % step == 0) {
            // A stretch begins: the one before it is complete.
            if (!m_index.m_entries.isEmpty())
                m_tagger->end(m_index.m_tags);
            m_index.m_entries.append(m_expandedLength);
        }
        const qsizetype piece = qsizetype(std::min<qint64>(content.size() - at, step - m_index.m_contentLength % step));
        const qint64 expanded = expandedLength(content.sliced(at, piece));
        if (fileAt + expanded > fileBytes.size())
            throw Error(QStringLiteral("The book index was given less text than its content needs"));
        m_tagger->mac.update(fileBytes.sliced(fileAt, expanded));
        at += piece;
        fileAt += expanded;
        m_index.m_contentLength += piece;
        m_expandedLength += expanded;
    }
    if (fileAt != fileBytes.size())
        throw Error(QStringLiteral("The book index was given more text than its content needs"));
}

BookIndex BookIndexBuilder::finish(QByteArrayView fileBytes)
{
    const qint64 fileLength = m_expandedLength + kBlock - m_expandedLength % kBlock;
    if (m_expandedLength + fileBytes.size() != fileLength || m_index.m_entries.isEmpty())
        throw Error(QStringLiteral("The book index was given a padding that does not end the book"));
    m_tagger->mac.update(fileBytes);
    m_tagger->end(m_index.m_tags);
    BookIndex index = m_index;
    index.m_fileLength = fileLength;
    return index;
}

} // namespace kovalin
