#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace KAZ {

class TextureObject;

// Texture objects by the name a material gives (byte-wise, case-sensitive). Every name ever
// requested keeps its entry, the empty name included; a name whose load failed gets none.
class TextureCache {
public:
    TextureCache();
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // The cached object for `name`, or a new one loaded from `folder` + `name` (nothing is
    // loaded for the empty name). Texture errors propagate and leave the cache unchanged.
    TextureObject* get(const std::string& name, const std::string& folder, int32_t levelsToDrop);

    size_t size() const { return textures.size(); }

private:
    std::map<std::string, std::unique_ptr<TextureObject>> textures;
};

} // namespace KAZ
