#include "core/platform/quick_rendering.h"

#include <QRegularExpression>

#include <array>

namespace kovalin {

namespace {

// Qt Quick's own variables for its backend, in the order Qt reads them.
constexpr std::array kBackendVariables{"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"};

} // namespace

bool isSoftwareRenderer(QStringView renderer)
{
    // Names as the drivers report them, matched as words anywhere in the string, since wrappers
    // quote the driver beneath: "zink (llvmpipe …)", "ANGLE (Google, Vulkan 1.3 (SwiftShader
    // Device …))", "D3D12 (Microsoft Basic Render Driver)". A bare "LLVM" says nothing: Mesa's
    // drivers for real GPUs name the LLVM they compile shaders with.
    static const QRegularExpression software(
        QStringLiteral("\\b(llvmpipe|softpipe|swrast|swr|software rasteri[sz]er|swiftshader|microsoft basic render "
                       "driver|gdi generic|apple software renderer|mesa offscreen)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return software.match(renderer).hasMatch();
}

QuickRenderingChoice chooseQuickRendering(const QProcessEnvironment &environment, const OpenGlRendererProbe &probe)
{
    for (const char *variable : kBackendVariables) {
        const QString name = QString::fromLatin1(variable);
        const QString value = environment.value(name);
        // Qt reads an empty value as none.
        if (!value.isEmpty())
            return {QuickRendering::Environment, QStringLiteral("%1=%2 is set").arg(name, value)};
    }
    const std::optional<QString> renderer = probe();
    if (!renderer || renderer->isEmpty())
        return {QuickRendering::Software, QStringLiteral("no OpenGL context could be made current")};
    if (isSoftwareRenderer(*renderer))
        return {QuickRendering::Software, QStringLiteral("OpenGL here is a software rasteriser (%1)").arg(*renderer)};
    return {QuickRendering::QtDefault, QStringLiteral("OpenGL here is %1").arg(*renderer)};
}

} // namespace kovalin
