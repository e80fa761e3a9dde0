/*
 * Defines the categories the header declares; Qt's logging rules match the quoted names, so
 * renaming one silently disables the rules written for it.
 */
#include "core/base/log_categories.h"

namespace kovalin {

Q_LOGGING_CATEGORY(lcAsync, "kovalin.async")
Q_LOGGING_CATEGORY(lcEnvironment, "kovalin.environment")
Q_LOGGING_CATEGORY(lcPlatform, "kovalin.platform")
Q_LOGGING_CATEGORY(lcReading, "kovalin.reading")
Q_LOGGING_CATEGORY(lcLibrary, "kovalin.library")
Q_LOGGING_CATEGORY(lcStore, "kovalin.store")
Q_LOGGING_CATEGORY(lcLinks, "kovalin.links")
Q_LOGGING_CATEGORY(lcBrowser, "kovalin.browser")

} // namespace kovalin
