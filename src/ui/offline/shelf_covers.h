#pragma once

#include "core/config/paths.h"

#include <QCache>
#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QThreadPool>

#include <functional>

namespace kovalin {

// The covers of the shelf's cards, decoded on pool threads straight to the size a card shows
// them at, and kept only for the books the shelf asks to keep (those near the viewport) within
// a bounded cache. A result that arrives for a size or book no longer wanted is dropped.
class ShelfCovers : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShelfCovers)
public:
    // Reads a cover file fitted within a box of device pixels (null when refused).
    using Reader = std::function<QImage(const QString &file, QSize box)>;
    enum class State { Missing, Loading, Ready, Refused };

    ShelfCovers(Paths paths, Reader reader, QObject *parent = nullptr);
    ~ShelfCovers() override;

    // The size every cover is wanted at now; another size forgets every cover and drops the
    // decodings under way.
    void setSize(QSize deviceSize);
    QSize size() const { return m_size; }
    // Keeps these books' covers (decoding those not read yet, in the order given) and lets go of
    // every other's.
    void keepOnly(const QStringList &contentCodes);

    QPixmap cover(const QString &contentCode) const;
    State state(const QString &contentCode) const;
    // The books whose cover is held now.
    QStringList held() const;

Q_SIGNALS:
    // A cover arrived or was refused.
    void coverReady(const QString &contentCode);

private:
    void start(const QString &contentCode);

    Paths m_paths;
    Reader m_reader;
    QSize m_size;
    // Pixmaps are made on the UI thread from the decoded images; the cost is their bytes.
    QCache<QString, QPixmap> m_cache;
    QSet<QString> m_refused;
    QHash<QString, QFutureWatcher<QImage> *> m_loading;
    QSet<QString> m_kept;
    QThreadPool m_pool;
};

} // namespace kovalin
