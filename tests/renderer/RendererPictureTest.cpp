// Frames of small scenes drawn by the whole renderer on the OpenGL device, checked by
// properties that hold whatever the driver: where light falls, what fog and glow do, which
// faces show.

#include "RendererFixture.h"

namespace KAZ::test {
namespace {

// A white 4 x 4 texture.
std::vector<uint8_t> whiteTexture() { return tgaBytes(4, 4, 0xFFFFFFFFu); }

// A floor of 200 x 200 around the origin seen from (0, 80, 160), lit by one white light of
// radius 90 at (0, 20, 0).
SceneFileData litFloor() {
    SceneFileData scene;
    scene.meshes.push_back({{floorMesh(100, 16)}});
    scene.materials.push_back({{}, "floor", {{"diffusemap", "white.tga"}, {"diffusecolor", "255 255 255"}}});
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

TEST_F(RendererTest, LitFloorIsBrightNearItsLightAndBlackBeyondItsRadius) {
    settings.glowEnabled = 0;
    settings.volumeLightEnabled = 0;
    start();
    folder.write("white.tga", whiteTexture());
    show(litFloor());
    const Frame frame = render();
    const std::string png = frame.save("lit_floor");
    // The light stands over the screen centre.
    const double centre = frame.mean(Width / 2 - 5, Height / 2 - 5, Width / 2 + 5, Height / 2 + 5);
    EXPECT_GT(centre, 200) << png;
    EXPECT_LT(frame.mean(0, Height - 6, 6, Height), 3) << png;
}

} // namespace
} // namespace KAZ::test
