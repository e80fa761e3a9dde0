/*
 * Takes a partial file from creation to flushed, closed bytes whose path the caller can rename.
 * Before finishPart succeeds, the QTemporaryFile deletes the file on destruction; afterwards that
 * duty passes to whoever holds the path, for which PartGuard serves.
 */
#include "core/store/part_files.h"

#include "core/base/error.h"
#include "core/platform/file_system.h"
#include "core/store/storage_layout.h"

#include <QFile>
#include <QFileInfo>

namespace kovalin::storage {

void writeAll(QFileDevice &file, const QByteArray &bytes)
{
    // A failed write gives -1 and a short one a smaller count, so one comparison catches both;
    // empty input gives 0 and passes.
    if (file.write(bytes) != bytes.size())
        throw Error(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

std::unique_ptr<QTemporaryFile> openPart(const QString &templatePath)
{
    auto part = std::make_unique<QTemporaryFile>(templatePath);
    if (!part->open())
        throw Error(
            QStringLiteral("Cannot write in %1: %2").arg(QFileInfo(templatePath).absolutePath(), part->errorString()));
    return part;
}

QString finishPart(QTemporaryFile &part)
{
    // Qt's own buffer is emptied first, since flushToDisk works on the handle and cannot see bytes
    // still held there; both need the file open.
    if (!part.flush() || !platform::flushToDisk(int(part.handle()), part.fileName()))
        throw Error(QStringLiteral("Cannot write %1: %2").arg(part.fileName(), part.errorString()));
    part.close();
    // Reached only once the flushes succeeded: after a throw above, the file still goes with its
    // object.
    part.setAutoRemove(false);
    return part.fileName();
}

PartGuard::~PartGuard()
{
    if (!path.isEmpty())
        QFile::remove(path);
}

QString writeIndexPart(const QString &directory, const QString &contentCode, const BookIndex &index)
{
    QFile part(partialIndexFile(directory, contentCode));
    // The name is fixed, so Truncate clears what an interrupted write left.
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(QStringLiteral("Cannot write %1: %2").arg(part.fileName(), part.errorString()));
    PartGuard guard{part.fileName()};
    writeAll(part, index.serialise());
    if (!part.flush() || !platform::flushToDisk(int(part.handle()), part.fileName()))
        throw Error(QStringLiteral("Cannot write %1: %2").arg(part.fileName(), part.errorString()));
    part.close();
    // Disarms the guard, which until here removes the file on any throw.
    guard.path.clear();
    return part.fileName();
}

} // namespace kovalin::storage
