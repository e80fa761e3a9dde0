/*
 * Helpers that let a test drive Qt's event loop by hand, capture a debug log, and assemble an
 * environment on temporary folders. The waits process events in short passes on the calling thread
 * and look at their condition and deadline between passes, so asynchronous work progresses while
 * the test stands still.
 */
#include "test_support.h"

#include <QThread>

namespace kovalin::test {

namespace detail {
// `done` is a reference because handlers run by the loop change it. It is read again at the end,
// so work finished in the last pass counts even when the deadline has passed.
bool spinUntil(const bool &done, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done;
}
} // namespace detail

namespace {
// The waitFor template hands back a stored value, which a void task lacks. This wrapper supplies
// one, and a failure of the task still passes through the co_await.
QCoro::Task<bool> asValue(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}
} // namespace

void waitFor(QCoro::Task<> task, std::chrono::milliseconds limit)
{
    waitFor(asValue(std::move(task)), limit);
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    // The condition comes before the deadline, so one that already holds succeeds even with a
    // limit of zero.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

void spinFor(std::chrono::milliseconds time)
{
    const QDeadlineTimer deadline(time);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

LogCapture::LogCapture()
{
    m_log.setStderrEnabled(false);
    // The sink keeps `this`, so the object must stay where it is while its log is in use.
    m_log.addSink([this](const DebugLog::Line &line) { m_lines << line.text; });
}

int LogCapture::count(const QString &text) const
{
    // Counts lines, not occurrences: a line that holds the text twice adds one.
    int n = 0;
    for (const QString &line : m_lines)
        n += line.contains(text) ? 1 : 0;
    return n;
}

TempFolders::TempFolders()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    m_paths.documentsDir = m_dir.filePath(QStringLiteral("documents"));
    m_paths.dataDir = m_dir.filePath(QStringLiteral("data"));
}

} // namespace kovalin::test

#include "core/platform/file_secret_store.h"

namespace kovalin::test {

TestEnvironment::TestEnvironment(const QString &libraryOrigin)
{
    // The folders and the capture are declared before m_env, so they exist by now and outlive the
    // paths and the log pointer it holds.
    m_env.paths = m_folders.paths();
    m_env.settings.webHost = parseHostSetting(QStringLiteral("web host"), libraryOrigin);
    m_env.settings.readerHost = m_env.settings.webHost;
    m_env.settings.probeHost = parseHostSetting(QStringLiteral("probe host"), QStringLiteral("localhost"));
    m_env.log = &m_capture.log();
    m_env.secretStore = std::make_shared<FileSecretStore>(m_env.paths.secretsFile(), m_capture.log());
    m_env.preferences = std::make_shared<Preferences>(m_env.paths.preferencesFile(), m_capture.log());
    // Takes a bare pointer to the preferences, which must therefore be made first.
    m_env.readingState = std::make_shared<ReadingState>(m_env.paths.dataDir, m_env.preferences.get(), m_capture.log());
    m_env.connectivity = std::make_shared<Connectivity>(QStringLiteral("localhost"));
    m_env.makeNetwork = [] { return std::make_unique<QNetworkAccessManager>(); };
    m_env.pdfWorkerProgram = QStringLiteral(KOVALIN_PDF_WORKER_PATH);
    m_env.pdfWorkerLimits = unhurriedLimits();
}

DocumentLimits unhurriedLimits()
{
    DocumentLimits limits;
    // A limit not listed here keeps its default. Ten minutes is beyond the test watchdog's default
    // of 120 s, so that ends a hang first.
    for (std::chrono::milliseconds *limit : {&limits.open, &limits.render, &limits.text, &limits.select,
                                             &limits.outline, &limits.pageSizes, &limits.search})
        *limit = std::chrono::minutes(10);
    return limits;
}

} // namespace kovalin::test
