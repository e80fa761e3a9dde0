#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <memory>

namespace kovalin {

// A named channel between the program's logic and its host side (the part that deals
// with the operating system). Calls go both ways; each carries a method name and one
// argument and gets one reply, always in a later step of the event loop.
class HostChannel {
public:
    using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariant argument)>;

    explicit HostChannel(QString name) : m_name(std::move(name)) {}
    const QString &name() const { return m_name; }

    // Logic side. Throws MissingPluginError when the host handles nothing on this channel,
    // PlatformError when the host's handler reports an error.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument = {});
    // A call from the host that arrived before this was set has been held; it is handled now.
    void setMethodCallHandler(Handler handler);

    // Host side. A call made before the logic installed its handler is held, one at a
    // time: a newer call replaces an older one, whose caller gets an error reply.
    void setHostHandler(Handler handler) { m_hostHandler = std::move(handler); }
    QCoro::Task<QVariant> callLogic(QString method, QVariant argument = {});

private:
    struct Reply {
        QVariant value;
        std::exception_ptr error;
    };
    struct HeldCall {
        QString method;
        QVariant argument;
        QPromise<Reply> reply;
    };
    static QCoro::Task<> deliver(Handler handler, std::shared_ptr<HeldCall> call);

    QString m_name;
    Handler m_hostHandler;
    Handler m_logicHandler;
    std::shared_ptr<HeldCall> m_held;
};

} // namespace kovalin
