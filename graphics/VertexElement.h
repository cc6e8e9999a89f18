#pragma once

#include <cstdint>

namespace KAZ {

// The platform's declaration-usage numbering.
enum VertexSemantic : int32_t {
    SemanticPosition = 0,
    SemanticBlendWeight = 1,
    SemanticBlendIndices = 2,
    SemanticNormal = 3,
    SemanticPointSize = 4,
    SemanticTexCoord = 5,
    SemanticTangent = 6,
    SemanticBinormal = 7,
    SemanticTessFactor = 8,
    SemanticPositionT = 9,
    SemanticColor = 10,
    SemanticFog = 11,
    SemanticDepth = 12,
    SemanticSample = 13,
};

enum VertexElementType : int32_t {
    ElementFloat1 = 0,
    ElementFloat2 = 1,
    ElementFloat3 = 2,
    ElementFloat4 = 3,
    ElementColor = 4, // packed A8R8G8B8
    ElementShort2 = 5,
    ElementShort4 = 6,
};

// Bytes per vertex of an element type; 0 for unknown codes.
int32_t ElementTypeSize(VertexElementType type);

// One vertex element: which semantic, which set of it, stored as which type.
struct VertexElement {
    VertexSemantic semantic = SemanticPosition;
    int32_t semanticIndex = 0;
    VertexElementType type = ElementFloat1;

    bool operator==(const VertexElement& other) const = default;
};

} // namespace KAZ
