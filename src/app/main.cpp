#include "app/opengl_probe.h"
#include "core/async/task_runner.h"
#include "core/base/debug_log.h"
#include "core/base/error.h"
#include "core/config/command_line.h"
#include "core/config/language.h"
#include "core/config/paths.h"
#include "core/config/settings.h"
#include "core/environment.h"
#include "core/links/instance_channel.h"
#include "core/platform/file_system.h"
#include "core/platform/termination_requests.h"
#include "core/platform/url_scheme.h"
#include "ui/browser/webengine_view.h"
#include "ui/shell/app_host.h"
#include "ui/shell/main_window.h"
#include "ui/speech/text_to_speech_engine.h"
#include "ui/translation.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace kovalin;

namespace {

Q_LOGGING_CATEGORY(lcApp, "kovalin.app")

// How long the store's work, once cancelled, may take to unwind at the end: an aborted transfer
// or a pass over a book stops within a few milliseconds; the rest of the two seconds a close may
// take goes to the window and its web engine.
constexpr std::chrono::milliseconds kClosingWorkBound{1000};

QString helpText()
{
    return QStringLiteral("Usage: kovalin [options] [kovalin://LINK]\n"
                          "The desktop reading client of the library: its web application online, the borrowed\n"
                          "books offline.\n\n"
                          "Options:\n")
           + hostOptionsHelp()
           + QStringLiteral(
               "  --language id|en           the language of the screens (language in the settings file);\n"
               "                             else the system's, Indonesian when it is neither\n"
               "  --theme THEME              system (the default), light, dark or high-contrast\n"
               "                             (KOVALIN_THEME, theme)\n"
               "  --screenshot FILE          write a PNG of the window once its first page has settled\n"
               "  --quit-after-screenshot    exit after writing the screenshot\n"
               "  --version                  print the version\n"
               "  --help                     print this help\n");
}

QString quickRenderingText(const QuickRenderingChoice &choice)
{
    switch (choice.rendering) {
    case QuickRendering::Software: return QStringLiteral("Qt Quick draws in software: ") + choice.reason;
    case QuickRendering::QtDefault: return QStringLiteral("Qt Quick draws as Qt chooses: ") + choice.reason;
    case QuickRendering::Environment: return QStringLiteral("Qt Quick draws as the environment asks: ") + choice.reason;
    }
    return choice.reason;
}

// What lives as long as the program, in the order it is torn down (last first).
struct Program {
    std::unique_ptr<Environment> environment;
    std::unique_ptr<WebEngineViewFactory> webViews;
};

// Every start points the scheme at the program file that runs now, so a copy started from a new
// folder takes the links over.
QCoro::Task<> registerThisProgram(QProcessEnvironment environment, DebugLog &log)
{
    const QString programFile =
        QDir::toNativeSeparators(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    co_await registerUrlScheme(programFile, std::move(environment), log);
}

QCoro::Task<> registerThenExit(QProcessEnvironment environment, DebugLog &log)
{
    co_await registerThisProgram(std::move(environment), log);
    QCoreApplication::exit(0);
}

QCoro::Task<> startUp(AppHost &host, Program &program, EnvironmentOptions options, CommandLine line, DebugLog &log)
{
    program.environment = co_await startEnvironment(std::move(options), log);
    Environment &env = *program.environment;
    // Reached on the first reading aloud, in the screens' language.
    env.speech = std::make_shared<TextToSpeechEngine>(log);
    env.speech->setLanguage(QLocale());

    co_await registerThisProgram(env.processEnvironment, log);

    program.webViews = std::make_unique<WebEngineViewFactory>(env.paths.dataDir + QStringLiteral("/web"));
    MainWindow &window = host.open(env, *program.webViews);
    if (!line.screenshotFile.isEmpty()) {
        QPointer<MainWindow> shown = &window;
        QObject::connect(shown, &MainWindow::settled, shown, [shown, line, &log] {
            // Give the first paint a moment to reach the screen before grabbing it.
            QTimer::singleShot(300, shown, [shown, line, &log] {
                const bool saved = shown->grab().save(line.screenshotFile, "PNG");
                log.write(lcApp(), saved ? QStringLiteral("Screenshot written to %1").arg(line.screenshotFile)
                                         : QStringLiteral("Cannot write the screenshot %1").arg(line.screenshotFile));
                if (line.quitAfterScreenshot)
                    QCoreApplication::exit(saved ? 0 : 1);
            });
        });
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const QStringList arguments = platform::programArguments(argc, argv);

    CommandLine line;
    Settings settings;
    Paths paths;
    SecretStoreChoice secretStore = SecretStoreChoice::Automatic;
    const QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
    try {
        line = parseAppCommandLine(arguments);
        if (line.help) {
            printLine(stdout, helpText());
            return 0;
        }
        if (line.version) {
            printLine(stdout, QStringLiteral("kovalin " KOVALIN_VERSION));
            return 0;
        }
        paths = Paths::fromEnvironment(processEnvironment);
        settings = loadSettings({line.options, processEnvironment, paths.settingsFile()});
        secretStore = secretStoreChoice(processEnvironment);
    } catch (const Error &error) {
        printLine(stderr, QStringLiteral("kovalin: ") + error.message());
        return 2;
    }

    // The embedded web view needs these before the application object exists. Its sandbox
    // cannot run as root (containers, CI); a normal user keeps it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (platform::runsAsRoot() && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#ifdef Q_OS_LINUX
    // Without it the web pages say nothing to a screen reader on Linux; a user's own choice wins.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
#endif

    // Qt reads options such as -platformpluginpath from its argument list; it gets none.
    int qtArgc = 1;
    std::array<char *, 2> qtArgv{argv[0], nullptr};
    QApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("kovalin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kovalin Edu"));
    QApplication::setApplicationVersion(QStringLiteral(KOVALIN_VERSION));
    // Ties the window to its desktop entry (its icon and name in the shell).
    QGuiApplication::setDesktopFileName(QStringLiteral("kovalin"));

    DebugLog log;
    const QString logFile = processEnvironment.value(QStringLiteral("KOVALIN_LOG_FILE"));
    if (!logFile.isEmpty() && !log.setFile(logFile))
        printLine(stderr, QStringLiteral("kovalin: cannot open the log file %1").arg(logFile));

    // Before the first widget and before the web engine starts, which takes its language then.
    const Translation translation(chooseLanguage(QLocale::system().uiLanguages(), settings.language));
    log.write(lcApp(), QStringLiteral("The screens speak %1%2")
                           .arg(languageCode(translation.language()),
                                translation.isLoaded() ? QString()
                                                       : QStringLiteral(" in their source texts: the translation "
                                                                        "cannot be read")));

    std::unique_ptr<InstanceChannel> instance;
    try {
        ensureDirectory(paths.dataDir, true);
        instance = std::make_unique<InstanceChannel>(InstanceChannel::serverName(paths, processEnvironment),
                                                     paths.dataDir + QStringLiteral("/instance.lock"), log);
        switch (instance->claimOrForward(InstanceMessage{line.link})) {
        case InstanceChannel::Role::Forwarded:
            log.write(lcApp(), QStringLiteral("Handed over to the running program"));
            // After the hand-over, so the link is not kept waiting; in the event loop, so the exit
            // at its end cannot come before the loop runs.
            QTimer::singleShot(0, &app, [&processEnvironment, &log] {
                startDetached(registerThenExit(processEnvironment, log), log,
                              QStringLiteral("the scheme's registration"));
            });
            return app.exec();
        case InstanceChannel::Role::Primary:
        case InstanceChannel::Role::Standalone: break;
        }
    } catch (const Error &error) {
        log.write(lcApp(), QStringLiteral("Single-instance check failed: ") + error.text());
    }

    // Before the first window: Qt Quick's renderer is fixed once one exists.
    const QuickRenderingChoice rendering = chooseQuickRendering(processEnvironment, openGlRenderer);
    applyQuickRendering(rendering.rendering);
    log.write(lcApp(), quickRenderingText(rendering));

    AppHost host(line.link, log);
    if (instance)
        host.listenTo(*instance);

    EnvironmentOptions options{settings, paths, processEnvironment, secretStore};
    Program program;
    startDetached(startUp(host, program, std::move(options), line, log), log, QStringLiteral("start-up"));
    auto termination = std::make_unique<TerminationRequests>();
    QObject::connect(termination.get(), &TerminationRequests::requested, &app, [&log] {
        log.write(lcApp(), QStringLiteral("Asked by the system to end; closing"));
        QCoreApplication::quit();
    });
    const int code = app.exec();
    // From here a second request ends the process at once, as it would have without the first.
    termination.reset();

    // The window has closed: nothing reads the store's transfers any more. They stop, their
    // partial files go and their books' locks are released, so that no process is left holding
    // them (the global thread pool would otherwise keep this one alive at its very end).
    bool settled = true;
    if (program.environment) {
        program.environment->cancellation->cancel();
        settled = program.environment->cancellation->settle(kClosingWorkBound);
        if (!settled)
            log.write(lcApp(), QStringLiteral("Background work still running %1 ms after the close; the program "
                                              "ends without waiting for it")
                                   .arg(kClosingWorkBound.count()));
    }
    host.close();
    if (!settled) {
        // The work still uses the environment, and the application object's end would wait for
        // it without a bound. A kill leaves the store as the next run expects it, this no worse.
        (void)program.environment.release();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
