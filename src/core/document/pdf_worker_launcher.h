#pragma once

#include "core/document/document_limits.h"

#include <QProcess>
#include <QString>

#include <memory>

namespace kovalin {

// The reader's PDF worker as a process ready to be started: its program with its memory limit,
// its messages of its own on stderr thrown away.
std::unique_ptr<QProcess> makePdfWorker(const QString &program, const DocumentLimits &limits);

// Keeps one PDF worker started ahead of the book it will open: a process takes tens of
// milliseconds to start and load the engine, which a reader who has the shelf in front of them
// need not wait for when they click a book.
class PdfWorkerLauncher {
    Q_DISABLE_COPY_MOVE(PdfWorkerLauncher)
public:
    PdfWorkerLauncher() = default;
    // Ends the worker still waiting, without waiting for it more than a moment.
    ~PdfWorkerLauncher();

    // Starts a worker unless one is already waiting.
    void startAhead(const QString &program, const DocumentLimits &limits);
    // The waiting worker, started or starting, when it runs that program with those limits;
    // nullptr otherwise (one that ended meanwhile is let go of).
    std::unique_ptr<QProcess> take(const QString &program, const DocumentLimits &limits);
    // The waiting worker's process id, 0 without one: for the tests that end it.
    qint64 processId() const { return m_spare ? m_spare->processId() : 0; }

private:
    void end();

    std::unique_ptr<QProcess> m_spare;
    QString m_program;
    qint64 m_memoryMib = 0;
};

} // namespace kovalin
