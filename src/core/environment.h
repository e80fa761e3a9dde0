#pragma once

#include "core/async/cancellation.h"
#include "core/base/debug_log.h"
#include "core/config/paths.h"
#include "core/config/settings.h"
#include "core/document/document_limits.h"
#include "core/document/pdf_worker_launcher.h"
#include "core/platform/connectivity.h"
#include "core/platform/preferences.h"
#include "core/platform/secret_store.h"
#include "core/platform/speech_engine.h"
#include "core/reading/reading_state.h"
#include "core/sync_activity.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QProcessEnvironment>

#include <functional>
#include <memory>

namespace kovalin {

// The PDF worker's program in this program's folder, where the installer and the build put it.
QString defaultPdfWorkerProgram();

// Everything a service needs from the outside world, handed to it instead of globals, so
// that tests build the whole program on temporary folders.
struct Environment {
    Settings settings;
    Paths paths;
    QProcessEnvironment processEnvironment;
    DebugLog *log = nullptr;
    std::shared_ptr<SecretStore> secretStore;
    std::shared_ptr<Preferences> preferences;
    // What the reader keeps per book; after the preferences, whose earlier entries it takes over.
    std::shared_ptr<ReadingState> readingState;
    std::shared_ptr<Connectivity> connectivity;
    // Each API client makes its own network access manager through this.
    std::function<std::unique_ptr<QNetworkAccessManager>()> makeNetwork;
    // Where every BookSync of this environment reports its runs, for the window to show.
    std::shared_ptr<SyncActivity> syncActivity = std::make_shared<SyncActivity>();
    // Raised when the program closes: the store's transfers and passes over a book stop.
    std::shared_ptr<Cancellation> cancellation = std::make_shared<Cancellation>();
    // The reader's PDF worker program: beside this program's own.
    QString pdfWorkerProgram = defaultPdfWorkerProgram();
    DocumentLimits pdfWorkerLimits;
    // Keeps a worker started while the shelf is in sight, for the book about to be clicked.
    std::shared_ptr<PdfWorkerLauncher> pdfWorkers = std::make_shared<PdfWorkerLauncher>();
    // The voice that reads books aloud; none here (the reader says so) until the program gives
    // the system's.
    std::shared_ptr<SpeechEngine> speech;
};

struct EnvironmentOptions {
    Settings settings;
    Paths paths;
    QProcessEnvironment processEnvironment;
    SecretStoreChoice secretStore = SecretStoreChoice::Automatic;
};

// Brings up each platform service on its own: one that fails is logged with its name and
// the others still start.
QCoro::Task<std::unique_ptr<Environment>> startEnvironment(EnvironmentOptions options, DebugLog &log);

} // namespace kovalin
