#include "core/async/task_runner.h"
#include "core/base/debug_log.h"
#include "core/base/error.h"
#include "core/config/command_line.h"
#include "core/config/language.h"
#include "core/config/paths.h"
#include "core/config/settings.h"
#include "core/environment.h"
#include "core/library/auth_token.h"
#include "core/library/library_client.h"
#include "core/platform/file_system.h"
#include "core/store/book_lock.h"
#include "core/store/book_store.h"
#include "core/store/book_sync.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QTextStream>
#include <QTimer>

#include <array>
#include <cstdio>
#include <iostream>
#include <string>

using namespace kovalin;

namespace {

// Qt's own warnings, which standard error must not carry.
Q_LOGGING_CATEGORY(lcQt, "kovalin.qt")

QString helpText()
{
    return QStringLiteral("Usage: kovalin-cli [options] COMMAND\n"
                          "The headless companion of the Kovalin Edu reading client.\n\n"
                          "Commands:\n"
                          "  settings                   the effective settings, where each came from, the data\n"
                          "                             locations and the secret store in use (never a secret)\n"
                          "  login                      read an auth token from standard input and store it\n"
                          "  whoami                     the user code of the stored token\n"
                          "  borrowed                   the borrow list: content code, title, author, returning date\n"
                          "  sync                       bring the offline books in line with the borrow list\n"
                          "  list                       the downloaded books: content code, title, author\n"
                          "  open CODE [--output FILE]  decrypt a downloaded book and print the PDF's path\n"
                          "  clear                      delete every downloaded book\n"
                          "  logout                     forget the auth token, then delete every downloaded book\n\n"
                          "Options:\n")
           + hostOptionsHelp()
           + QStringLiteral(
               "  --version                  print the version\n"
               "  --help                     print this help\n\n"
               "The debug log goes to KOVALIN_LOG_FILE when set, and to stderr with KOVALIN_LOG_STDERR=1.\n");
}

struct Command {
    const char *name;
    bool needsHosts;
    int arguments;
    QCoro::Task<int> (*run)(Environment &env, CommandLine line);
};

void printTable(QList<QStringList> rows)
{
    // Every field is the library's text: a line break in one must not start a row of its own.
    for (QStringList &row : rows)
        for (QString &field : row)
            field = escapeControls(field);
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        printLine(stdout, line);
    }
}

QCoro::Task<int> showSettings(Environment &env, CommandLine)
{
    const auto row = [](const char *name, const QString &value) {
        printLine(stdout, QStringLiteral("%1 %2").arg(QString::fromLatin1(name).leftJustified(18), value));
    };
    const Settings &s = env.settings;
    row("web host", QStringLiteral("%1  (%2)").arg(s.webHost.origin, s.webHost.source));
    row("reader host", QStringLiteral("%1  (%2)").arg(s.readerHost.origin, s.readerHost.source));
    row("probe host", QStringLiteral("%1  (%2)").arg(s.probeHost.host, s.probeHost.source));
    row("inactivity limit", QStringLiteral("%1 s").arg(s.inactivityLimit.count()));
    row("book lock wait",
        QStringLiteral("%1 s").arg(std::chrono::duration_cast<std::chrono::seconds>(s.bookLockWait).count()));
    row("language", s.language ? languageCode(*s.language) + QStringLiteral("  (settings file)")
                               : languageCode(chooseLanguage(QLocale::system().uiLanguages(), std::nullopt))
                                     + QStringLiteral("  (the system's languages)"));
    row("documents", env.paths.documentsDir);
    row("data", env.paths.dataDir);
    row("settings file", env.paths.settingsFile());
    row("preferences", env.paths.preferencesFile());
    row("secret store", env.secretStore ? env.secretStore->describe() : QStringLiteral("unavailable"));
    co_return 0;
}

QCoro::Task<int> login(Environment &env, CommandLine)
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
        printLine(stdout, QStringLiteral("signed in as user %1").arg(userCodeOf(token)));
    } catch (const Error &error) {
        printLine(stderr, QStringLiteral("stored, but the token does not decode: ") + error.text());
    }
    co_return 0;
}

QCoro::Task<int> whoami(Environment &env, CommandLine)
{
    const std::optional<QString> token = co_await env.secretStore->read(QStringLiteral("auth_token"));
    if (!isSignedIn(token)) {
        printLine(stderr, QStringLiteral("not signed in"));
        co_return 1;
    }
    try {
        printLine(stdout, userCodeOf(*token));
    } catch (const Error &error) {
        printLine(stderr, error.text());
        co_return 1;
    }
    co_return 0;
}

QCoro::Task<int> borrowed(Environment &env, CommandLine)
{
    LibraryClient library(env.settings, env.secretStore, *env.log, env.makeNetwork);
    const BorrowResponse response = co_await library.fetchBorrowList();
    QList<QStringList> rows{{QStringLiteral("CONTENT CODE"), QStringLiteral("TITLE"), QStringLiteral("AUTHOR"),
                             QStringLiteral("RETURNING DATE")}};
    for (const BorrowItem &item : response.data.borrowList)
        rows.append({item.contentCode, item.title, item.author, item.returningDate});
    printTable(rows);
    co_return 0;
}

QCoro::Task<int> sync(Environment &env, CommandLine)
{
    if (!isSignedIn(co_await env.secretStore->read(QStringLiteral("auth_token")))) {
        printLine(stderr, QStringLiteral("not signed in"));
        co_return 1;
    }
    BookSync bookSync(env);
    const bool terminal = platform::isTerminal(stdout);
    QObject::connect(
        &bookSync, &BookSync::progress, &bookSync,
        [terminal](int index, int count, const QString &code, qint64 received, qint64 total) {
            const QString size = total > 0 ? QStringLiteral("%1 of %2 MiB")
                                                 .arg(double(received) / 1048576.0, 0, 'f', 1)
                                                 .arg(double(total) / 1048576.0, 0, 'f', 1)
                                           : QStringLiteral("%1 MiB").arg(double(received) / 1048576.0, 0, 'f', 1);
            const QString line =
                QStringLiteral("book %1 of %2  %3  %4").arg(index).arg(count).arg(escapeControls(code), size);
            if (!terminal) {
                if (received == 0 || received == total)
                    printLine(stdout, line);
                return;
            }
            const int width = 30;
            const int filled = total > 0 ? int(width * received / total) : 0;
            std::fputs(QStringLiteral("\r[%1%2] %3")
                           .arg(QString(filled, u'#'), QString(width - filled, u' '), line)
                           .leftJustified(100)
                           .toLocal8Bit()
                           .constData(),
                       stdout);
            std::fflush(stdout);
        });
    co_await bookSync.synchronise();
    if (terminal)
        std::fputc('\n', stdout);
    if (!bookSync.lastRunFailure().isEmpty()) {
        printLine(stderr, bookSync.lastRunFailure());
        co_return 1;
    }
    const QList<BorrowItem> books = co_await bookSync.downloadedBooks();
    printLine(stdout, QStringLiteral("%1 books on the device").arg(books.size()));
    // Another process holds these (its own download, or a hung one). Not the library's fault,
    // so not a book merely left out: whoever started this run, a script waiting for the books
    // above all, learns that it did not bring them.
    if (!bookSync.lastRunBusyBooks().isEmpty()) {
        printLine(stderr, QStringLiteral("%1 (%2)").arg(BookBusyError().text(),
                                                        escapeControls(bookSync.lastRunBusyBooks().join(u' '))));
        co_return 1;
    }
    co_return 0;
}

QCoro::Task<int> list(Environment &env, CommandLine)
{
    QList<QStringList> rows{{QStringLiteral("CONTENT CODE"), QStringLiteral("TITLE"), QStringLiteral("AUTHOR")}};
    for (const BorrowItem &item : co_await downloadedBooks(env))
        rows.append({item.contentCode, item.title, item.author});
    printTable(rows);
    co_return 0;
}

QCoro::Task<int> open(Environment &env, CommandLine line)
{
    BookStore store(env);
    const QString pdf = co_await store.decrypt(line.arguments.first());
    if (line.outputFile.isEmpty()) {
        printLine(stdout, pdf);
        co_return 0;
    }
    if (QFile::exists(line.outputFile))
        QFile::remove(line.outputFile);
    if (!QFile::copy(pdf, line.outputFile)) {
        printLine(stderr, QStringLiteral("Cannot write %1").arg(line.outputFile));
        co_return 1;
    }
    printLine(stdout, line.outputFile);
    co_return 0;
}

QCoro::Task<int> clear(Environment &env, CommandLine)
{
    BookSync bookSync(env);
    co_await bookSync.removeAllBooks();
    co_return 0;
}

QCoro::Task<int> logout(Environment &env, CommandLine)
{
    co_await env.secretStore->remove(QStringLiteral("auth_token"));
    BookSync bookSync(env);
    co_await bookSync.removeAllBooks();
    co_return 0;
}

constexpr std::array<Command, 9> kCommands{{
    {"settings", true, 0, &showSettings},
    {"login", false, 0, &login},
    {"whoami", false, 0, &whoami},
    {"borrowed", true, 0, &borrowed},
    {"sync", true, 0, &sync},
    {"list", false, 0, &list},
    {"open", false, 1, &open},
    {"clear", false, 0, &clear},
    {"logout", false, 0, &logout},
}};

QCoro::Task<int> runCommand(const Command *command, EnvironmentOptions options, CommandLine line, DebugLog &log)
{
    std::unique_ptr<Environment> env = co_await startEnvironment(std::move(options), log);
    if (!env->secretStore)
        throw Error(QStringLiteral("the secret store is not available"));
    co_return co_await command->run(*env, std::move(line));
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
    CommandLine line;
    try {
        line = parseCliCommandLine(arguments);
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
        if (line.arguments.size() != command->arguments)
            throw Error(
                QStringLiteral("%1 takes %2 argument(s); see --help").arg(line.command).arg(command->arguments));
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
    // Standard error holds the one line of a failure; Qt's own warnings (a reply that a server
    // closed just as it was aborted reports its error twice) go to the debug log.
    static DebugLog *qtMessages = nullptr;
    qtMessages = &log;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        if (qtMessages)
            qtMessages->write(lcQt(), message);
    });
    const auto restoreHandler = qScopeGuard([] {
        qInstallMessageHandler(nullptr);
        qtMessages = nullptr;
    });

    int code = 1;
    QTimer::singleShot(0, &app, [&] {
        runCommand(command, options, line, log)
            .then(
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
