#pragma once

#include <map>
#include <memory>
#include <string>

namespace KAZ {

class Device;
class Scene;
class SceneHost;

// Scenes by requested file name (byte-wise, case-sensitive). Each name is loaded once; later
// requests return the same scene even if the file changed. A load that throws caches nothing.
class SceneCache {
public:
    SceneCache();
    ~SceneCache();
    SceneCache(const SceneCache&) = delete;
    SceneCache& operator=(const SceneCache&) = delete;

    // The cached scene for `name`, or a new one loaded from the file `name` of the asset
    // folder `folder` (confined to it: see AssetFolder) on `device`.
    Scene* get(const std::string& name, const std::string& folder, Device* device, SceneHost* host);

    size_t size() const { return scenes.size(); }

private:
    std::map<std::string, std::unique_ptr<Scene>> scenes;
};

} // namespace KAZ
