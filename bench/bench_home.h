#pragma once

#include "core/environment.h"
#include "core/platform/file_secret_store.h"

#include <QNetworkAccessManager>

#include <memory>

namespace kovalin::bench {

// The environment of a benchmark program, all in one folder: a file secret store, preferences,
// a quiet log, the web host given and localhost as the probe.
struct BenchHome {
    BenchHome(const QString &folder, const QString &webOrigin)
    {
        log.setStderrEnabled(false);
        log.setFile(folder + QStringLiteral("/log.txt"));
        env.paths.documentsDir = folder + QStringLiteral("/documents");
        env.paths.dataDir = folder + QStringLiteral("/data");
        env.settings.webHost = parseHostSetting(QStringLiteral("web host"), webOrigin);
        env.settings.readerHost = env.settings.webHost;
        env.settings.probeHost = parseHostSetting(QStringLiteral("probe host"), QStringLiteral("localhost"));
        env.log = &log;
        env.secretStore = std::make_shared<FileSecretStore>(env.paths.secretsFile(), log);
        env.preferences = std::make_shared<Preferences>(env.paths.preferencesFile(), log);
        env.readingState = std::make_shared<ReadingState>(env.paths.dataDir, env.preferences.get(), log);
        env.connectivity = std::make_shared<Connectivity>(QStringLiteral("localhost"));
        env.makeNetwork = [] { return std::make_unique<QNetworkAccessManager>(); };
        env.pdfWorkerProgram = QStringLiteral(KOVALIN_PDF_WORKER_PATH);
    }
    DebugLog log;
    Environment env;
};

} // namespace kovalin::bench
