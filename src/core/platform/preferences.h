#pragma once

#include "core/platform/json_file_store.h"

#include <QCoroTask>

#include <optional>

namespace kovalin {

// The per-user preferences: text values by key in one JSON file. One instance per
// process, shared by all its users.
class Preferences {
public:
    Preferences(QString path, DebugLog &log);

    QCoro::Task<std::optional<QString>> getString(QString key);
    QCoro::Task<> setString(QString key, QString value);
    QCoro::Task<> remove(QString key);

    const QString &path() const { return m_file.path(); }

private:
    JsonFileStore m_file;
};

} // namespace kovalin
