#pragma once

#include "core/async/task_runner.h"
#include "core/base/debug_log.h"
#include "core/config/paths.h"
#include "core/document/document_limits.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <type_traits>

// Readable QString values in GoogleTest's failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kovalin {

// Readable names, in GoogleTest's failure messages, for the enums that have a toString (a page's
// state) rather than their bytes.
template <typename E>
    requires std::is_enum_v<E> && requires(const E &value)
    {
        {
            toString(value)
            } -> std::convertible_to<QString>;
    }
void PrintTo(const E &value, std::ostream *out)
{
    *out << toString(value).toStdString();
}

} // namespace kovalin

namespace kovalin::test {

namespace detail {
bool spinUntil(const bool &done, std::chrono::milliseconds limit);
} // namespace detail

// Runs the event loop until the task ends and gives its result, or rethrows its failure
// (QCoro::waitFor alone never returns when the task throws). Throws when it takes too long.
template <typename T>
T waitFor(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    // The outcome is shared: a task that outlives a timed-out wait must not write to a dead frame.
    auto outcome = std::make_shared<kovalin::detail::BlockingOutcome<T>>();
    kovalin::detail::settle(std::move(task), outcome);
    if (!detail::spinUntil(outcome->done, limit))
        throw std::runtime_error("the task did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}
void waitFor(QCoro::Task<> task, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Runs the event loop until the condition holds; false when the limit ran out first.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Runs the event loop for the given time (to show that something does NOT happen).
void spinFor(std::chrono::milliseconds time);

// Collects what a debug log writes, without printing it.
class LogCapture {
public:
    LogCapture();
    DebugLog &log() { return m_log; }
    QStringList lines() const { return m_lines; }
    QString all() const { return m_lines.join(u'\n'); }
    int count(const QString &text) const;

private:
    DebugLog m_log;
    QStringList m_lines;
};

// Temporary documents and data folders, removed with the object.
class TempFolders {
public:
    TempFolders();
    const Paths &paths() const { return m_paths; }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    Paths m_paths;
};

} // namespace kovalin::test

#include "core/environment.h"

namespace kovalin::test {

// A whole environment on temporary folders: file secret store, preferences, a log that is
// captured, and the library at the given origin (web and reader host).
// The PDF worker's limits for a test that is not about them: no request of a busy machine is
// ended by the clock (tests of the limits set their own).
DocumentLimits unhurriedLimits();

class TestEnvironment {
public:
    explicit TestEnvironment(const QString &libraryOrigin = QStringLiteral("http://127.0.0.1:9"));
    Environment &env() { return m_env; }
    Environment *operator->() { return &m_env; }
    LogCapture &capture() { return m_capture; }
    const TempFolders &folders() const { return m_folders; }

private:
    TempFolders m_folders;
    LogCapture m_capture;
    Environment m_env;
};

} // namespace kovalin::test
