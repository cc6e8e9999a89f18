/*
 * Renders small scenes built in memory through the real device and renderer, reads the picture
 * back and compares it with another frame or a stored PNG. The mesh and key builders fill a
 * SceneFileData, which show writes to the fixture's folder and loads again by name, so each scene
 * passes through the file writer and the loader. The order is SetUp, changes to the settings,
 * start, writing the textures, show, render, TearDown. Tests that need several devices call SetUp
 * and TearDown themselves and leave one set up at the end for the framework's own TearDown.
 */
#include "RendererFixture.h"
#include "TestOutput.h"

#include "graphics/TextureStage.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace KAZ::test {

// The path is returned so that a test can stream it into an expectation's message. GoogleTest
// evaluates that message only on failure, so passing expectations used this way write no picture.
std::string Frame::save(const std::string& name) const {
    const std::string path = testOutputFile("renderer_" + name + ".png");
    stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4);
    return path;
}

// Alpha, every fourth byte, is left out. The loop stops at the end of the shorter buffer and the
// sizes are not compared, so callers check the dimensions themselves where they may differ.
int Frame::maxDifference(const Frame& other) const {
    int worst = 0;
    for (size_t i = 0; i < rgba.size() && i < other.rgba.size(); ++i)
        if (i % 4 != 3)
            worst = std::max(worst, std::abs(int(rgba[i]) - int(other.rgba[i])));
    return worst;
}

void expectMatchesReference(const Frame& frame, const std::string& name, int tolerance) {
    const std::string path = std::string(KAZ_TEST_DATA_DIR) + "/" + name + ".png";
    const char* update = std::getenv("KAZ_UPDATE_REFERENCES");
    // Only the exact value 1 turns on writing. The frame then replaces the stored picture and
    // nothing is compared.
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(KAZ_TEST_DATA_DIR);
        stbi_write_png(path.c_str(), frame.width, frame.height, 4, frame.rgba.data(),
                       frame.width * 4);
        return;
    }
    int width = 0, height = 0, channels = 0;
    // Asking for 4 channels makes the pixels RGBA whatever the file holds, so the byte count below
    // does not depend on `channels`.
    unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr) << "no reference picture " << path
                               << " (write it with KAZ_UPDATE_REFERENCES=1)";
    Frame reference;
    reference.width = width;
    reference.height = height;
    reference.rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    // The pixels are copied and freed before the size assertions, since a failing ASSERT returns
    // from the function at once.
    stbi_image_free(pixels);
    ASSERT_EQ(width, frame.width);
    ASSERT_EQ(height, frame.height);
    const int difference = frame.maxDifference(reference);
    EXPECT_LE(difference, tolerance)
        << "differs from " << path << "; frame written to " << frame.save(name);
}

// The square lies in the plane z = 0, centred on the origin, with sides of 2 * half. `away` turns
// both the normal and the winding toward -z; changing one without the other would make lighting
// and culling disagree about the front.
SceneFileData::SubMesh squareMesh(float half, bool away, uint32_t materialId) {
    SceneFileData::SubMesh sub;
    sub.materialId = materialId;
    const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (const auto& c : corners) {
        SceneFileData::Vertex v;
        v.position[0] = half * c[0];
        v.position[1] = half * c[1];
        v.position[2] = 0;
        v.normal[0] = 0;
        v.normal[1] = 0;
        v.normal[2] = away ? -1.0f : 1.0f;
        // v runs downward while y runs upward: the top-left corner (-1, 1) gets uv (0, 0) and the
        // bottom-right (1, -1) gets (1, 1).
        v.uv[0] = 0.5f + 0.5f * c[0];
        v.uv[1] = 0.5f - 0.5f * c[1];
        sub.vertices.push_back(v);
    }
    // Top-left, top-right, bottom-right: clockwise seen from +z.
    sub.indices =
        away ? std::vector<uint32_t>{0, 2, 1, 0, 3, 2} : std::vector<uint32_t>{0, 1, 2, 0, 2, 3};
    return sub;
}

// Builds one transform key that places a camera at the eye, looking at the target. The eye must
// differ from the target and the view must not be vertical, or a vector of length zero would be
// normalised.
std::vector<float> cameraKey(float eyeX, float eyeY, float eyeZ, float targetX, float targetY,
                             float targetZ) {
    auto normalised = [](Vector3 v) {
        const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return Vector3{v.x / length, v.y / length, v.z / length};
    };
    auto cross = [](Vector3 a, Vector3 b) {
        return Vector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    // Local axes in world space: +z points back toward the eye.
    const Vector3 back = normalised({eyeX - targetX, eyeY - targetY, eyeZ - targetZ});
    const Vector3 right = normalised(cross({0, 1, 0}, back));
    // Already of unit length, since back and right are perpendicular unit vectors.
    const Vector3 up = cross(back, right);
    // Quaternion of the matrix whose columns are right, up, back.
    const float m00 = right.x, m01 = up.x, m02 = back.x;
    const float m10 = right.y, m11 = up.y, m12 = back.y;
    const float m20 = right.z, m21 = up.z, m22 = back.z;
    Quaternion q;
    // Each branch divides by four times the quaternion component it takes from the diagonal,
    // chosen so that s stays well above zero. Looking along -z gives trace 3, s = 4 and w = 1;
    // looking along +z gives the diagonal -1, 1, -1, so the trace is -1 and the third branch
    // yields y = 1.
    const float trace = m00 + m11 + m22;
    if (trace > 0) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
        const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
        q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 > m22) {
        const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
        q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
    }
    // The key stores the inverse of the rotation from camera axes to world axes, so the quaternion
    // built above cannot be written as it is.
    const Quaternion stored = q.inverse();
    return {eyeX, eyeY, eyeZ, stored.x, stored.y, stored.z, stored.w, 0, 0, 0, 1, 1, 1, 1, 1};
}

SceneFileData::SubMesh floorMesh(float size, int cells, uint32_t materialId) {
    SceneFileData::SubMesh sub;
    sub.materialId = materialId;
    // One more vertex than cells along each side: 16 cells give 17 x 17 = 289 vertices and 16 x 16
    // x 6 = 1536 indices.
    const int n = cells + 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            SceneFileData::Vertex v;
            v.position[0] = -size + 2 * size * i / cells;
            v.position[1] = 0;
            v.position[2] = -size + 2 * size * j / cells;
            v.normal[0] = 0;
            v.normal[1] = 1;
            v.normal[2] = 0;
            v.uv[0] = float(i) / cells;
            v.uv[1] = float(j) / cells;
            v.tangent[0] = 1;
            v.tangent[1] = 0;
            v.tangent[2] = 0;
            v.tangent[3] = 1;
            sub.vertices.push_back(v);
        }
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            // Corners of the cell in row-major order, c and d one row further in z. With 16 cells
            // the first cell is a = 0, b = 1, c = 17, d = 18.
            const uint32_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            // Seen from above (+y) with x right and z toward the viewer, a -> b -> d runs
            // clockwise.
            sub.indices.insert(sub.indices.end(), {a, b, d, a, d, c});
        }
    return sub;
}

SceneFileData::SubMesh boxMesh(float half, uint32_t materialId) {
    SceneFileData::SubMesh sub;
    sub.materialId = materialId;
    // Each face: outward normal n, axes u and v with u x v = n; corners walked so that they
    // run clockwise seen from outside.
    const float faces[6][9] = {{1, 0, 0, 0, 0, -1, 0, 1, 0}, {-1, 0, 0, 0, 0, 1, 0, 1, 0},
                               {0, 1, 0, 1, 0, 0, 0, 0, -1}, {0, -1, 0, 1, 0, 0, 0, 0, 1},
                               {0, 0, 1, 1, 0, 0, 0, 1, 0},  {0, 0, -1, -1, 0, 0, 0, 1, 0}};
    for (const auto& f : faces) {
        // Faces share no vertices, so each keeps its own flat normal and tangent: 24 vertices and
        // 36 indices in all.
        const uint32_t base = static_cast<uint32_t>(sub.vertices.size());
        const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
        for (const auto& c : corners) {
            SceneFileData::Vertex v;
            for (int k = 0; k < 3; ++k) {
                // Face centre plus a step along each axis. On the first face the corner (-1, -1)
                // lands at (half, -half, half).
                v.position[k] = half * (f[k] + c[0] * f[3 + k] + c[1] * f[6 + k]);
                v.normal[k] = f[k];
                v.tangent[k] = f[3 + k];
            }
            v.tangent[3] = 1;
            v.uv[0] = 0.5f + 0.5f * c[0];
            v.uv[1] = 0.5f + 0.5f * c[1];
            sub.vertices.push_back(v);
        }
        sub.indices.insert(sub.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return sub;
}

std::vector<uint8_t> whiteTexture() {
    return tgaBytes(4, 4, 0xFFFFFFFFu);
}

// The scene names white.tga, which the test must write to the folder itself. Tests replace tracks
// by index, so their order is fixed: 0 floor transform, 1 camera transform, 2 field of view (54
// degrees in radians), 3 light position, 4 light colour, 5 light radius. New tracks go at the end.
SceneFileData litFloor() {
    SceneFileData scene;
    scene.meshes.push_back({{floorMesh(100, 16)}});
    scene.materials.push_back(
        {{}, "floor", {{"diffusemap", "white.tga"}, {"diffusecolor", "255 255 255"}}});
    scene.objects.push_back({0, 0, 0});
    scene.cameras.push_back({"camera", 1, 2});
    scene.lights.push_back({3, 4, 5});
    scene.tracks.push_back(SceneFileData::Track::transforms(transformKey()));
    scene.tracks.push_back(SceneFileData::Track::transforms(cameraKey(0, 80, 160, 0, 0, 0)));
    scene.tracks.push_back(SceneFileData::Track::floats({0.9424778f}));
    scene.tracks.push_back(SceneFileData::Track::vec3s({0, 20, 0}));
    scene.tracks.push_back(SceneFileData::Track::vec3s({1, 1, 1}));
    scene.tracks.push_back(SceneFileData::Track::floats({90}));
    return scene;
}

// Sets up and tears down its own device, so the caller must have torn down the fixture's device
// first and must call SetUp again after the last drawing.
std::pair<Frame, ShaderPaths> RendererTest::drawInFog(const SceneFileData& data,
                                                      const std::string& shaders) {
    SetUp();
    settings.glowEnabled = 0;
    settings.volumeLightEnabled = 0;
    settings.maxLightsPerObject = -1;
    start(shaders);
    folder.write("white.tga", whiteTexture());
    folder.write("normal.tga", tgaBytes(4, 4, 0xFFA080E0u));
    show(data);
    renderer->fogDensity = 1.0f / 250.0f;
    const float fog[4] = {0.3f, 0.2f, 0.4f, 1.0f};
    std::copy(fog, fog + 4, renderer->fogColor);
    const Frame frame = render();
    // Read while the renderer still exists, as TearDown destroys it.
    const ShaderPaths paths = renderer->getShaderPaths();
    TearDown();
    return {frame, paths};
}

void RendererTest::SetUp() {
    settings = demoSettings();
    settings.screenWidth = Width;
    settings.screenHeight = Height;
    windows = std::make_unique<platform::SdlWindowSystem>();
    platform::setWindowSystem(windows.get());
    platform::setGraphicsDriverFactory({});
    // State left by an earlier device is reset before the module is registered, and registration
    // comes before the load that looks it up by name.
    RenderSystem::Reset();
    D3D9Device::ResetModule();
    RegisterD3D9Module();
    RenderSystem::LoadRenderModule("d3d9");
    device = static_cast<D3D9Device*>(RenderSystem::CreateDevice());
    device->SetShaderCompiler(std::make_unique<platform::HlslCompiler>());
    device->Create(Width, Height, true, Depth24S8, false, 0);
    ASSERT_NE(device->GetPlatformDevice(), nullptr);
}

// An empty `shaders` selects the source tree's own shader folder. Settings are handed over here,
// so tests change them before this call.
void RendererTest::start(const std::string& shaders) {
    renderer = std::make_unique<SceneRenderer>();
    renderer->shaderFolder = shaders.empty() ? std::string(KAZ_SOURCE_DIR) + "/shaders/" : shaders;
    renderer->assetFolder = folder.prefix();
    renderer->initialise(device, settings);
}

void RendererTest::TearDown() {
    // Errors are collected first, while the device still exists; a platform device of another type
    // skips the check. The message's front() is evaluated only when the list is not empty.
    if (auto* gl = dynamic_cast<platform::GLGraphicsDevice*>(device ? device->GetPlatformDevice()
                                                                    : nullptr)) {
        const std::vector<std::string> errors = gl->takeErrors();
        EXPECT_TRUE(errors.empty()) << errors.front();
    }
    // The renderer was given raw pointers, so nodes and lights are taken out of it before their
    // animators are destroyed. Without a start() both lists are empty and the null renderer is not
    // touched.
    for (auto& animator : nodes)
        for (auto& node : animator->nodes)
            renderer->removeNode(node.get());
    for (auto& light : lights)
        renderer->removeLight(light.get());
    nodes.clear();
    lights.clear();
    renderer.reset();
    D3D9Device::ResetModule();
    RenderSystem::Reset();
    // The global pointer is cleared before the window system it points to is destroyed.
    platform::setWindowSystem(nullptr);
    windows.reset();
}

// Animators are kept in the fixture because the renderer is given only raw pointers to their nodes
// and lights. Each is updated to time 0 so that the first frame has its values. A second call adds
// to what is already shown.
Scene* RendererTest::show(const SceneFileData& data, const std::string& name) {
    folder.write(name, SceneFileWriter::write(data));
    scene = renderer->getScene(name);
    for (size_t i = 0; i < scene->objects.size(); ++i) {
        nodes.push_back(scene->createNodeAnimator(static_cast<int32_t>(i)));
        for (auto& node : nodes.back()->nodes)
            renderer->addNode(node.get());
        nodes.back()->update(0.0f, false);
    }
    for (size_t i = 0; i < scene->lights.size(); ++i) {
        lights.push_back(scene->createLightAnimator(static_cast<int32_t>(i)));
        renderer->addLight(lights.back().get());
        lights.back()->update(0.0f, false);
    }
    placeCamera(0.0f);
    return scene;
}

// The scene must have been shown and must hold a camera named "camera", as litFloor does.
void RendererTest::placeCamera(float time) {
    scene->applyCamera(renderer.get(), "camera", time, false);
}

// Multiplies the point as a row vector, divides by w and flips y, since pixel rows run downward.
// Clip x = y = 0 gives (Width / 2, Height / 2). The point must lie in front of the eye, and one
// off screen gives coordinates outside the frame.
void RendererTest::screenPoint(const Vector3& p, int& x, int& y) const {
    const Matrix4& m = renderer->getCamera()->GetViewProjectionMatrix();
    float clip[4];
    for (int c = 0; c < 4; ++c)
        clip[c] = p.x * m.at(0, c) + p.y * m.at(1, c) + p.z * m.at(2, c) + m.at(3, c);
    x = static_cast<int>((clip[0] / clip[3] + 1.0f) * 0.5f * Width);
    y = static_cast<int>((1.0f - clip[1] / clip[3]) * 0.5f * Height);
}

Frame RendererTest::render(float dt) {
    renderer->renderFrame(dt);
    Frame frame;
    frame.width = Width;
    frame.height = Height;
    frame.rgba = device->ReadBackBuffer();
    return frame;
}

ColourQuad::ColourQuad(float level, float alpha) {
    TextureStage stage;
    const uint32_t selectFirst = 2, texture = 2, diffuse = 0; // with no texture: the colour
    stage.SetColorOp(selectFirst, texture, diffuse);
    stage.SetAlphaOp(selectFirst, texture, diffuse);
    pass.GetTextureStages()->AddStage(stage);
    pass.EnableTextureStages();
    // The quad points at this object's own pass, so the object must stay in place and outlive the
    // quad's time in the batch.
    quad.pass = &pass;
    quad.left = quad.top = -1.0f;
    quad.right = quad.bottom = 1.0f;
    // The level is a fraction of a full channel: 0.25 adds about 64 of 255 when the quad is
    // blended additively.
    quad.red = quad.green = quad.blue = level;
    quad.alpha = alpha;
}

} // namespace KAZ::test
