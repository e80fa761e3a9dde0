#include "app/opengl_probe.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

namespace kovalin {

std::optional<QString> openGlRenderer()
{
    // The application made this context as it started, which loaded the driver; asking it takes
    // a surface and a makeCurrent, about 2 ms under llvmpipe, where a context of our own would
    // take 100 ms more.
    QOpenGLContext *context = QOpenGLContext::globalShareContext();
    if (!context || !context->isValid())
        return std::nullopt;
    QOffscreenSurface surface;
    surface.setFormat(context->format());
    surface.create();
    if (!surface.isValid() || !context->makeCurrent(&surface))
        return std::nullopt;
    const auto *name = reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER));
    const QString renderer = name ? QString::fromLatin1(name) : QString();
    context->doneCurrent();
    return renderer;
}

void applyQuickRendering(QuickRendering rendering)
{
    switch (rendering) {
    case QuickRendering::Software:
        // The web engine reads this too: it then composites its pages without a GPU process.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        break;
    case QuickRendering::QtDefault:
    case QuickRendering::Environment: break;
    }
}

} // namespace kovalin
