/*
 * Carries calls between two handlers, one per side, and turns what a handler throws into an error
 * its caller sees. invokeMethod awaits the host's handler directly. callLogic goes through a
 * shared HeldCall instead: deliver fills its promise while callLogic waits on the matching future,
 * so a call can sit in m_held until setMethodCallHandler installs a handler.
 */
#include "core/links/host_channel.h"

#include "core/async/task_runner.h"
#include "core/base/error.h"

#include <QCoroFuture>

namespace kovalin {

QCoro::Task<QVariant> HostChannel::invokeMethod(QString method, QVariant argument)
{
    co_await nextEventLoopStep();
    const Handler handler = m_hostHandler; // the copy lives in this frame for the whole call
    // Checked after the wait, so a host handler set in the meantime still counts.
    if (!handler)
        throw MissingPluginError(QStringLiteral("No implementation found for method %1 on channel %2").arg(method, m_name));
    try {
        co_return co_await handler(method, argument);
    } catch (const PlatformError &) {
        // Passed on unchanged; the branch below would wrap it again under "error".
        throw;
    } catch (...) {
        throw PlatformError(QStringLiteral("error"), errorText(std::current_exception()));
    }
}

void HostChannel::setMethodCallHandler(Handler handler)
{
    m_logicHandler = std::move(handler);
    // Emptying m_held hands the call over once; an empty handler leaves it waiting.
    if (m_logicHandler && m_held)
        (void)deliver(m_logicHandler, std::exchange(m_held, nullptr));
}

QCoro::Task<> HostChannel::deliver(Handler handler, std::shared_ptr<HeldCall> call)
{
    // Never lets an error escape: it becomes the reply.
    co_await nextEventLoopStep();
    Reply reply;
    try {
        reply.value = co_await handler(call->method, call->argument);
    } catch (...) {
        reply.error = std::current_exception();
    }
    call->reply.addResult(std::move(reply));
    call->reply.finish();
}

QCoro::Task<QVariant> HostChannel::callLogic(QString method, QVariant argument)
{
    auto call = std::make_shared<HeldCall>();
    call->method = std::move(method);
    call->argument = std::move(argument);
    QFuture<Reply> answer = call->reply.future();
    call->reply.start();
    if (m_logicHandler) {
        (void)deliver(m_logicHandler, call);
    } else {
        // With no handler and calls A then B, A fails here and B is held.
        if (m_held) {
            m_held->reply.addResult(Reply{{}, std::make_exception_ptr(Error(QStringLiteral(
                                                 "The call was dropped: a newer one arrived before it was handled")))});
            m_held->reply.finish();
        }
        m_held = call;
    }
    const Reply reply = co_await answer;
    if (reply.error)
        std::rethrow_exception(reply.error);
    co_return reply.value;
}

} // namespace kovalin
