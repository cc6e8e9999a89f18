#include "scene/SceneCache.h"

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
    const std::string path = folder + name;
    scene->load(device, host, path.c_str());
    Scene* result = scene.get();
    scenes.emplace(name, std::move(scene));
    return result;
}

} // namespace KAZ
