#pragma once

#include "graphics/GpuProgram.h"
#include "graphics/PixelFormat.h"
#include "graphics/PrimitiveType.h"
#include "graphics/VertexElement.h"
#include "platform/gpu/GraphicsTypes.h"

#include <cstdint>

// Engine codes to the graphics device's values.
namespace KAZ::d3d9 {

// Any unknown code is X8R8G8B8.
platform::Format TranslateFormat(PixelFormat format);
platform::TextureUsage TranslateUsage(TextureUsage usage);
// Unknown codes pass through unchanged, so the device rejects the declaration.
platform::DeclType TranslateElementType(VertexElementType type);
platform::DeclUsage TranslateSemantic(VertexSemantic semantic);
// Any unknown code is a triangle list.
platform::PrimitiveType TranslatePrimitiveType(PrimitiveType type);
// Engine face order -X, +X, -Y, +Y, -Z, +Z. False for a face outside 0-5.
bool TranslateCubeFace(int32_t face, platform::CubeFace& out);
// Any unknown mode is wrap.
platform::AddressMode TranslateAddressMode(AddressMode mode);
platform::TextureFilter TranslateFilter(TextureFilter filter);
// Outside every enumeration of the device, which leaves such a state as it was.
constexpr uint32_t kIgnoredStateValue = 0xFFFFFFFFu;
// The value a render-state block hands the device for state `index`: enumerated states get
// kIgnoredStateValue for a value outside their enumeration.
uint32_t TranslateRenderStateValue(int index, uint32_t value);

// Highest sampler index the device has.
constexpr int MaxSamplers = 16;
constexpr int MaxTextureStages = 8;

} // namespace KAZ::d3d9
