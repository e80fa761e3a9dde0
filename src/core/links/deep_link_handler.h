#pragma once

#include "core/async/broadcast_source.h"
#include "core/base/debug_log.h"
#include "core/links/host_channel.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

namespace kovalin {

// Takes the links the host was started with or receives later and publishes each one,
// parsed, to its subscribers. It never looks inside a link, and never logs one.
class DeepLinkHandler : public QObject {
public:
    static inline const QString kChannelName = QStringLiteral("com.kovalin.edu/deep_links");

    // Starts asking the host for the start link at once, without waiting.
    DeepLinkHandler(HostChannel &channel, DebugLog &log);

    BroadcastSource<QUrl> &deepLinkStream() { return _linkController; }
    // Closes the link source; the channel's call handler stays installed.
    void dispose() { _linkController.close(); }

    QCoro::Task<> _initPlatformState();
    void _handleLink(const QString &text);

private:
    HostChannel &m_channel;
    DebugLog &m_log;
    BroadcastSource<QUrl> _linkController;
};

// Parses a link text as a URI. Throws FormatError whose message never quotes the text.
QUrl parseLink(const QString &text);

} // namespace kovalin
