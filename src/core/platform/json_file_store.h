#pragma once

#include "core/base/debug_log.h"

#include <QMap>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

namespace kovalin {

// Text values by name, kept as one JSON object in an owner-only file. Another process
// (the app beside kovalin-cli) may change the file at any time: every change is a
// read-modify-write under a lock file, and a read picks up the file anew when it changed
// on disk. A file that cannot be parsed is moved aside, never deleted.
class JsonFileStore {
public:
    JsonFileStore(QString path, DebugLog &log, const char *logCategory);

    std::optional<QString> value(const QString &name);
    QMap<QString, QString> values();
    // Applies change to the current values and writes them (nothing when they did not change). Throws Error when the
    // lock cannot be taken or the file cannot be written; the file then keeps its old content.
    void update(const std::function<void(QMap<QString, QString> &)> &change);

    const QString &path() const { return m_path; }

private:
    struct Stamp {
        bool exists = false;
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
        bool operator==(const Stamp &) const = default;
    };

    // False when the file exists but cannot be read now (the values are then empty).
    bool reloadIfChanged();
    void sweepInterruptedWrites();
    Stamp stamp() const;

    QString m_path;
    DebugLog &m_log;
    const char *m_category;
    QMap<QString, QString> m_values;
    std::optional<Stamp> m_loaded;
    bool m_swept = false;
};

} // namespace kovalin
