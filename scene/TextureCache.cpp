/*
 * Loads a texture on the first request for a name and keeps it, so that later requests return the
 * same object, whatever folder or levelsToDrop they pass.
 */
#include "scene/TextureCache.h"

#include "core/AssetFolder.h"
#include "graphics/TextureObject.h"

namespace KAZ {

TextureCache::TextureCache() = default;
TextureCache::~TextureCache() = default;

TextureObject* TextureCache::get(const std::string& name, const std::string& folder,
                                 int32_t levelsToDrop) {
    auto found = textures.find(name);
    if (found != textures.end())
        return found->second.get();
    auto texture = std::make_unique<TextureObject>();
    const AssetFolder assets(folder);
    if (!name.empty())
        texture->Load(name, levelsToDrop, &assets);
    // Taken before the move below, which leaves `texture` null.
    TextureObject* result = texture.get();
    textures.emplace(name, std::move(texture));
    return result;
}

} // namespace KAZ
