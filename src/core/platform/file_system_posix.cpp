/*
 * Implements the platform functions with POSIX calls. Failures come back as return values rather
 * than exceptions, and openRegularFileDescriptor adds the reason as text. It opens first and
 * inspects the descriptor afterwards, while restrictToOwner and entryKind work on the path, the
 * former following a link and the latter not.
 */
#include "core/platform/file_system.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovalin::platform {

bool flushToDisk(int fileDescriptor, const QString &)
{
    return ::fsync(fileDescriptor) == 0;
}

int openRegularFileDescriptor(const QString &path, QString &error)
{
    // O_NONBLOCK: opening a pipe would otherwise wait for a writer that never comes.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link.
        error = errno == ELOOP ? QStringLiteral("it is a symbolic link") : QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat info {};
    // fstat asks about the file already open, so replacing the path meanwhile cannot change the
    // answer.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        error = QStringLiteral("it is not a regular file");
        return -1;
    }
    // Reads of a regular file never wait anyway; Qt's reads expect a blocking descriptor.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // The text is taken before close, which may overwrite errno.
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool restrictToOwner(const QString &path)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &info) != 0)
        return false;
    // A folder needs the execute bit to be entered, hence 0700. A file at 0644 is changed to 0600;
    // one already at 0600 needs no chmod.
    const mode_t wanted = S_ISDIR(info.st_mode) ? 0700 : 0600;
    return (info.st_mode & 0777) == wanted || ::chmod(native.constData(), wanted) == 0;
}

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

QStringList programArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

bool isTerminal(FILE *stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

EntryKind entryKind(const QString &path)
{
    struct stat info {};
    // Every lstat failure counts as Missing, even a parent folder that may not be searched.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return EntryKind::Missing;
    if (S_ISREG(info.st_mode))
        return EntryKind::RegularFile;
    return S_ISDIR(info.st_mode) ? EntryKind::Directory : EntryKind::Other;
}

} // namespace kovalin::platform
