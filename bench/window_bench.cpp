// The program's window as a reader meets it over the web application, on a real display (Xvfb):
//
//   window_bench HOME ORIGIN CODE PAGES opengl|software
//
// HOME is a signed-in user's home (HOME/data, HOME/documents) that holds the book CODE, ORIGIN
// the library service. The window opens on the web application as the program's does; once the
// page is shown and the start's synchronisation is over, Ctrl+Shift+O brings the shelf over it
// and Enter opens CODE. The last argument is Qt Quick's renderer, which the web view beneath
// decides the whole window's composition by: through OpenGL, or in software.
//
// Prints OPENGL (the OpenGL renderer's name), PROGRAM_CHOOSES (what the program would do here:
// software, qt-default or environment), RENDERING (Qt Quick's renderer in this run), SURFACE (how
// the window is composed: opengl or raster), PAGE1_MS (from Enter to the end of the first flush
// of the window that shows page 1's image), FRAME_MS (the part of it from the image's coming to
// that flush's end, the first frame's composition), STALL_MS (the longest gap between the ticks of a 5 ms
// timer while PAGES pages turn with PageDown every 20 ms), END_STALL_MS (the same in the second
// after End) and PAGE (where paging ended).
#include "app/opengl_probe.h"
#include "bench_home.h"
#include "bench_process.h"
#include "core/base/error.h"
#include "core/platform/file_system.h"
#include "ui/browser/webengine_view.h"
#include "ui/offline/book_viewer_page.h"
#include "ui/offline/shelf_page.h"
#include "ui/offline/shelf_view.h"
#include "ui/shell/app_host.h"
#include "ui/viewer/pdf_page_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace kovalin;
using bench::runUntil;
using bench::StallWatch;
using namespace std::chrono_literals;

namespace {

// Calls back after every event the application delivers, saying whether it was an update of the
// watched window: at its end the window's paint has been flushed to the screen, which with OpenGL
// composition includes the upload and the draw of the whole window.
class FlushWatchingApplication : public QApplication {
public:
    using QApplication::QApplication;

    QWidget *watched = nullptr;
    std::function<void(bool flushed)> afterEvent;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool flush = event->type() == QEvent::UpdateRequest && watched
                           && (receiver == watched || receiver == watched->windowHandle());
        const bool handled = QApplication::notify(receiver, event);
        if (afterEvent)
            afterEvent(flush);
        return handled;
    }
};

// Qt Quick's renderer as the web engine reads it: a software backend, else its OpenGL one.
QString quickRenderer()
{
    return QQuickWindow::sceneGraphBackend() == QLatin1String("software") ? QStringLiteral("software")
                                                                          : QStringLiteral("opengl");
}

int fail(const char *what)
{
    std::fprintf(stderr, "window_bench: %s\n", what);
    return 1;
}

int run(FlushWatchingApplication &app, const QString &home, const QString &origin, const QString &code, int pagesToTurn)
{
    bench::BenchHome bench(home, origin);
    WebEngineViewFactory views(bench.env.paths.dataDir + QStringLiteral("/web"));
    AppHost host(std::nullopt, bench.log);
    MainWindow &window = host.open(bench.env, views);
    bool settled = false;
    QObject::connect(&window, &MainWindow::settled, &window, [&settled] { settled = true; });
    bool synced = false;
    const std::shared_ptr<SyncActivity> activity = bench.env.syncActivity;
    QObject::connect(activity.get(), &SyncActivity::changed, &window, [&] {
        if (!activity->isRunning())
            synced = true;
    });
    if (!runUntil([&] { return settled && synced; }, 120s))
        return fail("the web page or the start's synchronisation did not finish");
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return fail("the window never became active");
    std::printf("RENDERING %s\n", qPrintable(quickRenderer()));
    std::printf("SURFACE %s\n", window.windowHandle()->surfaceType() == QSurface::RasterSurface ? "raster" : "opengl");

    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_O,
                    Qt::ControlModifier | Qt::ShiftModifier);
    ShelfPage *shelf = nullptr;
    const auto shelfReady = [&] {
        shelf = qobject_cast<ShelfPage *>(window.navigation().top());
        return shelf && shelf->bodyState() == ShelfPage::Body::Grid && shelf->indexOf(code).isValid();
    };
    if (!runUntil(shelfReady, 60s))
        return fail("the shelf did not show the book");
    // The covers are decoded in the background; half a second keeps that work out of the timing.
    runUntil([] { return false; }, 500ms);

    const auto viewer = [&window] { return qobject_cast<BookViewerPage *>(window.navigation().top()); };
    QElapsedTimer clock;
    qint64 imageMs = -1;
    qint64 pageOneMs = -1;
    app.watched = &window;
    app.afterEvent = [&](bool flushed) {
        BookViewerPage *page = viewer();
        if (!page || page->bodyState() != BookViewerPage::Body::Reader || page->view()->keptPixels() <= 0)
            return;
        if (imageMs < 0)
            imageMs = clock.elapsed();
        if (flushed && pageOneMs < 0)
            pageOneMs = clock.elapsed();
    };
    ShelfView *grid = shelf->grid();
    grid->setFocus();
    grid->setCurrentIndex(shelf->indexOf(code));
    clock.start();
    QTest::keyClick(grid, Qt::Key_Return);
    if (!runUntil([&] { return pageOneMs >= 0 || (viewer() && viewer()->bodyState() == BookViewerPage::Body::Error); },
                  120s)
        || pageOneMs < 0)
        return fail("page 1 never showed");
    app.afterEvent = nullptr;
    std::printf("PAGE1_MS %lld\n", static_cast<long long>(pageOneMs));
    std::printf("FRAME_MS %lld\n", static_cast<long long>(pageOneMs - imageMs));

    // Paging as a reader does, quickly, then a jump to the end.
    PdfPageView *view = viewer()->view();
    runUntil([] { return false; }, 500ms);
    StallWatch stalls;
    int turned = 0;
    QTimer turner;
    QObject::connect(&turner, &QTimer::timeout, &turner, [&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &key);
        ++turned;
    });
    stalls.start();
    turner.start(20);
    runUntil([&] { return turned >= pagesToTurn; }, 600s);
    turner.stop();
    runUntil([] { return false; }, 500ms);
    std::printf("STALL_MS %.1f\n", stalls.stopMs());
    std::printf("PAGE %d\n", view->currentPage() + 1);

    stalls.start();
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &end);
    runUntil([] { return false; }, 1s);
    std::printf("END_STALL_MS %.1f\n", stalls.stopMs());
    if (view->currentPage() != view->pageCount() - 1)
        return fail("End did not reach the last page");
    std::fflush(stdout);
    host.close();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6 || (qstrcmp(argv[5], "opengl") != 0 && qstrcmp(argv[5], "software") != 0)) {
        std::fprintf(stderr, "usage: window_bench HOME ORIGIN CODE PAGES opengl|software\n");
        return 2;
    }
    // As the program starts: the web view shares OpenGL contexts with the window, its sandbox
    // cannot run as root, and the renderer is set before the first window.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (platform::runsAsRoot() && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qstrcmp(argv[5], "software") == 0)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    else
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    int qtArgc = 1;
    FlushWatchingApplication app(qtArgc, argv);
    // What the program would choose on this display, beside what this run was told to use.
    const std::optional<QString> renderer = openGlRenderer();
    std::printf("OPENGL %s\n", renderer ? qPrintable(*renderer) : "none");
    const QuickRenderingChoice choice =
        chooseQuickRendering(QProcessEnvironment::systemEnvironment(), [&renderer] { return renderer; });
    std::printf("PROGRAM_CHOOSES %s\n", choice.rendering == QuickRendering::Software    ? "software"
                                        : choice.rendering == QuickRendering::QtDefault ? "qt-default"
                                                                                        : "environment");
    try {
        return run(app, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                   QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]).toInt());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "window_bench: %s\n", qPrintable(errorText(error)));
        return 1;
    }
}
