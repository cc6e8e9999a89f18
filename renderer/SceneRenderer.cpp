#include "renderer/SceneRenderer.h"

#include "graphics/Camera.h"
#include "graphics/Device.h"
#include "scene/Scene.h"

namespace KAZ {

SceneRenderer::SceneRenderer() = default;
SceneRenderer::~SceneRenderer() = default;

void SceneRenderer::attach(Device* newDevice, const EngineSettings& newSettings) {
    device = newDevice;
    settings = newSettings;
    if (!camera)
        camera.reset(device->CreateCamera());
}

Scene* SceneRenderer::getScene(const std::string& name) {
    return sceneCache.get(name, assetFolder, device, this);
}

TextureObject* SceneRenderer::getTexture(const std::string& name) {
    return textureCache.get(name, assetFolder, settings.textureMipSetting);
}

void SceneRenderer::cullNodesAndLights() {
    visibility.cullNodesAndLights(*camera);
}

void SceneRenderer::assignLights() {
    visibility.assignLights(settings.useShaders != 0, settings.maxLightsPerObject);
}

} // namespace KAZ
