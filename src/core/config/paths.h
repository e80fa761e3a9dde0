#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace kovalin {

// Where the program keeps its files. Everything is derived from two folders so that a
// test (or a second user profile) only has to point these two elsewhere.
struct Paths {
    QString documentsDir; // the user's documents; the offline books live below it
    QString dataDir;      // per-user app data: settings, preferences, the file secret store

    // KOVALIN_DOCUMENTS_DIR and KOVALIN_DATA_DIR override the platform's folders.
    static Paths fromEnvironment(const QProcessEnvironment &env);

    QString settingsFile() const { return dataDir + QStringLiteral("/settings.ini"); }
    QString preferencesFile() const { return dataDir + QStringLiteral("/preferences.json"); }
    QString secretsFile() const { return dataDir + QStringLiteral("/secrets.json"); }
};

} // namespace kovalin
