#pragma once

#include "core/config/paths.h"

#include <QString>
#include <QStringList>

#include <optional>

// Where the offline books live. Paths are plain text joined with "/" on every platform and
// never normalised, so each content code can only ever name one file in one folder.
namespace kovalin::storage {

// Throws Error unless the code is usable as one plain file name: not empty, and without "/",
// "\", ":" (a Windows drive or stream name), NUL or any other control character.
void checkContentCode(const QString &contentCode);

QString directoryPath(const Paths &paths);
// Resolves the storage folder, making it (and its parents) when missing. Throws Error.
QString ensureDirectory(const Paths &paths);

inline QString bookFile(const QString &storage, const QString &code)
{
    return storage + u'/' + code + QStringLiteral(".enc");
}
inline QString decryptedFile(const QString &storage, const QString &code)
{
    return storage + u'/' + code + QStringLiteral(".pdf");
}
inline QString coverFolder(const QString &storage)
{
    return storage + QStringLiteral("/covers");
}
inline QString coverFile(const QString &storage, const QString &code)
{
    return coverFolder(storage) + u'/' + code + QStringLiteral(".jpg");
}
// The stored cover of a book, or nothing. Throws Error for a code that cannot name a file.
std::optional<QString> existingCoverFile(const Paths &paths, const QString &contentCode);

// Partial files of a code: "." + code + suffix + "." + six characters + ".part", beside the
// file they become once complete.
inline QString partialFileTemplate(const QString &storage, const QString &code, const QString &suffix)
{
    return storage + QStringLiteral("/.") + code + suffix + QStringLiteral(".XXXXXX.part");
}
// Removes the partial files a process left when it died writing them.
void removePartialFiles(const QString &storage, const QString &code, const QString &suffix);
// The codes with a book file, or a partial one, in the folder.
QStringList codesOnDisk(const QString &storage);

inline QString keyEntry(const QString &code)
{
    return QStringLiteral("encrypt_key_") + code;
}
inline QString ivEntry(const QString &code)
{
    return QStringLiteral("encrypt_iv_") + code;
}

} // namespace kovalin::storage
