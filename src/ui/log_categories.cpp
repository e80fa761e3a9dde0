/*
 * Defines the interface's four log categories, one for each module that writes to the log.
 */
#include "ui/log_categories.h"

namespace kovalin {

Q_LOGGING_CATEGORY(lcUiBrowser, "kovalin.ui.browser")
Q_LOGGING_CATEGORY(lcUiOffline, "kovalin.ui.offline")
Q_LOGGING_CATEGORY(lcUiShell, "kovalin.ui.shell")
Q_LOGGING_CATEGORY(lcUiViewer, "kovalin.ui.viewer")

} // namespace kovalin
