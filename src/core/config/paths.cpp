/*
 * Settles the two base folders and makes both absolute, so that the file paths derived from them
 * hold even if the working directory changes later.
 */
#include "core/config/paths.h"

#include <QDir>
#include <QStandardPaths>

namespace kovalin {

Paths Paths::fromEnvironment(const QProcessEnvironment &env)
{
    Paths paths;
    paths.documentsDir = env.value(QStringLiteral("KOVALIN_DOCUMENTS_DIR"));
    // A variable that is set but empty counts as unset, here and for the data folder.
    if (paths.documentsDir.isEmpty())
        paths.documentsDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    paths.dataDir = env.value(QStringLiteral("KOVALIN_DATA_DIR"));
    if (paths.dataDir.isEmpty())
        paths.dataDir =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kovalin");
    paths.documentsDir = QDir::cleanPath(QDir(paths.documentsDir).absolutePath());
    paths.dataDir = QDir::cleanPath(QDir(paths.dataDir).absolutePath());
    return paths;
}

} // namespace kovalin
