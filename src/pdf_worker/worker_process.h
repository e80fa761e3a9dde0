#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace kovalin {

// The worker's own process: its channel to the reader and its limits.
namespace workerProcess {

// Takes the standard input and output as the channel, and points the standard output at the
// standard error, so that nothing the engine prints can pass for a message.
void takeChannel();
// Reads exactly `size` bytes from the channel, waiting for them; false at its end.
bool readChannel(char *into, qint64 size);
// Writes all of it; false when the reader is gone.
bool writeChannel(const char *from, qint64 size);

// The most memory the process may map; an allocation beyond it fails, which the engine meets
// as a crash at worst: the reader hears it as the worker gone.
void limitMemory(qint64 bytes);

} // namespace workerProcess

} // namespace kovalin
