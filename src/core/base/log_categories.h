#pragma once

#include <QLoggingCategory>

// One category per module of the core, each writing through the DebugLog it was handed. A
// category can be silenced with Qt's rules, as QT_LOGGING_RULES="kovalin.library.info=false".
namespace kovalin {

Q_DECLARE_LOGGING_CATEGORY(lcAsync)       // kovalin.async: work nobody waited for
Q_DECLARE_LOGGING_CATEGORY(lcEnvironment) // kovalin.environment: the platform services at start
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)    // kovalin.platform: secret store, preferences, URL scheme
Q_DECLARE_LOGGING_CATEGORY(lcReading)     // kovalin.reading: what the reader keeps per book
Q_DECLARE_LOGGING_CATEGORY(lcLibrary)     // kovalin.library: the HTTP log of the library service
Q_DECLARE_LOGGING_CATEGORY(lcStore)       // kovalin.store: the books on the device and their sync
Q_DECLARE_LOGGING_CATEGORY(lcLinks)       // kovalin.links: links in, routing, later starts
Q_DECLARE_LOGGING_CATEGORY(lcBrowser)     // kovalin.browser: what the web application's navigations do

} // namespace kovalin
