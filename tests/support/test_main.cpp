// The main of every test binary: a Qt application object for the event loop, and a
// watchdog so that a hang fails the test instead of blocking CI.
#include <gtest/gtest.h>

#ifdef KOVALIN_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

int main(int argc, char **argv)
{
#ifdef KOVALIN_TEST_GUI
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
#ifdef KOVALIN_TEST_WEBENGINE
    // As the app does: the engine needs shared GL contexts, and its sandbox refuses root.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The pages reach a screen reader, when one listens, as they do in the app.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
#endif
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);

    const int seconds = qEnvironmentVariableIsSet("KOVALIN_TEST_WATCHDOG_SECONDS")
                            ? qEnvironmentVariableIntValue("KOVALIN_TEST_WATCHDOG_SECONDS")
                            : 120;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
            std::fprintf(stderr, "watchdog: the test did not finish within %d s\n", seconds);
            std::fflush(stderr);
            _exit(3);
        }
    });
    const int result = RUN_ALL_TESTS();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    watchdog.join();
    return result;
}
