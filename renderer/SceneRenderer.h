#pragma once

#include <memory>
#include <string>

#include "core/EngineSettings.h"
#include "scene/SceneCache.h"
#include "scene/SceneHost.h"
#include "scene/SceneVisibility.h"
#include "scene/TextureCache.h"

namespace KAZ {

class Camera;
class Device;
class LightAnimator;
class Scene;
class SceneNode;
class TextureObject;

// The one renderer object: the scene and texture caches, the registered nodes and lights with
// their per-frame culling, the camera, and the copy of the engine settings it renders with.
class SceneRenderer : public SceneHost {
public:
    SceneRenderer();
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Stores the device, copies the settings and creates the camera if there is none yet. The
    // render-path set-up builds on this.
    void attach(Device* device, const EngineSettings& settings);

    // The scene cache: the scene loaded from the asset folder + `name` on first request.
    Scene* getScene(const std::string& name);
    // The texture cache: loaded from the asset folder + `name`, dropping the settings'
    // textureMipSetting levels; the empty name gives a texture object without frames.
    TextureObject* getTexture(const std::string& name) override;

    // Node and light registration (a node without material is ignored) and the per-frame
    // visibility: cullNodesAndLights, then assignLights, then clearLightAssignments at the end
    // of the frame.
    void addNode(SceneNode* node) { visibility.addNode(node); }
    void removeNode(SceneNode* node) { visibility.removeNode(node); }
    void addLight(LightAnimator* light) { visibility.addLight(light); }
    void removeLight(LightAnimator* light) { visibility.removeLight(light); }
    void cullNodesAndLights();
    void assignLights();
    void clearLightAssignments() { visibility.clearAssignments(); }
    const SceneVisibility& getVisibility() const { return visibility; }

    Device* getDevice() override { return device; }
    Camera* getCamera() override { return camera.get(); }
    bool usesShaders() const override { return settings.useShaders != 0; }
    const EngineSettings& getSettings() const { return settings; }

    // Prefixed to every scene and texture name, without a separator ("assets/" in the demo).
    std::string assetFolder;

private:
    EngineSettings settings;
    Device* device = nullptr;
    std::unique_ptr<Camera> camera;
    TextureCache textureCache;
    SceneCache sceneCache;
    SceneVisibility visibility;
};

} // namespace KAZ
