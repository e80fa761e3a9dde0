#pragma once

#include <QLoggingCategory>

// One category per module of the interface, beside the core's (core/base/log_categories.h).
namespace kovalin {

Q_DECLARE_LOGGING_CATEGORY(lcUiBrowser) // kovalin.ui.browser: the web view's screen
Q_DECLARE_LOGGING_CATEGORY(lcUiOffline) // kovalin.ui.offline: the shelf and the book's page
Q_DECLARE_LOGGING_CATEGORY(lcUiShell)   // kovalin.ui.shell: the window, links handed to it
Q_DECLARE_LOGGING_CATEGORY(lcUiViewer)  // kovalin.ui.viewer: the reader and its PDF worker

} // namespace kovalin
