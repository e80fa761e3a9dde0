#pragma once

#include "core/platform/json_file_store.h"

#include <optional>

namespace kovalin {

// The per-user preferences: text values by key in one JSON file. One instance per
// process, shared by all its users. Writes throw Error when the file cannot be written.
class Preferences {
public:
    Preferences(QString path, DebugLog &log);

    std::optional<QString> value(const QString &key);
    void setValue(const QString &key, const QString &value);
    void remove(const QString &key);

private:
    JsonFileStore m_file;
};

} // namespace kovalin
