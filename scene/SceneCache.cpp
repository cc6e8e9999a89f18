#include "scene/SceneCache.h"

#include "core/AssetFolder.h"
#include "scene/Scene.h"

namespace KAZ {

SceneCache::SceneCache() = default;
SceneCache::~SceneCache() = default;

Scene* SceneCache::get(const std::string& name, const std::string& folder, Device* device,
                       SceneHost* host) {
    auto found = scenes.find(name);
    if (found != scenes.end())
        return found->second.get();
    auto scene = std::make_unique<Scene>();
    // Every file of a demo is opened inside its asset folder only.
    scene->load(device, host, AssetFolder(folder), name);
    Scene* result = scene.get();
    scenes.emplace(name, std::move(scene));
    return result;
}

} // namespace KAZ
