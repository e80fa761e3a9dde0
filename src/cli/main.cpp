#include "base/debug_log.h"
#include "base/error.h"
#include "config/command_line.h"
#include "config/paths.h"
#include "config/settings.h"
#include "platform/secret_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <cstdio>

using namespace kovalin;

namespace {

void printLine(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

QString helpText()
{
    return QStringLiteral("Usage: kovalin-cli [options] COMMAND\n"
                          "The headless companion of the Kovalin Edu reading client.\n\n"
                          "Commands:\n"
                          "  settings                   the effective settings, where each came from, the data\n"
                          "                             locations and the secret store in use (never a secret)\n\n"
                          "Options:\n")
           + hostOptionsHelp()
           + QStringLiteral("  --version                  print the version\n"
                            "  --help                     print this help\n");
}

QCoro::Task<int> showSettings(Settings settings, Paths paths, SecretStoreChoice choice, DebugLog &log)
{
    const auto host = [](const char *name, const HostSetting &setting) {
        printLine(stdout, QStringLiteral("%1 %2  (%3)").arg(QString::fromLatin1(name).leftJustified(14), setting.origin, setting.source));
    };
    host("web host", settings.webHost);
    host("reader host", settings.readerHost);
    printLine(stdout, QStringLiteral("%1 %2  (%3)").arg(QStringLiteral("probe host").leftJustified(14), settings.probeHost.host,
                                                        settings.probeHost.source));
    printLine(stdout, QStringLiteral("%1 %2").arg(QStringLiteral("documents").leftJustified(14), paths.documentsDir));
    printLine(stdout, QStringLiteral("%1 %2").arg(QStringLiteral("data").leftJustified(14), paths.dataDir));
    printLine(stdout, QStringLiteral("%1 %2").arg(QStringLiteral("settings file").leftJustified(14), paths.settingsFile()));
    printLine(stdout, QStringLiteral("%1 %2").arg(QStringLiteral("preferences").leftJustified(14), paths.preferencesFile()));
    const auto store = co_await openSecretStore(choice, paths, log);
    printLine(stdout, QStringLiteral("%1 %2").arg(QStringLiteral("secret store").leftJustified(14), store->describe()));
    co_return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kovalin-cli"));

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    CommandLine line;
    Settings settings;
    Paths paths;
    SecretStoreChoice choice = SecretStoreChoice::Automatic;
    try {
        line = parseCliCommandLine(arguments);
        if (line.help || line.command.isEmpty()) {
            printLine(line.help ? stdout : stderr, helpText());
            return line.help ? 0 : 2;
        }
        if (line.version) {
            printLine(stdout, QStringLiteral("kovalin-cli " KOVALIN_VERSION));
            return 0;
        }
        if (line.command != QLatin1String("settings"))
            throw Error(QStringLiteral("unknown command %1; see --help").arg(line.command));
        paths = Paths::fromEnvironment(environment);
        settings = loadSettings({line.options, environment, paths.settingsFile()});
        choice = secretStoreChoice(environment);
    } catch (const Error &error) {
        printLine(stderr, QStringLiteral("kovalin-cli: ") + error.message());
        return 2;
    }

    DebugLog log;
    const QString logFile = environment.value(QStringLiteral("KOVALIN_LOG_FILE"));
    if (!logFile.isEmpty())
        log.setFile(logFile);
    log.setStderrEnabled(environment.contains(QStringLiteral("KOVALIN_LOG_STDERR")));

    int code = 1;
    QTimer::singleShot(0, &app, [&] {
        showSettings(settings, paths, choice, log).then([&](int result) {
            code = result;
            QCoreApplication::quit();
        }, [&](const std::exception &error) {
            printLine(stderr, QStringLiteral("kovalin-cli: ") + errorText(error));
            QCoreApplication::quit();
        });
    });
    app.exec();
    return code;
}
