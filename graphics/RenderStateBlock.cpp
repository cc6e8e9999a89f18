/*
 * Describes the render states by index and records the values chosen for a block. The table gives
 * each index a name and a kind of value, and the kind decides which numbers
 * CheckedRenderStateValue accepts. The setters all end in SetRenderState, which stores 32 raw bits
 * and marks the index as set without making that check. An index outside the table is harmless
 * throughout: lookups return Raw or null, and changes are ignored.
 */
#include "graphics/RenderStateBlock.h"

#include <cstring>

namespace KAZ {

namespace {

struct StateInfo {
    const char* name;
    RenderStateValue value;
};

using V = RenderStateValue;
// A row's position is its state index, so ZENABLE is 0 and CULLMODE is 7, and inserting or moving
// a row renumbers the others. A surplus row fails to compile, but a missing one would only leave a
// null name at the end.
constexpr StateInfo kStates[RenderStateCount] = {
    {"ZENABLE", V::Raw},
    {"FILLMODE", V::Fill},
    {"SHADEMODE", V::Shade},
    {"ZWRITEENABLE", V::Raw},
    {"ALPHATESTENABLE", V::Raw},
    {"SRCBLEND", V::Blend},
    {"DESTBLEND", V::Blend},
    {"CULLMODE", V::Cull},
    {"ZFUNC", V::Compare},
    {"ALPHAREF", V::Raw},
    {"ALPHAFUNC", V::Compare},
    {"ALPHABLENDENABLE", V::Raw},
    {"FOGENABLE", V::Raw},
    {"SPECULARENABLE", V::Raw},
    {"FOGCOLOR", V::Raw},
    {"FOGTABLEMODE", V::Fog},
    {"FOGSTART", V::Raw},
    {"FOGEND", V::Raw},
    {"FOGDENSITY", V::Raw},
    {"RANGEFOGENABLE", V::Raw},
    {"STENCILENABLE", V::Raw},
    {"STENCILFAIL", V::StencilOp},
    {"STENCILZFAIL", V::StencilOp},
    {"STENCILPASS", V::StencilOp},
    {"STENCILFUNC", V::Compare},
    {"STENCILREF", V::Raw},
    {"STENCILMASK", V::Raw},
    {"STENCILWRITEMASK", V::Raw},
    {"CLIPPING", V::Raw},
    {"LIGHTING", V::Raw},
    {"AMBIENT", V::Raw},
    {"FOGVERTEXMODE", V::Fog},
    {"COLORVERTEX", V::Raw},
    {"LOCALVIEWER", V::Raw},
    {"NORMALIZENORMALS", V::Raw},
    {"DIFFUSEMATERIALSOURCE", V::MaterialSource},
    {"SPECULARMATERIALSOURCE", V::MaterialSource},
    {"AMBIENTMATERIALSOURCE", V::MaterialSource},
    {"EMISSIVEMATERIALSOURCE", V::MaterialSource},
    {"VERTEXBLEND", V::Raw},
    {"CLIPPLANEENABLE", V::Raw},
    {"POINTSIZE", V::Raw},
    {"POINTSIZE_MIN", V::Raw},
    {"POINTSPRITEENABLE", V::Raw},
    {"POINTSCALEENABLE", V::Raw},
    {"POINTSCALE_A", V::Raw},
    {"POINTSCALE_B", V::Raw},
    {"POINTSCALE_C", V::Raw},
    {"POINTSIZE_MAX", V::Raw},
    {"INDEXEDVERTEXBLENDENABLE", V::Raw},
    {"COLORWRITEENABLE", V::Raw},
    {"BLENDOP", V::BlendOp},
    {"SCISSORTESTENABLE", V::Raw},
    {"TWOSIDEDSTENCILMODE", V::Raw},
    {"CCW_STENCILFAIL", V::StencilOp},
    {"CCW_STENCILZFAIL", V::StencilOp},
    {"CCW_STENCILPASS", V::StencilOp},
    {"CCW_STENCILFUNC", V::Compare},
    {"COLORWRITEENABLE1", V::Raw},
    {"COLORWRITEENABLE2", V::Raw},
    {"COLORWRITEENABLE3", V::Raw},
    {"BLENDFACTOR", V::Raw},
    {"DEPTHBIAS", V::Raw},
    {"SEPARATEALPHABLENDENABLE", V::Raw},
    {"SRCBLENDALPHA", V::Blend},
    {"DESTBLENDALPHA", V::Blend},
    {"BLENDOPALPHA", V::BlendOp},
};

bool validIndex(int index) {
    return index >= 0 && index < RenderStateCount;
}

} // namespace

RenderStateValue GetRenderStateValue(int index) {
    return validIndex(index) ? kStates[index].value : RenderStateValue::Raw;
}

const char* GetRenderStateName(int index) {
    return validIndex(index) ? kStates[index].name : nullptr;
}

// Gives the number of codes a kind accepts, counted from 0, so a count of 3 allows 0, 1 and 2. For
// Raw the 0 means no limit, and a caller has to test for Raw before comparing. With no default
// case, compilers can warn when a new kind is not handled.
uint32_t GetRenderStateValueCount(RenderStateValue kind) {
    switch (kind) {
    case RenderStateValue::Raw:
        return 0;
    case RenderStateValue::Fill:
        return 3;
    case RenderStateValue::Shade:
        return 2;
    case RenderStateValue::Blend:
        return 15;
    case RenderStateValue::Cull:
        return 3;
    case RenderStateValue::Compare:
        return 8;
    case RenderStateValue::StencilOp:
        return 8;
    case RenderStateValue::Fog:
        return 4;
    case RenderStateValue::BlendOp:
        return 5;
    case RenderStateValue::MaterialSource:
        return 3;
    }
    return 0;
}

// For CULLMODE, index 7 with three codes, a value of 2 is returned as it is and 3 becomes 0. An
// index outside the table counts as Raw, so its value passes through unchanged.
uint32_t CheckedRenderStateValue(int index, uint32_t value) {
    const RenderStateValue kind = GetRenderStateValue(index);
    if (kind == RenderStateValue::Raw)
        return value;
    return value < GetRenderStateValueCount(kind) ? value : 0;
}

RenderStateBlock::~RenderStateBlock() = default;

void RenderStateBlock::SetRenderState(int index, uint32_t value) {
    if (!validIndex(index))
        return;
    values[index] = value;
    isSet[index] = true;
}

void RenderStateBlock::SetRenderStateColor(int index, float red, float green, float blue,
                                           float alpha) {
    SetRenderState(index, ColorToPacked(red, green, blue, alpha));
}

// Stores the float's bit pattern, not its numeric value: 1.0f becomes 0x3F800000. Copying with
// memcpy avoids the undefined behaviour of reading a float through an integer pointer.
void RenderStateBlock::SetRenderStateFloat(int index, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    SetRenderState(index, bits);
}

// Clears only the flag. The old number stays in values, so a reader must look at isSet first.
void RenderStateBlock::UnsetRenderState(int index) {
    if (validIndex(index))
        isSet[index] = false;
}

} // namespace KAZ
