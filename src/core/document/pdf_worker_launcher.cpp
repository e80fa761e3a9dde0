/*
 * Holds at most one PDF worker process started before it is needed. Starting ahead fills the slot
 * and taking empties it; a worker that no longer matches the program or memory limit asked for is
 * killed, not handed out.
 */
#include "core/document/pdf_worker_launcher.h"

namespace kovalin {

std::unique_ptr<QProcess> makePdfWorker(const QString &program, const DocumentLimits &limits)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments({QStringLiteral("--memory-limit-mib"), QString::number(limits.memoryMib)});
    process->setStandardErrorFile(QProcess::nullDevice());
    return process;
}

PdfWorkerLauncher::~PdfWorkerLauncher()
{
    end();
}

void PdfWorkerLauncher::end()
{
    if (!m_spare)
        return;
    m_spare->kill();
    m_spare->waitForFinished(100);
    m_spare.reset();
}

void PdfWorkerLauncher::startAhead(const QString &program, const DocumentLimits &limits)
{
    // Only the MiB value of the limits is compared, as only it reaches the worker's command line.
    if (m_spare && m_spare->state() != QProcess::NotRunning && m_program == program && m_memoryMib == limits.memoryMib)
        return;
    end();
    m_spare = makePdfWorker(program, limits);
    m_program = program;
    m_memoryMib = limits.memoryMib;
    m_spare->start(QIODevice::ReadWrite);
}

std::unique_ptr<QProcess> PdfWorkerLauncher::take(const QString &program, const DocumentLimits &limits)
{
    if (!m_spare)
        return nullptr;
    if (m_spare->state() == QProcess::NotRunning || m_program != program || m_memoryMib != limits.memoryMib) {
        end();
        return nullptr;
    }
    // Moving the pointer out empties the slot, so end() can no longer kill the worker taken.
    return std::move(m_spare);
}

} // namespace kovalin
