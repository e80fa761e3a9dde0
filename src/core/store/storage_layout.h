#pragma once

#include "core/config/paths.h"

#include <QString>
#include <QStringList>

#include <optional>

// Where the offline books live. Paths are plain text joined with "/" on every platform and
// never normalised, so each content code can only ever name one file in one folder.
namespace kovalin::storage {

// Throws Error unless every name derived from the code is one plain file name that each
// platform keeps as it is: the code is not empty, holds no "/", "\", ":" (a Windows drive or
// stream name), NUL or other control character, does not end in "." or " " (Windows drops
// those), has no Windows device name as its stem ("nul" makes "nul.enc" the device), and is
// short enough for its longest derived name (kLongestNameExtra more) to fit 255 bytes. For
// everything that writes a book's files or keys.
void checkContentCode(const QString &contentCode);
// The first part of that rule only: the code names a file inside the folder and nothing
// outside it. For reading and removing what an earlier version may have stored under a code
// that the whole rule now refuses, so that such books can still be opened and cleared.
void checkStoredContentCode(const QString &contentCode);
// How much longer than the code its longest derived name is: the partial files
// "." + code + ".enc" or ".pdf" + ".XXXXXX.part".
inline constexpr qsizetype kLongestNameExtra = 17;
// The names of two codes clash on a file system that ignores case (or Unicode normalisation)
// when these are equal.
QString clashKey(const QString &contentCode);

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
// Where the book file's stretches begin, with their tags (see BookIndex): derived from the book
// file, made again whenever it is missing or does not fit.
inline QString indexFile(const QString &storage, const QString &code)
{
    return storage + u'/' + code + QStringLiteral(".idx");
}
inline QString coverFolder(const QString &storage)
{
    return storage + QStringLiteral("/covers");
}
// The cover folder, made when missing; a symbolic link in its place is removed first, so that
// covers are never written into whatever it pointed to. Throws Error.
QString ensureCoverFolder(const QString &storage);
// Removes a book's files: book, index, decrypted copy, cover (unless the cover folder is a symbolic link, whose target
// is not ours) and what interrupted writes of them left. A file that is itself a symbolic link
// loses only the link. Throws Error for a file that stays.
void removeBookFiles(const QString &storage, const QString &code);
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
// The partial index of a code has this one name: it is written only under the book's lock, and
// what a killed process left of it is found without listing the folder.
inline QString partialIndexFile(const QString &storage, const QString &code)
{
    return storage + QStringLiteral("/.") + code + QStringLiteral(".idx.000000.part");
}
// Removes the partial files a process left when it died writing them.
void removePartialFiles(const QString &storage, const QString &code, const QString &suffix);
// The codes with a book file, an index or a decrypted copy, or a partial one of those, in the
// folder.
QStringList codesOnDisk(const QString &storage);

inline QString keyEntry(const QString &code)
{
    return QStringLiteral("encrypt_key_") + code;
}
inline QString ivEntry(const QString &code)
{
    return QStringLiteral("encrypt_iv_") + code;
}
// The digest of the book's index as it was made at the download (see BookIndex::digest): kept
// beside the key, out of reach of whoever can change the files, and removed with it.
inline QString digestEntry(const QString &code)
{
    return QStringLiteral("encrypt_digest_") + code;
}

} // namespace kovalin::storage
