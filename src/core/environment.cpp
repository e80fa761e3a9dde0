/*
 * Builds the environment the services share, step by step. The data folder, the secret store and
 * the preferences each have a try block of their own, so a failure is logged and the later steps
 * still run, with that service's pointer left null. An exception from the steps after them reaches
 * the caller.
 */
#include "core/environment.h"

#include "core/base/error.h"
#include "core/base/log_categories.h"
#include "core/platform/file_system.h"

#include <QCoreApplication>

namespace kovalin {

namespace {

void reportFailure(DebugLog &log, const char *service)
{
    // Reads the exception being handled, so this has to be called from inside a catch block.
    log.write(lcEnvironment(), QStringLiteral("Failed to start %1: %2")
                                   .arg(QString::fromLatin1(service), errorText(std::current_exception())));
}
} // namespace

QString defaultPdfWorkerProgram()
{
#ifdef Q_OS_WIN
    const QString suffix = QStringLiteral(".exe");
#else
    const QString suffix;
#endif
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kovalin-pdf-worker") + suffix;
}

QCoro::Task<std::unique_ptr<Environment>> startEnvironment(EnvironmentOptions options, DebugLog &log)
{
    auto env = std::make_unique<Environment>();
    env->settings = options.settings;
    env->paths = options.paths;
    env->processEnvironment = options.processEnvironment;
    env->log = &log;

    try {
        ensureDirectory(env->paths.dataDir, true);
    } catch (...) {
        reportFailure(log, "data folder");
    }
    try {
        env->secretStore = co_await openSecretStore(options.secretStore, env->paths, log);
    } catch (...) {
        reportFailure(log, "secret store");
    }
    try {
        env->preferences = std::make_shared<Preferences>(env->paths.preferencesFile(), log);
    } catch (...) {
        reportFailure(log, "preferences");
    }
    // Comes after the preferences were tried, and is given a null pointer when they failed.
    env->readingState = std::make_shared<ReadingState>(env->paths.dataDir, env->preferences.get(), log);
    env->connectivity = std::make_shared<Connectivity>(env->settings.probeHost.host);
    env->makeNetwork = [] { return std::make_unique<QNetworkAccessManager>(); };
    co_return env;
}

} // namespace kovalin
