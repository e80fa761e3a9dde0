#pragma once

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>

#include <functional>
#include <vector>

namespace kovalin {

// The one sink of the program's debug log: stderr, plus a file when one is named
// (the Windows build has no console), plus any sinks a test adds. Each module writes under its
// own category (log_categories.h); a category whose info messages Qt's logging rules turn off
// writes nothing. Callers never hand it a token, a book key or a link text.
class DebugLog {
public:
    struct Line {
        QString category;
        QString text;
    };
    using Sink = std::function<void(const Line &)>;

    DebugLog() = default;
    Q_DISABLE_COPY_MOVE(DebugLog)
    ~DebugLog() = default;

    void setStderrEnabled(bool enabled);
    // Appends to the file from now on; returns false (and keeps logging elsewhere) when it cannot be opened.
    bool setFile(const QString &path);
    void addSink(Sink sink);

    void write(const QLoggingCategory &category, const QString &text);

private:
    QMutex m_mutex;
    bool m_stderr = true;
    QFile m_file;
    std::vector<Sink> m_sinks;
};

} // namespace kovalin
