#include "platform/file_system.h"

#include <io.h>
#include <windows.h>

namespace kovalin::platform {

bool flushToDisk(int fileDescriptor)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fileDescriptor));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}

bool restrictToOwner(const QString &)
{
    // Per-user folders under the profile already inherit owner-only access lists.
    return true;
}

} // namespace kovalin::platform
