#pragma once

// The scene renderer on the real render module (OpenGL, headless on Mesa) with the shader set of
// the source tree, drawing scenes written by the tests. Frames are read back as RGB bytes; a
// failing check can write the frame as PNG beside the test output.

#include "scene/SceneTestSupport.h"

#include "core/EngineSettings.h"
#include "graphics/Camera.h"
#include "graphics/Pass.h"
#include "graphics/RenderSystem.h"
#include "platform/gpu/GLGraphicsDevice.h"
#include "platform/shader/HlslCompiler.h"
#include "platform/window/SdlWindowSystem.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Module.h"
#include "renderer/SceneRenderer.h"
#include "renderer/ScreenQuad.h"
#include "scene/NodeAnimator.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "tools/SceneFileWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace KAZ::test {

struct Rgb {
    int r = 0, g = 0, b = 0;
    int sum() const { return r + g + b; }
};

// An RGB frame read back from the device, top row first.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    Rgb at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 4;
        return {rgba.at(i), rgba.at(i + 1), rgba.at(i + 2)};
    }
    // Mean brightness (r + g + b) over a rectangle, right and bottom exclusive.
    double mean(int left, int top, int right, int bottom) const {
        double total = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                total += at(x, y).sum();
        return total / ((right - left) * (bottom - top));
    }
    // Writes the frame as PNG; returns the path.
    std::string save(const std::string& name) const;
    // Largest per-channel difference from `other` (same size).
    int maxDifference(const Frame& other) const;
};

// Compares `frame` with the reference picture tests/renderer/data/<name>.png, channel by
// channel within `tolerance`; on a mismatch the frame is written beside the test output. With
// KAZ_UPDATE_REFERENCES=1 in the environment the reference is (re)written from the frame.
void expectMatchesReference(const Frame& frame, const std::string& name, int tolerance);

// A rotation whose local -z axis looks from `eye` toward `target` with +y up, as the camera
// frames of right-handed modelling tools are; stored as the inverse, as scene files hold
// rotations.
std::vector<float> cameraKey(float eyeX, float eyeY, float eyeZ, float targetX, float targetY,
                             float targetZ);

// Flat quad on y = 0 from (-size, -size) to (size, size) in x and z, facing +y, split into
// `cells` x `cells` squares (so that per-vertex work has vertices to work with), front faces
// clockwise seen from above.
SceneFileData::SubMesh floorMesh(float size, int cells, uint32_t materialId = 0);
// A square of half-size `half` in the plane z = 0, facing +z (clockwise seen from +z), or
// facing -z when `away`.
SceneFileData::SubMesh squareMesh(float half, bool away = false, uint32_t materialId = 0);
// An axis-aligned box of half-size `half` centred at the origin, faces outward.
SceneFileData::SubMesh boxMesh(float half, uint32_t materialId = 0);

// A white 4 x 4 texture.
std::vector<uint8_t> whiteTexture();
// A floor of 200 x 200 around the origin ("white.tga") seen from (0, 80, 160), lit by one white
// light of radius 90 at (0, 20, 0): tracks 3, 4 and 5 are the light's position, colour, radius.
SceneFileData litFloor();

// A full-screen screen quad of one colour, for the renderer's screen-quad batch: its pass
// takes the vertex colour (no texture) with the states the frame leaves, or those the test
// sets on `pass` before the frame.
struct ColourQuad {
    ColourQuad(float level, float alpha);
    ColourQuad(const ColourQuad&) = delete;
    ColourQuad& operator=(const ColourQuad&) = delete;

    Pass pass;
    ScreenQuad quad;
};

class RendererTest : public ::testing::Test {
protected:
    static constexpr int Width = 200;
    static constexpr int Height = 150;

    void SetUp() override;
    void TearDown() override;

    // The demo's settings at the fixture's screen size, before initialise.
    EngineSettings settings;
    // Creates the device and initialises the renderer with `settings` and the shader set of
    // the source tree, or the one in `shaders` (a folder ending in a separator).
    void start(const std::string& shaders = {});
    // Writes and loads a scene, registers every object and light, places the camera called
    // "camera" at time `time`.
    Scene* show(const SceneFileData& data, const std::string& name = "scene.f3d");
    void placeCamera(float time);
    Frame render(float dt = 0.0f);
    // The pixel where the renderer's camera shows the world point `p` (after a frame).
    void screenPoint(const Vector3& p, int& x, int& y) const;
    // The frame of `data` on a device of its own, set up and torn down again here (a test tears
    // the fixture's down first): drawn through the shader set in `shaders` (the source tree's
    // when empty) without glow or volumetric light, every light a node gets, in fog of density
    // 1/250 and colour (0.3, 0.2, 0.4), with white.tga and normal.tga written; and the passes the
    // set was drawn with.
    std::pair<Frame, ShaderPaths> drawInFog(const SceneFileData& data, const std::string& shaders);

    std::unique_ptr<platform::SdlWindowSystem> windows;
    D3D9Device* device = nullptr;
    TempFolder folder;
    std::unique_ptr<SceneRenderer> renderer;
    Scene* scene = nullptr;
    std::vector<std::unique_ptr<NodeAnimator>> nodes;
    std::vector<std::unique_ptr<LightAnimator>> lights;
};

} // namespace KAZ::test
