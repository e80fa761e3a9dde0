/*
 * Registers the scheme on Linux by writing a desktop entry into the user's applications folder and
 * then making it the default handler with xdg-mime. The entry comes first because xdg-mime refers
 * to it by its file name. A failure at either step is logged and goes no further.
 */
#include "core/platform/url_scheme.h"

#include "core/base/error.h"
#include "core/base/log_categories.h"
#include "core/platform/file_system.h"

#include <QDir>

namespace kovalin {

namespace {
}

QCoro::Task<> registerUrlScheme(QString programPath, QProcessEnvironment environment, DebugLog &log)
{
    try {
        QString dataHome = environment.value(QStringLiteral("XDG_DATA_HOME"));
        // An empty XDG_DATA_HOME counts as unset, as the XDG base directory specification asks.
        if (dataHome.isEmpty())
            dataHome = QDir::homePath() + QStringLiteral("/.local/share");
        const QString folder = dataHome + QStringLiteral("/applications");
        ensureDirectory(folder);
        writeFileAtomically(folder + u'/' + kDesktopEntryName, desktopEntryText(programPath).toUtf8());
        const QString tool = QStringLiteral("xdg-mime");
        const QList<QStringList> runs{xdgMimeArguments()};
        co_await runEach(tool, runs, environment);
    } catch (...) {
        log.write(lcPlatform(),
                  QStringLiteral("Failed to register Linux protocol handler: ") + errorText(std::current_exception()));
    }
}

} // namespace kovalin
