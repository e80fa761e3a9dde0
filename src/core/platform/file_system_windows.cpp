#include "core/platform/file_system.h"

#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

namespace kovalin::platform {

bool flushToDisk(int, const QString &path)
{
    // Qt opens files with native handles and offers no descriptor here; flushing a second
    // handle to the same file writes out the file's cached data all the same.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool flushed = FlushFileBuffers(handle);
    CloseHandle(handle);
    return flushed;
}

int openRegularFileDescriptor(const QString &path, QString &error)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself, never its target;
    // without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all.
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = QStringLiteral("it cannot be opened (Windows error %1)").arg(GetLastError());
        return -1;
    }
    // A pipe, a console or a device is no file of ours, nor is a link.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
               != 0) {
        CloseHandle(handle);
        error = QStringLiteral("it is not a regular file");
        return -1;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        error = QStringLiteral("it cannot be opened");
        return -1;
    }
    return descriptor;
}

bool restrictToOwner(const QString &)
{
    // Per-user folders under the profile already inherit owner-only access lists.
    return true;
}

bool runsAsRoot()
{
    return false;
}

QStringList programArguments(int, char *[])
{
    QStringList arguments;
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments << QString::fromWCharArray(words[i]);
    LocalFree(words);
    return arguments;
}

bool isTerminal(FILE *stream)
{
    return _isatty(_fileno(stream)) != 0;
}

EntryKind entryKind(const QString &path)
{
    // The attributes come from the folder's entry: a link or junction is not followed.
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(path.utf16()));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return EntryKind::Missing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return EntryKind::Other;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::Directory;
    return (attributes & FILE_ATTRIBUTE_DEVICE) ? EntryKind::Other : EntryKind::RegularFile;
}

} // namespace kovalin::platform
