/*
 * Asks the host for the link it was started with, then installs a call handler for links that
 * arrive later. Both paths end in _handleLink, which parses the text and publishes the URL, or
 * logs the failure. Because the handler is installed after the first reply has been dealt with, a
 * start link is published before those it receives.
 */
#include "core/links/deep_link_handler.h"

#include "core/async/task_runner.h"
#include "core/base/error.h"

#include <QPointer>
#include <QRegularExpression>

namespace kovalin {

namespace {

constexpr auto kCategory = "kovalin.links";

// A method of another name is answered with an empty value, not an error. So is a link that
// arrives after the handler object is gone.
QCoro::Task<QVariant> handleHostCall(QPointer<DeepLinkHandler> handler, QString method, QVariant argument)
{
    if (method == QLatin1String("onDeepLink")) {
        // Checked by type because QVariant::toString would quietly turn a number such as 42 into
        // the text "42".
        if (argument.typeId() != QMetaType::QString)
            throw TypeError(QStringLiteral("The argument of onDeepLink must be a text"));
        if (handler)
            handler->_handleLink(argument.toString());
    }
    co_return QVariant{};
}

} // namespace

QUrl parseLink(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (url.isValid())
        return url;
    // Qt's message quotes the input ("; source was ...") and sometimes a character of it
    // in parentheses; keep only its own words.
    QString message = url.errorString();
    // Without the marker indexOf gives -1, and left(-1) keeps the whole message.
    message = message.left(message.indexOf(QLatin1String("; source was")));
    // For example, "Invalid hostname (character 'x' not permitted)" becomes "Invalid hostname".
    message.remove(QRegularExpression(QStringLiteral(R"(\s*\([^)]*['"][^)]*\))")));
    throw FormatError(message.trimmed().isEmpty() ? QStringLiteral("Invalid URI") : message.trimmed());
}

// Started in the body, once all members exist, because a QCoro task runs at once up to its first
// suspension.
DeepLinkHandler::DeepLinkHandler(HostChannel &channel, DebugLog &log) : m_channel(channel), m_log(log)
{
    startDetached(_initPlatformState(), m_log, QStringLiteral("DeepLinkHandler._initPlatformState"));
}

QCoro::Task<> DeepLinkHandler::_initPlatformState()
{
    // The object may be destroyed while the host prepares its reply, so both the normal path and
    // the catch test this before using members.
    QPointer<DeepLinkHandler> self(this);
    HostChannel &channel = m_channel;
    try {
        const QVariant reply = co_await channel.invokeMethod(QStringLiteral("getInitialLink"));
        if (!self)
            co_return;
        // An invalid QVariant means there was no start link and is passed over in silence.
        if (reply.typeId() == QMetaType::QString)
            _handleLink(reply.toString());
        else if (reply.isValid())
            throw TypeError(QStringLiteral("The initial link must be a text, not a %1").arg(QString::fromLatin1(reply.typeName())));
    } catch (const PlatformError &error) {
        if (!self)
            co_return;
        m_log.write(kCategory, QStringLiteral("Error getting initial link: ") + error.text());
    }

    channel.setMethodCallHandler([self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        // The lambda is not itself a coroutine: its captures would belong to the lambda object,
        // whereas handleHostCall's parameters are kept in the coroutine's own frame.
        return handleHostCall(self, std::move(method), std::move(argument));
    });
}

// Catches whatever parsing or publishing throws, so a bad start link cannot keep
// _initPlatformState from installing the call handler, and a bad later link does not fail the
// host's call.
void DeepLinkHandler::_handleLink(const QString &text)
{
    try {
        _linkController.publish(parseLink(text));
    } catch (...) {
        m_log.write(kCategory, QStringLiteral("Error parsing deep link: ") + errorText(std::current_exception()));
    }
}

} // namespace kovalin
