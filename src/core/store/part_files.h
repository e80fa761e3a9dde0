#pragma once

#include "core/store/book_index.h"

#include <QFileDevice>
#include <QString>
#include <QTemporaryFile>

#include <memory>

// The partial files a book's writers make beside the files they become, so that only a
// complete file ever takes a book's name.
namespace kovalin::storage {

// Throws Error when not every byte was written.
void writeAll(QFileDevice &file, const QByteArray &bytes);

// Opens a partial file beside its final place; removed unless committed.
std::unique_ptr<QTemporaryFile> openPart(const QString &templatePath);

// Makes the partial file durable and closes it, keeping it on disk; gives its path.
QString finishPart(QTemporaryFile &part);

// Writes the book's index as its partial index file, durable, and gives its path. Under the
// book's lock only: the partial index has one name per book.
QString writeIndexPart(const QString &directory, const QString &contentCode, const BookIndex &index);

// Removes a finished partial file unless it was moved into place.
struct PartGuard {
    explicit PartGuard(QString partPath = {}) : path(std::move(partPath)) {}
    Q_DISABLE_COPY_MOVE(PartGuard)
    ~PartGuard();
    QString path;
};

} // namespace kovalin::storage
