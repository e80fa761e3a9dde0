#include "core/store/storage_layout.h"

#include "core/base/error.h"
#include "core/platform/file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kovalin::storage {

namespace {

// Windows opens the device, not a file, for these names with any extension.
bool isWindowsDeviceName(const QString &code)
{
    // The stem is what comes before the first dot, without the spaces Windows drops there.
    QString stem = code.section(u'.', 0, 0);
    while (stem.endsWith(u' '))
        stem.chop(1);
    stem = stem.toUpper();
    if (stem == QLatin1String("CON") || stem == QLatin1String("PRN") || stem == QLatin1String("AUX")
        || stem == QLatin1String("NUL"))
        return true;
    if (stem.size() != 4 || !(stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))))
        return false;
    // COM0 to COM9 and the superscript digits that Windows also takes for these.
    const QChar digit = stem.back();
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

} // namespace

void checkStoredContentCode(const QString &contentCode)
{
    // The code itself stays out of the messages: it may hold control characters.
    if (!isPlainEntryName(contentCode))
        throw Error(
            QStringLiteral("The content code cannot name a file (it is empty or holds \"/\", \"\\\", \":\" or a "
                           "control character)"));
}

void checkContentCode(const QString &contentCode)
{
    checkStoredContentCode(contentCode);
    // 255 is the limit on a name in UTF-8 bytes (Linux, macOS) and in UTF-16 units (Windows);
    // no text takes fewer UTF-8 bytes than UTF-16 units, so the bytes decide for both.
    constexpr qsizetype longestName = 255;
    if (contentCode.toUtf8().size() + kLongestNameExtra > longestName)
        throw Error(QStringLiteral("The content code cannot name a file (it is longer than %1 bytes)")
                        .arg(longestName - kLongestNameExtra));
    if (contentCode.endsWith(u'.') || contentCode.endsWith(u' '))
        throw Error(QStringLiteral("The content code cannot name a file (it ends in \".\" or a space)"));
    if (isWindowsDeviceName(contentCode))
        throw Error(QStringLiteral("The content code cannot name a file (it is a Windows device name)"));
}

QString clashKey(const QString &contentCode)
{
    return contentCode.normalized(QString::NormalizationForm_C).toCaseFolded();
}

namespace {

const QString kBookSuffix = QStringLiteral(".enc");
const QString kDecryptedSuffix = QStringLiteral(".pdf");
const QString kIndexSuffix = QStringLiteral(".idx");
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
        // A decrypted copy names its book too: it is the book in the clear, and must not outlive it.
        for (const QString &suffix : {kBookSuffix, kDecryptedSuffix, kIndexSuffix}) {
            QString code = codeOfPartialFile(name, suffix);
            if (code.isEmpty() && !name.startsWith(u'.') && name.endsWith(suffix))
                code = name.chopped(suffix.size());
            if (!code.isEmpty() && !codes.contains(code))
                codes.append(code);
        }
    }
    return codes;
}

QString directoryPath(const Paths &paths)
{
    return paths.documentsDir + QStringLiteral("/KovalinEdu");
}

QString ensureDirectory(const Paths &paths)
{
    // The books are encrypted, but their names and covers tell what someone reads.
    QString path = directoryPath(paths);
    kovalin::ensureDirectory(path, true);
    return path;
}

QString ensureCoverFolder(const QString &storage)
{
    const QString folder = coverFolder(storage);
    if (QFileInfo(folder).isSymLink() && !QFile::remove(folder))
        throw Error(QStringLiteral("Cannot remove the link in place of the cover folder %1").arg(folder));
    kovalin::ensureDirectory(folder, true);
    return folder;
}

void removeBookFiles(const QString &storage, const QString &code)
{
    QStringList paths;
    // Inside a linked cover folder every name is someone else's file.
    if (!QFileInfo(coverFolder(storage)).isSymLink()) {
        removeInterruptedWrites(coverFile(storage, code));
        paths << coverFile(storage, code);
    }
    // A decrypted copy (earlier versions left one for good) is the book in the clear.
    removePartialFiles(storage, code, kDecryptedSuffix);
    paths << decryptedFile(storage, code);
    removePartialFiles(storage, code, kIndexSuffix);
    paths << indexFile(storage, code);
    // The book file goes last: while anything of a book is left, its file names it for the
    // next run's sweep.
    paths << bookFile(storage, code);
    for (const QString &path : paths) {
        // QFile::remove takes a link itself, never its target; exists() is false for a
        // dangling one.
        const QFileInfo info(path);
        if ((info.exists() || info.isSymLink()) && !QFile::remove(path))
            throw Error(QStringLiteral("Cannot delete %1").arg(path));
    }
}

std::optional<QString> existingCoverFile(const Paths &paths, const QString &contentCode)
{
    checkStoredContentCode(contentCode);
    const QString path = coverFile(directoryPath(paths), contentCode);
    return QFileInfo(path).isFile() ? std::optional<QString>(path) : std::nullopt;
}

} // namespace kovalin::storage
