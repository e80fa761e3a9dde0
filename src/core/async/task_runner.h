#pragma once

#include "core/base/debug_log.h"
#include "core/base/error.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kovalin {

namespace detail {
QCoro::Task<> awaitAndReport(QCoro::Task<> task, DebugLog &log, QString what);
template <typename T>
QCoro::Task<> discardResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}
} // namespace detail

// The one way to start work that nobody waits for. The task runs on even though the
// caller keeps no handle; a failure it lets escape is written to the debug log as
// "Unhandled error in <what>: <error>" instead of vanishing (QCoro drops it silently).
inline void startDetached(QCoro::Task<> task, DebugLog &log, QString what)
{
    // Dropping the wrapper's handle is safe: a QCoro coroutine whose Task is gone
    // runs to its end and frees itself.
    (void)detail::awaitAndReport(std::move(task), log, std::move(what));
}

template <typename T>
    requires(!std::is_void_v<T>)
void startDetached(QCoro::Task<T> task, DebugLog &log, QString what)
{
    startDetached(detail::discardResult(std::move(task)), log, std::move(what));
}

// Runs CPU-heavy or large-file work on a pool thread and resumes the caller on its
// own thread with the result, or with the exception the work threw.
template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn>> runOnWorker(Fn fn)
{
    using R = std::invoke_result_t<Fn>;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    // Kept out of the co_await expression: g++ 12 destroys temporaries there twice.
    auto future = QtConcurrent::run([fn = std::move(fn)]() mutable -> std::variant<Stored, std::exception_ptr> {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                return Stored{};
            } else {
                return Stored{fn()};
            }
        } catch (...) {
            return std::current_exception();
        }
    });
    auto outcome = co_await future;
    if (auto *error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(std::get<Stored>(outcome));
}

} // namespace kovalin

namespace kovalin {
namespace detail {
template <typename T>
struct BlockingOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<BlockingOutcome<T>> outcome)
{
    try {
        outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
void spinUntilDone(const bool &done);
} // namespace detail

// Runs the calling thread's own event loop until the task ends, then gives its result or
// rethrows its failure. For worker threads only (network work inside runOnWorker): the UI
// thread awaits instead.
template <typename T>
T runToCompletion(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<detail::BlockingOutcome<T>>();
    detail::settle(std::move(task), outcome);
    detail::spinUntilDone(outcome->done);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}
} // namespace kovalin
