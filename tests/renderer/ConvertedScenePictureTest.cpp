// A glTF scene made by the test, converted by the scene converter and drawn by the whole
// renderer: the converted camera shows what it shows in a modelling tool (looking along its
// -z, picture upright, moving with its animation) and the converted triangles face it.

#include "RendererFixture.h"

#include "tools/GltfBuilder.h"
#include "tools/ImageTools.h"
#include "tools/SceneConverter.h"

#include <fstream>

namespace KAZ::test {
namespace {

// A wall of 20 x 20 in the plane z = 0 facing +z, its picture red in the top half and green in
// the bottom half; a white point light in front of it; a camera 40 in front that moves 8 to
// the right in two seconds.
std::string wallScene() {
    GltfBuilder g;
    RgbaImage picture{8, 8, {}};
    for (int i = 0; i < 64; ++i)
        picture.rgba.insert(picture.rgba.end(),
                            {uint8_t(i < 32 ? 255 : 0), uint8_t(i < 32 ? 0 : 255), 0, 255});
    g.images.push_back("{\"uri\":\"" + GltfBuilder::dataUri("image/png", encodePng(picture)) +
                       "\"}");
    g.textures.push_back("{\"source\":0}");
    g.materials.push_back("{\"name\":\"wall\",\"pbrMetallicRoughness\":{\"baseColorTexture\":"
                          "{\"index\":0}}}");
    const int position = g.floats({-10, -10, 0, 10, -10, 0, 10, 10, 0, -10, 10, 0}, "VEC3");
    const int uv = g.floats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2");
    const int indices = g.indices({0, 1, 2, 0, 2, 3});
    g.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                       std::to_string(position) + ",\"TEXCOORD_0\":" + std::to_string(uv) +
                       "},\"indices\":" + std::to_string(indices) + ",\"material\":0}]}");
    g.nodes.push_back("{\"name\":\"wall\",\"mesh\":0}");
    g.lights.push_back("{\"type\":\"point\",\"color\":[1,1,1],\"intensity\":1,\"range\":80}");
    g.nodes.push_back("{\"name\":\"lamp\",\"translation\":[0,0,15],"
                      "\"extensions\":{\"KHR_lights_punctual\":{\"light\":0}}}");
    g.cameras.push_back("{\"type\":\"perspective\",\"perspective\":{\"yfov\":0.9,"
                        "\"aspectRatio\":1.333,\"znear\":1,\"zfar\":1000}}");
    g.nodes.push_back("{\"name\":\"camera\",\"camera\":0,\"translation\":[0,0,40]}");
    const int times = g.floats({0, 2}, "SCALAR");
    const int moves = g.floats({0, 0, 40, 8, 0, 40}, "VEC3");
    g.animations.push_back("{\"channels\":[{\"sampler\":0,\"target\":{\"node\":2,\"path\":"
                           "\"translation\"}}],\"samplers\":[{\"input\":" +
                           std::to_string(times) + ",\"output\":" + std::to_string(moves) + "}]}");
    return g.json();
}

struct WallView {
    double centreX = 0; // mean column of the wall's pixels
    int pixels = 0;
    double topRed = 0, bottomGreen = 0;
};

WallView look(const Frame& frame) {
    WallView view;
    int top = 0, bottom = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const Rgb c = frame.at(x, y);
            if (c.sum() < 60)
                continue;
            ++view.pixels;
            view.centreX += x;
            if (y < frame.height / 2) {
                ++top;
                view.topRed += c.r - c.g;
            } else {
                ++bottom;
                view.bottomGreen += c.g - c.r;
            }
        }
    if (view.pixels)
        view.centreX /= view.pixels;
    view.topRed /= std::max(top, 1);
    view.bottomGreen /= std::max(bottom, 1);
    return view;
}

TEST_F(RendererTest, ConvertedGltfSceneShowsItsWallFromTheMovingCamera) {
    settings.glowEnabled = 0;
    settings.volumeLightEnabled = 0;
    start();
    std::ofstream(folder.file("wall.gltf")) << wallScene();
    ConvertSummary summary;
    const SceneFileData data =
        SceneConverter::build(folder.file("wall.gltf"), folder.file("wall.f3d"), {}, summary);
    ASSERT_EQ(summary.cameras, 1u);
    ASSERT_EQ(summary.lights, 1u);
    ASSERT_EQ(summary.textures, 1u);
    show(data, "wall.f3d");

    const Frame start = render();
    placeCamera(2.0f);
    const Frame end = render();
    // Written only when a check fails.
    auto pictures = [&] { return start.save("converted_start") + " " + end.save("converted_end"); };

    const WallView a = look(start), b = look(end);
    // Both frames show the lit wall, upright: red above, green below.
    for (const WallView* v : {&a, &b}) {
        EXPECT_GT(v->pixels, start.width * start.height / 8) << pictures();
        EXPECT_GT(v->topRed, 60) << pictures();
        EXPECT_GT(v->bottomGreen, 60) << pictures();
    }
    EXPECT_NEAR(a.centreX, start.width / 2.0, 3) << pictures();
    // The camera moved right, so the wall moved left on the screen (8 of the 25.7 units that
    // half the screen spans at its distance: about 31 pixels).
    EXPECT_NEAR(a.centreX - b.centreX, 31, 6) << pictures();
    EXPECT_GT(start.maxDifference(end), 100);
}

} // namespace
} // namespace KAZ::test
