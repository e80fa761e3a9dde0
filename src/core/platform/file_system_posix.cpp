#include "core/platform/file_system.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace kovalin::platform {

bool flushToDisk(int fileDescriptor, const QString &)
{
    return ::fsync(fileDescriptor) == 0;
}

bool restrictToOwner(const QString &path)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &info) != 0)
        return false;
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
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return EntryKind::Missing;
    if (S_ISREG(info.st_mode))
        return EntryKind::RegularFile;
    return S_ISDIR(info.st_mode) ? EntryKind::Directory : EntryKind::Other;
}

} // namespace kovalin::platform
