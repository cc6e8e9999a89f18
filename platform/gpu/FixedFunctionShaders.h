#pragma once

#include <cstdint>
#include <string>

namespace KAZ::platform {

// The fixed-function pipeline as generated GLSL, one program per distinct state combination.
// The programs follow the same contract as compiled shaders (in_/vary_ names, kaz_pixelOffset,
// kaz_FragColor, kaz_alphaFunc/kaz_alphaRef), so a fixed-function vertex stage links with a
// compiled pixel program and the other way round.

constexpr int MaxFixedLights = 8;
constexpr int MaxStages = 8;

// Varyings a vertex stage provides, as bits.
enum VaryingBits : uint32_t {
    VaryingColor0 = 1u << 0,
    VaryingColor1 = 1u << 1,
    VaryingFog = 1u << 2,
    VaryingTexCoord0 = 1u << 3, // VaryingTexCoord0 << n for TEXCOORDn, n < 8
};

enum class FixedLight : uint8_t { None, Point, Directional, Spot };

// What the generated vertex program depends on. Every field is a small code, so the key text
// is the fields in order.
struct FixedVertexKey {
    uint8_t lighting = 0;
    uint8_t specular = 0;
    uint8_t localViewer = 1;
    uint8_t normalizeNormals = 0;
    uint8_t colorVertex = 1;
    uint8_t hasNormal = 0;
    uint8_t hasColor0 = 0;
    uint8_t hasColor1 = 0;
    // Material sources: 0 material, 1 first vertex colour, 2 second vertex colour.
    uint8_t diffuseSource = 1, specularSource = 2, ambientSource = 0, emissiveSource = 0;
    FixedLight lights[MaxFixedLights] = {};
    uint8_t fogMode = 0;  // vertex fog: 0 none, 1 exp, 2 exp2, 3 linear
    uint8_t fogDepth = 0; // pass the fog distance for per-pixel fog instead
    uint8_t rangeFog = 0;
    uint8_t flat = 0;
    uint32_t outputs = VaryingColor0 | VaryingColor1;       // VaryingBits to write
    uint8_t texIndex[MaxStages] = {0, 1, 2, 3, 4, 5, 6, 7}; // source coordinate set
    uint8_t texGen[MaxStages] = {}; // 0 pass-through, 1 normal, 2 position, 3 reflection, 4 sphere
    uint8_t texTransform[MaxStages] = {}; // 0 none, else transform by the stage matrix
    uint32_t texInputs = 0;               // TEXCOORDn inputs present (bit n), for read-outs

    std::string text() const;
};

struct FixedStage {
    uint8_t colorOp = 0, colorArg1 = 2, colorArg2 = 1;
    uint8_t alphaOp = 0, alphaArg1 = 2, alphaArg2 = 1;
    uint8_t colorComplement = 0; // bit 0 arg1, bit 1 arg2
    uint8_t alphaComplement = 0;
    uint8_t resultTemp = 0;
    uint8_t texture = 0; // 0 none, 1 2D, 2 cube, 3 volume
    uint8_t project = 0; // 0 none, else divide by component project - 1
};

struct FixedPixelKey {
    uint8_t stageCount = 0;
    FixedStage stages[MaxStages];
    uint8_t specular = 0;
    uint8_t fog = 0; // 0 none, 1 vertex factor, 2 per-pixel exp, 3 exp2, 4 linear
    uint8_t flat = 0;
    uint32_t inputs = VaryingColor0 | VaryingColor1; // VaryingBits the vertex stage writes

    std::string text() const;
};

std::string fixedVertexGlsl(const FixedVertexKey& key);
std::string fixedPixelGlsl(const FixedPixelKey& key);

} // namespace KAZ::platform
