#include "core/platform/url_scheme.h"

#include "core/base/error.h"
#include "core/base/fixed_log_lines.h"
#include "core/base/log_categories.h"

#include <windows.h>

namespace kovalin {

namespace {

// The system's own reg.exe, never one found first in the program's or the current folder.
QString systemRegistryTool()
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        throw Error(QStringLiteral("Cannot find the Windows system folder"));
    return QString::fromWCharArray(folder, int(length)) + QStringLiteral("\\reg.exe");
}
} // namespace

QCoro::Task<> registerUrlScheme(QString programPath, QProcessEnvironment environment, DebugLog &log)
{
    try {
        co_await runEach(systemRegistryTool(), windowsRegistryRuns(programPath), environment);
    } catch (...) {
        log.write(lcPlatform(), fixedlog::kWindowsSchemeNotRegistered + errorText(std::current_exception()));
    }
}

} // namespace kovalin
