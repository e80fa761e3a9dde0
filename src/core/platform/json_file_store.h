#pragma once

#include "core/base/debug_log.h"

#include <QMap>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

namespace kovalin {

// The largest JSON file the program reads. A real one holds a token, two short entries per
// book, or the record of the downloaded books at a few hundred bytes per book: even ten
// thousand books stay far below this. Anything larger is damage (or not ours), and reading it
// whole would only cost memory.
inline constexpr qint64 kMaxJsonFileSize = 16 * 1024 * 1024;

// Text values by name, kept as one JSON object in an owner-only file. Another process
// (the app beside kovalin-cli) may change the file at any time: every change is a
// read-modify-write under a lock file, and a read picks up the file anew when it changed
// on disk.
//
// A damaged file keeps what can be kept: an entry whose value is not text is dropped alone;
// a file that does not parse as one JSON object, nests deeper than kMaxJsonDepth or is larger
// than kMaxJsonFileSize keeps nothing. Either way the damaged file is kept once, owner-only,
// as <file>.corrupt (replacing an earlier copy), until the next write of a sound file removes
// it: it may hold secrets, which must not outlive their entries.
class JsonFileStore {
public:
    // What reading does with a file that exists but cannot be read now: preferences fall back to
    // their defaults; for the secrets, an entry that seems absent would be taken for a user
    // signed out, so reading fails instead.
    enum class Unreadable { CountsAsEmpty, IsAnError };

    JsonFileStore(QString path, DebugLog &log, Unreadable unreadable = Unreadable::CountsAsEmpty);

    // Throw Error for an unreadable file when made with Unreadable::IsAnError.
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
    // Keeps the damaged file's one copy: moved there when nothing of it is kept, else copied.
    void setAside(const QByteArray *content, const QString &why);
    void removeSetAsideCopies();
    Stamp stamp() const;

    // Reloads, and throws when the file cannot be read and that is an error.
    void load();

    QString m_path;
    DebugLog &m_log;
    Unreadable m_unreadable;
    QMap<QString, QString> m_values;
    std::optional<Stamp> m_loaded;
    bool m_swept = false;
    // Until the first write: an earlier process may have left copies.
    bool m_setAsideMayExist = true;
    // The file on disk holds entries that were dropped: the next update writes it anew even
    // when its change changes nothing.
    bool m_repairDue = false;
};

} // namespace kovalin
