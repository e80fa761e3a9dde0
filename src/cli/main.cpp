#include "async/task_runner.h"
#include "base/debug_log.h"
#include "base/error.h"
#include "config/command_line.h"
#include "config/paths.h"
#include "config/settings.h"
#include "environment.h"
#include "library/book_service.h"
#include "library/jwt_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

using namespace kovalin;

namespace {

QString helpText()
{
    return QStringLiteral("Usage: kovalin-cli [options] COMMAND\n"
                          "The headless companion of the Kovalin Edu reading client.\n\n"
                          "Commands:\n"
                          "  settings                   the effective settings, where each came from, the data\n"
                          "                             locations and the secret store in use (never a secret)\n"
                          "  login                      read an auth token from standard input and store it\n"
                          "  whoami                     the user code of the stored token\n"
                          "  borrowed                   the borrow list: content code, title, author, returning date\n\n"
                          "Options:\n")
           + hostOptionsHelp()
           + QStringLiteral("  --version                  print the version\n"
                            "  --help                     print this help\n\n"
                            "The debug log goes to KOVALIN_LOG_FILE when set, and to stderr with KOVALIN_LOG_STDERR=1.\n");
}

struct Command {
    const char *name;
    bool needsHosts;
    QCoro::Task<int> (*run)(Environment &env);
};

QCoro::Task<int> showSettings(Environment &env)
{
    const auto row = [](const char *name, const QString &value) {
        printLine(stdout, QStringLiteral("%1 %2").arg(QString::fromLatin1(name).leftJustified(18), value));
    };
    const Settings &s = env.settings;
    row("web host", QStringLiteral("%1  (%2)").arg(s.webHost.origin, s.webHost.source));
    row("reader host", QStringLiteral("%1  (%2)").arg(s.readerHost.origin, s.readerHost.source));
    row("probe host", QStringLiteral("%1  (%2)").arg(s.probeHost.host, s.probeHost.source));
    row("inactivity limit", QStringLiteral("%1 s").arg(s.inactivityLimit.count()));
    row("documents", env.paths.documentsDir);
    row("data", env.paths.dataDir);
    row("settings file", env.paths.settingsFile());
    row("preferences", env.paths.preferencesFile());
    row("secret store", env.secretStore ? env.secretStore->describe() : QStringLiteral("unavailable"));
    co_return 0;
}

QCoro::Task<int> login(Environment &env)
{
    // From standard input only: a token on the command line would show in the process list
    // and the shell's history.
    std::string line;
    std::getline(std::cin, line);
    const QString token = QString::fromStdString(line).trimmed();
    if (token.isEmpty()) {
        printLine(stderr, QStringLiteral("kovalin-cli: no token on standard input"));
        co_return 2;
    }
    co_await env.secretStore->write(QStringLiteral("auth_token"), token);
    try {
        printLine(stdout, QStringLiteral("signed in as user %1").arg(JwtService::decode(token)));
    } catch (const Error &error) {
        printLine(stderr, QStringLiteral("stored, but the token does not decode: ") + error.text());
    }
    co_return 0;
}

QCoro::Task<int> whoami(Environment &env)
{
    const std::optional<QString> token = co_await env.secretStore->read(QStringLiteral("auth_token"));
    if (!isSignedIn(token)) {
        printLine(stderr, QStringLiteral("not signed in"));
        co_return 1;
    }
    try {
        printLine(stdout, JwtService::decode(*token));
    } catch (const Error &error) {
        printLine(stderr, error.text());
        co_return 1;
    }
    co_return 0;
}

QCoro::Task<int> borrowed(Environment &env)
{
    BookService service(env);
    const BorrowResponse response = co_await service.getBorrowList();
    const QStringList header = {QStringLiteral("CONTENT CODE"), QStringLiteral("TITLE"), QStringLiteral("AUTHOR"),
                                QStringLiteral("RETURNING DATE")};
    QList<QStringList> rows{header};
    for (const BorrowItem &item : response.data.borrowList)
        rows.append({item.contentCode, item.title, item.author, item.returningDate});
    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        printLine(stdout, line);
    }
    co_return 0;
}

constexpr Command kCommands[] = {
    {"settings", true, &showSettings},
    {"login", false, &login},
    {"whoami", false, &whoami},
    {"borrowed", true, &borrowed},
};

QCoro::Task<int> runCommand(const Command *command, EnvironmentOptions options, DebugLog &log)
{
    std::unique_ptr<Environment> env = co_await startEnvironment(std::move(options), log);
    if (!env->secretStore)
        throw Error(QStringLiteral("the secret store is not available"));
    co_return co_await command->run(*env);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kovalin-cli"));

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    EnvironmentOptions options;
    const Command *command = nullptr;
    try {
        const CommandLine line = parseCliCommandLine(arguments);
        if (line.help) {
            printLine(stdout, helpText());
            return 0;
        }
        if (line.version) {
            printLine(stdout, QStringLiteral("kovalin-cli " KOVALIN_VERSION));
            return 0;
        }
        for (const Command &candidate : kCommands) {
            if (line.command == QLatin1String(candidate.name))
                command = &candidate;
        }
        if (!command)
            throw Error(line.command.isEmpty() ? QStringLiteral("no command given; see --help")
                                               : QStringLiteral("unknown command %1; see --help").arg(line.command));
        options.paths = Paths::fromEnvironment(environment);
        options.processEnvironment = environment;
        options.secretStore = secretStoreChoice(environment);
        if (command->needsHosts)
            options.settings = loadSettings({line.options, environment, options.paths.settingsFile()});
    } catch (const Error &error) {
        printLine(stderr, QStringLiteral("kovalin-cli: ") + error.message());
        return 2;
    }

    DebugLog log;
    const QString logFile = environment.value(QStringLiteral("KOVALIN_LOG_FILE"));
    if (!logFile.isEmpty())
        log.setFile(logFile);
    log.setStderrEnabled(environment.value(QStringLiteral("KOVALIN_LOG_STDERR")) == QLatin1String("1"));

    int code = 1;
    QTimer::singleShot(0, &app, [&] {
        runCommand(command, options, log).then(
            [&](int result) {
                code = result;
                QCoreApplication::quit();
            },
            [&](const std::exception &error) {
                printLine(stderr, errorText(error));
                QCoreApplication::quit();
            });
    });
    app.exec();
    return code;
}
