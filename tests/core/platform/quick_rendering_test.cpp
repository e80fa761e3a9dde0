/*
 * Checks how the program decides between Qt Quick's default rendering and software rendering. One
 * table feeds OpenGL renderer names to isSoftwareRenderer. The other tests call
 * chooseQuickRendering with an environment built from empty and a callback in place of the real
 * OpenGL probe. That callback hands back an optional renderer name and counts its calls, so the
 * tests pin down the choice, the wording of its reason and whether the probe ran.
 */
#include "core/platform/quick_rendering.h"

#include <gtest/gtest.h>

using namespace kovalin;

// The word LLVM alone decides nothing: "llvmpipe (LLVM 15.0.6, 256 bits)" is software, while the
// AMD row with "LLVM 15.0.6" is a GPU. A rasteriser's name counts when it sits inside a wrapper's
// name, as in the zink and ANGLE rows, but not when it is only the start of a longer word.
TEST(QuickRendering, softwareRenderersAreToldFromGpus)
{
    struct Case {
        const char *renderer;
        bool software;
    } cases[] = {
        // Rasterisers on the CPU, as their drivers name themselves.
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"Gallium 0.4 on llvmpipe (LLVM 3.4, 128 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        {"SWR (LLVM 6.0, 256 bits)", true},
        {"Google SwiftShader", true},
        {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver-5.0.0)", true},
        {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"ANGLE (Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0)", true},
        {"GDI Generic", true},
        {"Apple Software Renderer", true},
        {"Mesa OffScreen", true},
        // GPUs, some of them naming the LLVM that compiles their shaders.
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"ANGLE (Intel, Intel(R) UHD Graphics 630 Direct3D11 vs_5_0 ps_5_0, D3D11)", false},
        {"SVGA3D; build: RELEASE;  LLVM;", false},
        {"virgl (Mesa Intel(R) Iris(R) Xe Graphics (TGL GT2))", false},
        {"Apple M1", false},
        // Words that merely contain a rasteriser's name.
        {"Swiftshaders Inc. Accelerator", false},
        {"llvmpipeline GPU", false},
    };
    for (const Case &c : cases) {
        // A failed comparison shows just two booleans, so the trace adds the renderer string they
        // belong to.
        SCOPED_TRACE(c.renderer);
        EXPECT_EQ(isSoftwareRenderer(QString::fromLatin1(c.renderer)), c.software);
    }
}

TEST(QuickRendering, theRendererDecidesWhenTheEnvironmentNamesNoBackend)
{
    struct Case {
        const char *name;
        // What the probe returns. No value and a null string must lead to the same choice and the
        // same reason.
        std::optional<QString> renderer;
        QuickRendering rendering;
        const char *reason;
    } cases[] = {
        {"software OpenGL", QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)"), QuickRendering::Software,
         "OpenGL here is a software rasteriser (llvmpipe (LLVM 15.0.6, 256 bits))"},
        {"a GPU", QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"), QuickRendering::QtDefault,
         "OpenGL here is Mesa Intel(R) UHD Graphics 620 (KBL GT2)"},
        // Qt Quick's OpenGL renderer could not start either: software is the only way to show the page.
        {"no context", std::nullopt, QuickRendering::Software, "no OpenGL context could be made current"},
        {"a context without a name", QString(), QuickRendering::Software, "no OpenGL context could be made current"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment;
        // An unrelated variable, which must not count as naming a backend.
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin"));
        // Qt reads an empty value as none.
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QString());
        int probes = 0;
        // The lambda captures by reference and the count is read straight after the call, so the
        // probe has to run before chooseQuickRendering returns.
        const QuickRenderingChoice choice = chooseQuickRendering(environment, [&] {
            ++probes;
            return c.renderer;
        });
        // Exactly one call: the name quoted in the reason comes from the same probe that made the
        // decision.
        EXPECT_EQ(probes, 1);
        EXPECT_EQ(choice.rendering, c.rendering);
        EXPECT_EQ(choice.reason, QString::fromLatin1(c.reason));
    }
}

// The value is not interpreted: even QT_QUICK_BACKEND=software yields Environment, not Software,
// because the variable is left to speak for itself.
TEST(QuickRendering, aBackendTheUserNamesWinsWithoutAProbe)
{
    struct Case {
        const char *variable;
        const char *value;
    } cases[] = {
        {"QT_QUICK_BACKEND", "software"}, {"QT_QUICK_BACKEND", "rhi"},   {"QMLSCENE_DEVICE", "software"},
        {"QSG_RHI_BACKEND", "opengl"},    {"QSG_RHI_BACKEND", "vulkan"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable);
        SCOPED_TRACE(c.value);
        QProcessEnvironment environment;
        environment.insert(QString::fromLatin1(c.variable), QString::fromLatin1(c.value));
        int probes = 0;
        const QuickRenderingChoice choice = chooseQuickRendering(environment, [&] {
            ++probes;
            // This answer would lead to Software if it were asked for, so a choice that listened
            // to the probe would fail the check on rendering too.
            return std::optional<QString>(QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)"));
        });
        EXPECT_EQ(probes, 0) << "the probe costs a start-up nothing when the user has chosen";
        EXPECT_EQ(choice.rendering, QuickRendering::Environment);
        EXPECT_EQ(choice.reason,
                  QStringLiteral("%1=%2 is set").arg(QString::fromLatin1(c.variable), QString::fromLatin1(c.value)));
    }
}
