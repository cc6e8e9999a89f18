#pragma once

// Internal to the OpenGL device: the state that fixed-function drawing reads (transforms,
// material, lights), the keys of the generated programs, and the upload of their uniforms.

#include <map>

#include "platform/gpu/FixedFunctionShaders.h"
#include "platform/gpu/GLResources.h"
#include "platform/gpu/GLStates.h"

namespace KAZ::platform::gl {

// Uniform locations of a linked program that has a generated stage, and which value groups
// it last received.
struct FixedUniforms {
    GLint worldView = -1, projection = -1, normalMatrix = -1;
    GLint matDiffuse = -1, matAmbient = -1, matSpecular = -1, matEmissive = -1, matPower = -1;
    GLint globalAmbient = -1, lightDiffuse = -1, lightSpecular = -1, lightAmbient = -1;
    GLint lightPosition = -1, lightDirection = -1, lightAttenuation = -1, lightSpot = -1;
    GLint fogParams = -1, fogColor = -1, texMatrix = -1;
    uint64_t uploadedStamps[5] = {};

    // Looks the uniforms up in `program` (in use) and points its stage samplers at their units.
    void locate(GLuint program);
};

using StageStates = uint32_t[MaxStages][StageStateCount];

class FixedFunctionState {
public:
    // Value groups, each with a stamp that moves when the group changes.
    enum Group { Transforms, Material, Lights, Fog, TextureMatrices, GroupCount };

    FixedFunctionState() { reset(); }
    // Identity matrices, the default material, no lights.
    void reset();
    void changed(Group group) { ++stamps[group]; }

    void setTransform(TransformType type, const float matrix[16]);
    void setMaterial(const MaterialDesc& material);
    // Both return whether the generated vertex program may change.
    bool setLight(int index, const LightDesc& light);
    bool lightEnable(int index, bool enable);

    FixedVertexKey vertexKey(const uint32_t states[RenderStateCount],
                             const Declaration* declaration, const StageStates& stages,
                             const Shader* pixelShader) const;
    // Uploads the groups that changed since the program last received them.
    void upload(FixedUniforms& uniforms, const uint32_t states[RenderStateCount]);

private:
    void computeCameraSpace();

    float world[16], view[16], projection[16], texMatrices[MaxStages][16];
    MaterialDesc material;
    std::map<int, LightDesc> lights;
    std::map<int, bool> lightEnabled;
    uint64_t stamps[GroupCount] = {1, 1, 1, 1, 1};
    uint64_t cameraSpaceStamp = 0;
    float worldView[16], normalMatrix[9];
};

FixedPixelKey fixedPixelKey(const uint32_t states[RenderStateCount], const StageStates& stages,
                            GpuTexture* const textures[MaxStages], const Shader* vertexShader);

} // namespace KAZ::platform::gl
