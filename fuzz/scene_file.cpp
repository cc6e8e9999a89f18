// The scene-file loader on the recording device: the input is written to a file and loaded,
// then every object, light and camera it describes is animated once, so record indices that
// the loader let through are used the way the renderer uses them.

#include "FuzzSupport.h"
#include "core/Exception.h"
#include "scene/NodeAnimator.h"
#include "scene/SceneNode.h"
#include "tests/scene/SceneTestSupport.h"

namespace {

// Larger inputs add nothing the loader's count checks do not already see, only time.
constexpr size_t kMaxInput = 64 * 1024;

void animate(KAZ::Scene& scene, KAZ::test::TestHost& host) {
    for (size_t i = 0; i < scene.objects.size(); ++i)
        scene.createNodeAnimator(static_cast<int32_t>(i))->update(0.5f, true);
    for (size_t i = 0; i < scene.lights.size(); ++i)
        scene.createLightAnimator(static_cast<int32_t>(i))->update(0.5f, false);
    for (const KAZ::SceneCamera& camera : scene.cameras)
        scene.applyCamera(&host, camera.name, 0.75f, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    // A new host each time: the recording device's log and the texture cache would grow.
    KAZ::test::TestHost host(KAZ::fuzz::scratch().prefix());
    const std::string path = KAZ::fuzz::scratch().write("fuzz.scn", data, size);
    try {
        KAZ::Scene scene;
        scene.load(host.getDevice(), &host, path.c_str());
        animate(scene, host);
    } catch (const KAZ::Exception&) {
    }
    return 0;
}
