/*
 * Runs a renderer on a recording device to check that a repeated scene request returns the same
 * scene, and that the settings decide which lights a node receives. In both tests attach comes
 * before any other use of the renderer, since it supplies the device, settings and folders. The
 * light test then takes one node through add, cull, assign, clear and remove. It repeats this on
 * the same renderer for each settings case, so a round has to leave nothing registered for the
 * next.
 */
#include <gtest/gtest.h>

#include "RecordingDevice.h"
#include "core/EngineSettings.h"
#include "graphics/Camera.h"
#include "renderer/SceneRenderer.h"
#include "scene/Scene.h"
#include "scene/SceneMaterial.h"
#include "scene/SceneNode.h"
#include "scene/SceneTestSupport.h"
#include "tools/SceneFileWriter.h"

namespace KAZ {
namespace {

struct SceneRendererTest : ::testing::Test {
    void attach(uint8_t useShaders, int32_t maxLights) {
        EngineSettings settings;
        settings.useShaders = useShaders;
        settings.maxLightsPerObject = maxLights;
        renderer.shaderFolder = std::string(KAZ_SOURCE_DIR) + "/shaders/";
        renderer.initialise(&module.device(), settings);
        renderer.assetFolder = folder.prefix();
    }

    // A point in the middle of the camera's frustum.
    Vector3 insideFrustum() {
        Camera& camera = *renderer.getCamera();
        const float eye[3] = {0, 0, -50}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        camera.LookAt(eye, target, up, 0.0f);
        camera.SetPerspective(54.0f, 1.333f, 1.0f, 200.0f);
        camera.UpdateFrustum();
        Vector3 centre;
        // Averaging the corners gives a point on the view axis midway between the clip planes:
        // depth (1 + 200) / 2 = 100.5 from the eye at z -50, so z is about 50.5.
        for (int i = 0; i < Camera::CornerCount; ++i) {
            centre.x += camera.GetCorner(i).x / Camera::CornerCount;
            centre.y += camera.GetCorner(i).y / Camera::CornerCount;
            centre.z += camera.GetCorner(i).z / Camera::CornerCount;
        }
        return centre;
    }

    // Members are destroyed in reverse order, so the renderer goes before the device and folder it
    // was given.
    test::RecordingModule module;
    test::TempFolder folder;
    SceneRenderer renderer;
};

TEST_F(SceneRendererTest, LoadsScenesFromItsAssetFolderOnce) {
    attach(0, 5);
    folder.write("a.scn", SceneFileWriter::write(test::smallScene()));
    Scene* scene = renderer.getScene("a.scn");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->device, &module.device());
    EXPECT_EQ(scene->meshes.size(), 1u);
    EXPECT_EQ(renderer.getScene("a.scn"), scene);
}

TEST_F(SceneRendererTest, AssignmentFollowsTheSettings) {
    SceneMaterial material;
    SceneNode node;
    node.material = &material;
    node.boxMin = {-1, -1, -1};
    node.boxMax = {1, 1, 1};
    LightAnimator near, far, brightFar;
    near.radius = far.radius = brightFar.radius = 5;
    near.colour[0] = 1;
    far.colour[0] = 1;
    brightFar.colour[0] = 2;

    struct Case {
        uint8_t useShaders;
        int32_t limit;
        std::vector<LightAnimator*> expected;
    };
    // Without shaders every visible light is offered, touching or not; the limit keeps the
    // most important ones. With shaders only the light whose sphere reaches the box is offered.
    const Case cases[] = {
        {0, -1, {&near, &far, &brightFar}},
        {0, 2, {&near, &brightFar}},
        {1, -1, {&near}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shaders " << int(c.useShaders) << " limit " << c.limit);
        attach(c.useShaders, c.limit);
        const Vector3 centre = insideFrustum();
        node.transform.position = centre;
        near.position = centre;
        // At 20 units along x the two far lights are still in view, but their radius of 5 falls
        // short of the box, whose face is 19 units away. The shader case therefore drops them for
        // not touching, not for being culled.
        far.position = brightFar.position = {centre.x + 20, centre.y, centre.z};
        renderer.addNode(&node);
        for (LightAnimator* light : {&near, &far, &brightFar})
            renderer.addLight(light);

        renderer.cullNodesAndLights();
        // A culled node would make the light list below meaningless, so stop here.
        ASSERT_EQ(node.visible, 1);
        renderer.assignLights();
        // The vectors are compared in order, so the lights kept must also stay in the order they
        // were added.
        EXPECT_EQ(node.lights, c.expected);
        renderer.clearLightAssignments();
        EXPECT_TRUE(node.lights.empty());

        // The renderer outlives these locals and was given their addresses, so they are taken out
        // before the next case adds them again.
        renderer.removeNode(&node);
        for (LightAnimator* light : {&near, &far, &brightFar})
            renderer.removeLight(light);
        EXPECT_TRUE(renderer.getVisibility().getNodes().empty());
        EXPECT_TRUE(renderer.getVisibility().getLights().empty());
    }
}

} // namespace
} // namespace KAZ
