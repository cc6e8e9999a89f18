#pragma once

#include <string>
#include <vector>

namespace KAZ {

class Camera;
class Device;
class TextureObject;
struct SceneMaterial;

// What scene loading and camera placement need from the renderer that owns the scenes. The
// scene renderer implements it; the scene layer stays below the renderer.
class SceneHost {
public:
    virtual Device* getDevice() = 0;
    virtual Camera* getCamera() = 0;
    // The renderer's useShaders setting: which material set-up the loader runs.
    virtual bool usesShaders() const = 0;
    // The texture cache: one texture object per distinct name, loaded on first request.
    virtual TextureObject* getTexture(const std::string& name) = 0;
    // Shader-path effects of a parsed material. A host without a shader path throws
    // "No shader path".
    virtual void setupMaterialEffects(SceneMaterial* material);
    // Called once per scene before setupMaterialEffects, with the parsed materials it will be
    // called for, so a host can prepare their programs together. Does nothing here.
    virtual void prepareMaterialEffects(const std::vector<SceneMaterial*>& materials);

protected:
    ~SceneHost() = default;
};

} // namespace KAZ
