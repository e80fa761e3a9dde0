#include "store/storage_layout.h"

#include "base/error.h"

#include <QDir>
#include <QFileInfo>

namespace kovalin::storage {

void checkContentCode(const QString &contentCode)
{
    bool usable = !contentCode.isEmpty();
    for (const QChar c : contentCode) {
        if (c == u'/' || c == u'\\' || c == u':' || c.category() == QChar::Other_Control)
            usable = false;
    }
    // The code itself stays out of the message: it may hold control characters.
    if (!usable)
        throw Error(QStringLiteral("The content code cannot name a file (it is empty or holds \"/\", \"\\\", \":\" or a "
                                   "control character)"));
}

QString directoryPath(const Paths &paths)
{
    return paths.documentsDir + QStringLiteral("/KovalinEdu");
}

QString getStorageDirectory(const Paths &paths)
{
    const QString path = directoryPath(paths);
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        throw Error(QStringLiteral("Cannot create the book folder %1").arg(path));
    return path;
}

} // namespace kovalin::storage
