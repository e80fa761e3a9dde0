/*
 * Runs the demo library from the command line to its exit status. Options and fault rules are read
 * first, and Qt starts once they are known to be usable. Then serve() generates the books, binds
 * the server, prints where it can be reached and listens on a second thread while the main thread
 * waits for a stop. Bad options end in status 2, a failure while serving in status 1, help and a
 * normal stop in status 0.
 */
#include "auth/jwt_signer.h"
#include "auth/secure_random.h"
#include "catalogue/book_content_writer.h"
#include "catalogue/catalogue.h"
#include "demo_options.h"
#include "lending/member_registry.h"
#include "server/fault_plan.h"
#include "server/library_server.h"
#include "system/stop_signal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

using namespace kovalin::demo;

namespace {

void printLine(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    // Flushed at once, because a stdout that is a pipe or file is otherwise buffered and a waiting
    // program would not see the address.
    std::fflush(stream);
}

// The rules of --fault-file; an unusable file is an unusable option.
std::vector<FaultRule> readFaultFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw OptionError(
            QStringLiteral("--fault-file: cannot read %1: %2").arg(path, file.errorString()).toStdString());
    // With exceptions turned off, bad input comes back as a discarded value, tested next.
    const auto rules = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    if (rules.is_discarded())
        throw OptionError("--fault-file: the file is not JSON");
    try {
        return parseFaultRules(rules);
    } catch (const FaultRuleError &error) {
        // Rethrown as OptionError so that main() reports it as a bad option, with status 2.
        throw OptionError(std::string("--fault-file: ") + error.what());
    }
}

int serve(const DemoOptions &options, std::vector<FaultRule> faults)
{
    QElapsedTimer timer;
    timer.start();
    // Declared before the catalogue, writer and server, so it is destroyed after them and the
    // folder outlasts its users.
    std::optional<QTemporaryDir> temporary;
    QString dataDir = options.dataDir;
    if (dataDir.isEmpty()) {
        temporary.emplace(QDir(QDir::tempPath()).filePath(QStringLiteral("kovalin-demo-library-XXXXXX")));
        if (!temporary->isValid())
            throw std::runtime_error("cannot make a temporary folder");
        dataDir = temporary->path();
    }
    Catalogue catalogue(options.books, options.largeBookSize, options.largeBooks);
    const BookContentWriter writer(dataDir);
    for (Book &book : catalogue.books())
        writer.write(book);
    const qint64 generationMs = timer.elapsed();

    MemberRegistry members(options.users, catalogue.initialLoans(), QDateTime::currentDateTime());
    const JwtSigner signer(secureRandomBytes(32));
    LibraryServer server(catalogue, members, signer);
    // Set before listening starts, so the first request already meets the rules.
    server.faults().set(std::move(faults));
    server.bind(options.port);
    printLine(stdout, QString::fromStdString(server.origin()));
    printLine(stdout, QStringLiteral("data %1").arg(QDir::toNativeSeparators(dataDir)));
    // The last code is inclusive: 2 users print 1001 to 1002.
    printLine(stdout, QStringLiteral("%1 books ready in %2 ms; users %3 to %4")
                          .arg(catalogue.books().size())
                          .arg(generationMs)
                          .arg(MemberRegistry::firstUserCode)
                          .arg(MemberRegistry::firstUserCode + options.users - 1));

    // Written by the worker and read after join(), which orders the two accesses, so a plain bool
    // is enough.
    bool listened = true;
    std::thread worker([&server, &listened] {
        listened = server.listen();
        // Also reached when listen() ends by itself; without it the main thread would go on
        // waiting for a signal.
        requestStop();
    });
    waitForStopSignal();
    // Has to come before join(), as the worker returns when listen() does.
    server.stop();
    worker.join();
    if (!listened)
        throw std::runtime_error("the server stopped unexpectedly");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    captureStopSignals();
    // Read before the QGuiApplication exists, so that a bad option costs no platform start
    // and its one line is the only thing on stderr.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    DemoOptions options;
    std::vector<FaultRule> faults;
    try {
        options = parseDemoOptions(arguments);
        // Help wins over a fault file, which is then not even opened.
        if (!options.faultFile.isEmpty() && !options.help)
            faults = readFaultFile(options.faultFile);
    } catch (const OptionError &error) {
        printLine(stderr, QStringLiteral("kovalin-demo-library: %1").arg(QString::fromStdString(error.what())));
        return 2;
    }
    if (options.help) {
        printLine(stdout, demoHelpText());
        return 0;
    }
    // QPdfWriter and font rendering need a QGuiApplication, which needs a platform; the
    // offscreen one works on machines without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees no arguments: every one was ours, and Qt's own (-platform ...) are not offered.
    int qtArgc = 1;
    // Qt keeps a reference to the count, so qtArgc must live as long as app.
    QGuiApplication app(qtArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kovalin-demo-library"));
    try {
        return serve(options, std::move(faults));
    } catch (const std::exception &error) {
        printLine(stderr, QStringLiteral("kovalin-demo-library: %1").arg(QString::fromLocal8Bit(error.what())));
        return 1;
    }
}
