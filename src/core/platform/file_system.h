#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace kovalin {

// Creates the folder and its parents. With ownerOnly the folder itself is made, or
// tightened to, owner-only access. Throws Error when it cannot be made.
void ensureDirectory(const QString &path, bool ownerOnly = false);

// Replaces the file's content as one step: the bytes go to a temporary sibling (owner-only
// from the moment it exists), reach the disk, and are renamed over the file. A crash at
// any point leaves either the old file or the new one. Throws Error on failure.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

// Renames, replacing an existing target (QFile::rename never replaces on Windows).
// Throws Error on failure.
void replaceFile(const QString &from, const QString &to);

namespace platform {
// OS parts, in sibling files per platform.
// Makes the written content of the open file durable; path names the same file.
bool flushToDisk(int fileDescriptor, const QString &path);
bool restrictToOwner(const QString &path);
// True for the all-powerful account (root), where some sandboxes refuse to run.
bool runsAsRoot();
// True when the stream is a console a person watches (progress bars), not a file or pipe.
bool isTerminal(FILE *stream);
} // namespace platform

} // namespace kovalin
