#pragma once

#include "core/platform/quick_rendering.h"

#include <QString>

#include <optional>

namespace kovalin {

// GL_RENDERER of the OpenGL the application's shared context runs on; nullopt when there is no
// such context or it cannot be made current. Needs the application object, made with
// Qt::AA_ShareOpenGLContexts.
std::optional<QString> openGlRenderer();

// Sets Qt Quick's renderer for every window made from now on; before the first one.
void applyQuickRendering(QuickRendering rendering);

} // namespace kovalin
