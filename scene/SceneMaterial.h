#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KAZ {

class Device;
class Effect;
class TextureObject;
class SceneHost;

// A material record as read from a scene file.
struct MaterialEntry {
    // 0: a standard material; otherwise a multi-material with this many sub-materials.
    uint32_t subCount = 0;
    // Multi-material only: the entry index that supplies each sub-material number.
    std::vector<uint32_t> subEntries;
    std::string name;
    std::map<std::string, std::string> properties;
};

// A material ready for drawing, built from a standard entry. Copyable member by member: the
// effects belong to the scene that holds the material, the textures to the texture cache.
struct SceneMaterial {
    Device* device = nullptr;
    Effect* lightingEffect = nullptr;
    Effect* fogEffect = nullptr;
    Effect* zFillEffect = nullptr;
    Effect* emissiveEffect = nullptr;
    Effect* volumeLightEffect = nullptr;
    TextureObject* diffuseTexture = nullptr;
    TextureObject* normalTexture = nullptr;
    TextureObject* specularTexture = nullptr;
    TextureObject* emissiveTexture = nullptr;
    std::string diffuseMap;
    std::string normalMap;
    std::string specularMap;
    std::string emissiveMap;
    float diffuseColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float shininess = 1.0f;
    uint8_t alphaTested = 0;
    uint8_t emissive = 0;
    uint8_t wireframe = 0;
    uint8_t doubleSided = 0;
    uint8_t additive = 0;
};

// Fills every typed field of `material` from a standard entry's properties; absent keys give
// empty names, black diffuse colour (alpha 1), shininess 0 and false flags. Numbers that cannot
// be read count as 0.
void parseMaterialProperties(const std::map<std::string, std::string>& properties,
                             SceneMaterial& material);

// Builds the fixed-function effects of a parsed material on the host's device: one lit effect,
// or for an additive material one additive effect, with its texture stages.
void setupFixedFunctionMaterial(SceneMaterial* material, SceneHost* host);

} // namespace KAZ
