#include "core/store/storage_layout.h"

#include "core/base/error.h"

#include <QDir>
#include <QFile>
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
        throw Error(
            QStringLiteral("The content code cannot name a file (it is empty or holds \"/\", \"\\\", \":\" or a "
                           "control character)"));
}

namespace {

const QString kBookSuffix = QStringLiteral(".enc");
const QString kPartSuffix = QStringLiteral(".part");
constexpr qsizetype kPartRandomLength = 6;

// The code of a partial file ".<code><suffix>.XXXXXX.part", or "" for any other name.
QString codeOfPartialFile(const QString &name, const QString &suffix)
{
    const qsizetype tail = suffix.size() + 1 + kPartRandomLength + kPartSuffix.size();
    if (name.size() <= tail + 1 || !name.startsWith(u'.') || !name.endsWith(kPartSuffix))
        return {};
    const QString rest = name.right(tail);
    if (!rest.startsWith(suffix + u'.'))
        return {};
    return name.mid(1, name.size() - 1 - tail);
}

} // namespace

void removePartialFiles(const QString &storage, const QString &code, const QString &suffix)
{
    // The exact length keeps a code that merely begins like another from matching its files.
    for (const QString &name : QDir(storage).entryList(QDir::Files | QDir::Hidden)) {
        if (codeOfPartialFile(name, suffix) == code)
            QFile::remove(storage + u'/' + name);
    }
}

QStringList codesOnDisk(const QString &storage)
{
    QStringList codes;
    for (const QString &name : QDir(storage).entryList(QDir::Files | QDir::Hidden)) {
        QString code = codeOfPartialFile(name, kBookSuffix);
        if (code.isEmpty() && !name.startsWith(u'.') && name.endsWith(kBookSuffix))
            code = name.chopped(kBookSuffix.size());
        if (!code.isEmpty() && !codes.contains(code))
            codes.append(code);
    }
    return codes;
}

QString directoryPath(const Paths &paths)
{
    return paths.documentsDir + QStringLiteral("/KovalinEdu");
}

QString ensureDirectory(const Paths &paths)
{
    QString path = directoryPath(paths);
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        throw Error(QStringLiteral("Cannot create the book folder %1").arg(path));
    return path;
}

std::optional<QString> existingCoverFile(const Paths &paths, const QString &contentCode)
{
    checkContentCode(contentCode);
    const QString path = coverFile(directoryPath(paths), contentCode);
    return QFileInfo(path).isFile() ? std::optional<QString>(path) : std::nullopt;
}

} // namespace kovalin::storage
