#pragma once

#include "test_support.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <memory>

namespace kovalin::test {

// The real programs, run as a user would, on temporary folders: documents, data, log,
// XDG folders (so no desktop setting of the real user is touched) and runtime folder.
class ProgramFixture {
public:
    ProgramFixture();
    ~ProgramFixture();

    QProcessEnvironment env;
    TempFolders folders;

    QString logFile() const { return folders.path(QStringLiteral("log.txt")); }
    QString log() const;
    // The app, started in the background.
    QProcess &startApp(const QStringList &arguments = {});
    // Runs a program to its end; gives its exit code, -1 when it did not end in time.
    int run(const QString &program, const QStringList &arguments, QByteArray *out = nullptr, QByteArray *err = nullptr,
            int limitMs = 30'000);
    Paths paths() const;

private:
    std::vector<std::unique_ptr<QProcess>> m_started;
};

inline QString appPath()
{
    return QStringLiteral(KOVALIN_APP_PATH);
}
inline QString cliPath()
{
    return QStringLiteral(KOVALIN_CLI_PATH);
}

} // namespace kovalin::test
