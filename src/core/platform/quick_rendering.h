#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace kovalin {

// How Qt Quick, and with it the web view, draws, and so how the whole window is composed.
enum class QuickRendering {
    // Qt's own choice: through the platform's OpenGL where there is one.
    QtDefault,
    // Qt Quick's software renderer; the window is then composed as a plain raster image.
    Software,
    // What the user's Qt variables in the environment ask for, which the program leaves alone.
    Environment,
};

struct QuickRenderingChoice {
    QuickRendering rendering = QuickRendering::QtDefault;
    // Why, for the log: the OpenGL renderer's name, or the variable the user set.
    QString reason;
};

// Whether an OpenGL renderer (GL_RENDERER) draws on the CPU: Mesa's llvmpipe, softpipe and swrast,
// SwiftShader, Windows' own GDI renderer or its Basic Render Driver, and the like.
bool isSoftwareRenderer(QStringView renderer);

// The platform's OpenGL renderer string; nullopt when no OpenGL context can be made current.
using OpenGlRendererProbe = std::function<std::optional<QString>()>;

// Over an OpenGL that draws on the CPU anyway, Qt Quick's software renderer is the cheaper of
// the two: composing the window through that OpenGL makes every frame a texture upload and a
// draw in software on top of the painting itself. Without any OpenGL, Qt Quick cannot start its
// OpenGL renderer, so software is the only way the web view shows at all. A user who names Qt
// Quick's backend in the environment keeps it, and the probe is then never asked.
QuickRenderingChoice chooseQuickRendering(const QProcessEnvironment &environment, const OpenGlRendererProbe &probe);

} // namespace kovalin
