#include "process_fixture.h"

#include <QDir>
#include <QFile>

namespace kovalin::test {

ProgramFixture::ProgramFixture()
{
    env = QProcessEnvironment::systemEnvironment();
    const auto set = [this](const char *name, const QString &value) { env.insert(QString::fromLatin1(name), value); };
    set("KOVALIN_DOCUMENTS_DIR", folders.paths().documentsDir);
    set("KOVALIN_DATA_DIR", folders.paths().dataDir);
    set("KOVALIN_LOG_FILE", logFile());
    set("KOVALIN_SECRET_STORE", QStringLiteral("file"));
    set("KOVALIN_WEB_HOST", QStringLiteral("library.example"));
    set("KOVALIN_READER_HOST", QStringLiteral("reader.example"));
    set("KOVALIN_PROBE_HOST", QStringLiteral("localhost"));
    set("XDG_DATA_HOME", folders.path(QStringLiteral("xdg-data")));
    set("XDG_CONFIG_HOME", folders.path(QStringLiteral("xdg-config")));
    set("XDG_RUNTIME_DIR", folders.path(QStringLiteral("run")));
    set("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    QDir().mkpath(folders.path(QStringLiteral("run")));
    QFile::setPermissions(folders.path(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

ProgramFixture::~ProgramFixture()
{
    for (auto &process : m_started) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

QString ProgramFixture::log() const
{
    QFile file(logFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QProcess &ProgramFixture::startApp(const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(appPath(), arguments);
    process->waitForStarted(10'000);
    m_started.push_back(std::move(process));
    return *m_started.back();
}

int ProgramFixture::run(const QString &program, const QStringList &arguments, QByteArray *out, QByteArray *err,
                        int limitMs)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (out)
        *out = process.readAllStandardOutput();
    if (err)
        *err = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

Paths ProgramFixture::paths() const
{
    return Paths::fromEnvironment(env);
}

} // namespace kovalin::test
