#include "web_page_driver.h"

#include "test_support.h"

#include <QTest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace kovalin::test {

bool loadAndWait(QWebEngineView *view, const QUrl &url, std::chrono::milliseconds limit)
{
    bool ended = false;
    // The load's own status carries its address, unlike the view's url, which is the new one as
    // soon as the load is asked for. The hooks may rewrite the query (a bookshelf gains its
    // downloaded books): the path names the load.
    const auto connection = QObject::connect(
        view->page(), &QWebEnginePage::loadingChanged, view, [&ended, &url](const QWebEngineLoadingInfo &info) {
            if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus && info.url().path() == url.path())
                ended = true;
        });
    view->load(url);
    const bool done = waitUntil([&ended] { return ended; }, limit);
    QObject::disconnect(connection);
    return done;
}

std::optional<QVariant> evaluate(QWebEngineView *view, const QString &script, std::chrono::milliseconds limit)
{
    // Shared with the callback, which may still come after a timeout.
    auto result = std::make_shared<std::optional<QVariant>>();
    view->page()->runJavaScript(script, [result](const QVariant &value) { *result = value; });
    waitUntil([&result] { return result->has_value(); }, limit);
    return *result;
}

bool pointerReaches(QWebEngineView *view, QPoint at, std::chrono::milliseconds limit)
{
    QWidget *surface = view->focusProxy();
    if (!surface)
        return false;
    const auto seen = [&] {
        return evaluate(view, QStringLiteral("window.kovalinPointerSeen === true"), limit).value_or(false).toBool();
    };
    if (!evaluate(view,
                  QStringLiteral("window.kovalinPointerSeen = false;"
                                 " document.addEventListener('mousemove', () => { window.kovalinPointerSeen = true; },"
                                 " {once: true}); true"),
                  limit))
        return false;
    int step = 0;
    return waitUntil(
        [&] {
            QTest::mouseMove(surface, at + QPoint(step++ % 2, 0));
            return seen();
        },
        limit);
}

} // namespace kovalin::test
