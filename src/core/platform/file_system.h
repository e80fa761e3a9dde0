#pragma once

#include <QByteArray>
#include <QFile>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace kovalin {

// Creates the folder and its parents. With ownerOnly the folder itself is made, or
// tightened to, owner-only access. Throws Error when it cannot be made.
void ensureDirectory(const QString &path, bool ownerOnly = false);

// True when the name, given to a folder, names one entry inside it and nothing outside: it is
// not empty and holds no "/", "\", ":" (a Windows drive or stream name) or control character.
// "." and ".." pass: a caller that joins the name to no suffix checks for them itself.
bool isPlainEntryName(const QString &name);

// Replaces the file's content as one step: the bytes go to a temporary sibling (owner-only
// from the moment it exists), reach the disk, and are renamed over the file. A crash at
// any point leaves either the old file or the new one. Throws Error on failure.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

// Removes the temporary siblings that writeFileAtomically(path) leaves when its process dies
// before the rename. Only for a moment when no other writer of that path can be at work.
void removeInterruptedWrites(const QString &path);

// Removes a lock file that names no holder and is older than a live holder ever leaves it
// so: QLockFile makes the file, then writes its process id into it, and a process killed in
// between leaves an empty file that Qt counts as stale only by its age (never, with that check
// off). A live holder's file stays: the removal fails while the holder keeps it locked. True
// when the file was removed.
bool removeUnfinishedLockFile(QLockFile &lock, const QString &path);

// Renames, replacing an existing target (QFile::rename never replaces on Windows).
// Throws Error on failure.
void replaceFile(const QString &from, const QString &to);

// Opens, read-only, a file that the program itself wrote inside its folders, only when it is
// still a regular file: not a symbolic link (the folder it lies in may be one), a pipe, a device
// or a folder, which could make a read follow someone else's file, block or never end. Never
// waits on what the path names. False, with the reason in `error`, otherwise; `file` keeps its
// name only for the caller's messages, as Qt forgets it for a file opened this way.
bool openRegularFile(QFile &file, QIODevice::OpenMode mode, QString &error);
// The whole of a file opened so, when it holds at most `limit` bytes (checked again as it is
// read, for a file that grows meanwhile); nothing, with the reason in `error`, otherwise.
std::optional<QByteArray> readAllWithin(QFile &file, qint64 limit, QString &error);

namespace platform {
// OS parts, in sibling files per platform.
// A C runtime descriptor, read-only, of the regular file at path, not following a link in its
// last part and not waiting on a pipe; -1 with the reason in `error` otherwise.
int openRegularFileDescriptor(const QString &path, QString &error);
// Makes the written content of the open file durable; path names the same file.
bool flushToDisk(int fileDescriptor, const QString &path);
bool restrictToOwner(const QString &path);
// True for the all-powerful account (root), where some sandboxes refuse to run.
bool runsAsRoot();
// True when the stream is a console a person watches (progress bars), not a file or pipe.
bool isTerminal(FILE *stream);
// The program's arguments after its own name, as typed. Windows hands main() the local 8-bit code
// page, which cannot hold every character of a link; its wide command line can.
QStringList programArguments(int argc, char *argv[]);

enum class EntryKind { Missing, RegularFile, Directory, Other };
// What the path itself names, a symbolic link (or another reparse point) not followed: a link,
// a FIFO, a socket or a device is Other. Reads nothing of the entry, so it never blocks on one.
EntryKind entryKind(const QString &path);
} // namespace platform

} // namespace kovalin
