#include "core/platform/file_system.h"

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
