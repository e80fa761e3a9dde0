#pragma once

#include "core/async/keyed_writes.h"
#include "core/platform/json_file_store.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kovalin {

// The per-user preferences: text values by key in one JSON file. One instance per
// process, shared by all its users. Writes throw Error when the file cannot be written.
class Preferences {
public:
    Preferences(QString path, DebugLog &log);
    // Waits for the changes still being written in the background.
    ~Preferences();
    Preferences(const Preferences &) = delete;
    Preferences &operator=(const Preferences &) = delete;

    std::optional<QString> value(const QString &key);
    void setValue(const QString &key, const QString &value);
    void remove(const QString &key);

    // Sets (or, with no value, removes) an entry from a worker thread, for a caller on the UI
    // thread that changes it often (the reader's place at every page turn): a large or slow
    // file then costs that thread nothing. A later change of a key replaces one not yet written.
    // Reads through this instance see the change at once; the worker writes as another process
    // would. A failure is logged and leaves the file as it was.
    void setValueInBackground(const QString &key, std::optional<QString> value);
    // Ends once every change handed to the background so far is written (or failed).
    QCoro::Task<> backgroundWritesDone();

private:
    JsonFileStore m_file;
    std::shared_ptr<KeyedWrites<std::optional<QString>>> m_background;
};

} // namespace kovalin
