/*
 * Reads cover files on a private pool of threads and holds the finished pixmaps. keepOnly trims
 * what is held to the given books and starts a decoding for those it has nothing for; the finished
 * handler, back on this object's thread, moves a book from the loading table to the cache or the
 * refused set and emits coverReady. Nothing is decoded until setSize has given a usable size.
 */
#include "ui/offline/shelf_covers.h"

#include "core/store/storage_layout.h"

#include <QtConcurrent/QtConcurrentRun>

namespace kovalin {

namespace {
// Several screens of the largest cards: about 80 covers of 640 x 960.
constexpr qint64 kCacheBytes = qint64(200) << 20;
} // namespace

ShelfCovers::ShelfCovers(Paths paths, Reader reader, QObject *parent)
    : QObject(parent), m_paths(std::move(paths)), m_reader(std::move(reader))
{
    m_cache.setMaxCost(kCacheBytes);
    // Two decoders keep a screen of covers coming without taking every core from the rest.
    m_pool.setMaxThreadCount(2);
}

ShelfCovers::~ShelfCovers()
{
    // Silenced first, so that no finished handler reaches an object half destroyed; the wait then
    // lets reads under way end.
    for (QFutureWatcher<QImage> *watcher : std::as_const(m_loading)) {
        watcher->disconnect(this);
        watcher->cancel();
    }
    m_pool.waitForDone();
}

void ShelfCovers::setSize(QSize deviceSize)
{
    if (deviceSize == m_size)
        return;
    m_size = deviceSize;
    m_cache.clear();
    m_refused.clear();
    for (QFutureWatcher<QImage> *watcher : std::as_const(m_loading)) {
        watcher->disconnect(this);
        watcher->cancel();
        watcher->deleteLater();
    }
    m_loading.clear();
    // keepOnly skips books already cached, refused or loading, so all three are emptied before the
    // same books are asked for again at the new size.
    const QStringList kept = m_kept.values();
    m_kept.clear();
    keepOnly(kept);
}

void ShelfCovers::keepOnly(const QStringList &contentCodes)
{
    const QSet<QString> wanted(contentCodes.begin(), contentCodes.end());
    for (const QString &code : m_cache.keys()) {
        if (!wanted.contains(code))
            m_cache.remove(code);
    }
    for (auto it = m_loading.begin(); it != m_loading.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        // One not started yet never runs; one under way finishes unheard.
        it.value()->disconnect(this);
        it.value()->cancel();
        it.value()->deleteLater();
        it = m_loading.erase(it);
    }
    // A refusal is forgotten once its book is no longer wanted, so the file is tried again when
    // the book comes back.
    m_refused.intersect(wanted);
    m_kept = wanted;
    if (!m_size.isValid() || m_size.isEmpty())
        return;
    for (const QString &code : contentCodes) {
        if (!m_cache.contains(code) && !m_refused.contains(code) && !m_loading.contains(code))
            start(code);
    }
}

void ShelfCovers::start(const QString &contentCode)
{
    const std::optional<QString> file = storage::existingCoverFile(m_paths, contentCode);
    if (!file) {
        m_refused.insert(contentCode);
        Q_EMIT coverReady(contentCode);
        return;
    }
    auto *watcher = new QFutureWatcher<QImage>(this);
    m_loading.insert(contentCode, watcher);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, contentCode] {
        watcher->deleteLater();
        if (m_loading.value(contentCode) != watcher)
            return;
        m_loading.remove(contentCode);
        // A future can finish without a result, which must not be asked for then; the null image
        // turns that case into a refusal.
        const QImage image =
            watcher->future().isValid() && watcher->future().resultCount() > 0 ? watcher->result() : QImage();
        if (image.isNull()) {
            m_refused.insert(contentCode);
        } else {
            auto *pixmap = new QPixmap(QPixmap::fromImage(image));
            // The cache owns the pixmap and may evict it to make room, after which state() says
            // Missing. At four bytes a pixel, a 640 x 960 image costs 2,457,600.
            m_cache.insert(contentCode, pixmap, qMax(qint64(1), qint64(image.sizeInBytes())));
        }
        Q_EMIT coverReady(contentCode);
    });
    // Set after the connection, so that finished is not missed. The task works on copies and does
    // not touch this object.
    watcher->setFuture(
        QtConcurrent::run(&m_pool, [reader = m_reader, path = *file, box = m_size] { return reader(path, box); }));
}

QPixmap ShelfCovers::cover(const QString &contentCode) const
{
    const QPixmap *pixmap = m_cache.object(contentCode);
    return pixmap ? *pixmap : QPixmap();
}

ShelfCovers::State ShelfCovers::state(const QString &contentCode) const
{
    if (m_cache.contains(contentCode))
        return State::Ready;
    if (m_refused.contains(contentCode))
        return State::Refused;
    if (m_loading.contains(contentCode))
        return State::Loading;
    return State::Missing;
}

QStringList ShelfCovers::held() const
{
    return m_cache.keys();
}

} // namespace kovalin
