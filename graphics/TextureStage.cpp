/*
 * Collects fixed-function stage settings in memory: each setter stores its values and raises the
 * matching flag, and stages copied into a set wait there for Apply.
 */
#include "graphics/TextureStage.h"

namespace KAZ {

void TextureStage::SetTexture(Texture* value) {
    texture = value;
    setTexture = true;
}

void TextureStage::SetAddress(AddressMode u, AddressMode v, AddressMode w) {
    addressU = u;
    addressV = v;
    addressW = w;
    setAddress = true;
}

void TextureStage::SetFilter(FilterMode mode, uint32_t maxAnisotropy) {
    filterMode = mode;
    maximumAnisotropy = maxAnisotropy;
    setFilter = true;
}

// Operation and arguments have separate flags, both raised here; colorArgument0 and its flag stay
// as they were.
void TextureStage::SetColorOp(uint32_t operation, uint32_t argument1, uint32_t argument2) {
    colorOp = operation;
    colorArgument1 = argument1;
    colorArgument2 = argument2;
    setColorOp = true;
    setColorArguments = true;
}

void TextureStage::SetAlphaOp(uint32_t operation, uint32_t argument1, uint32_t argument2) {
    alphaOp = operation;
    alphaArgument1 = argument1;
    alphaArgument2 = argument2;
    setAlphaOp = true;
    setAlphaArguments = true;
}

void TextureStage::SetTexCoordIndex(uint32_t index) {
    texCoordIndex = index;
    setTexCoordIndex = true;
}

TextureStageSet::~TextureStageSet() = default;

bool TextureStageSet::ApplyChecked() {
    Apply();
    return true;
}

void TextureStageSet::AddStage(const TextureStage& stage) {
    // The stage is copied, so later changes to the caller's object do not reach the set. With
    // count 7 it fills the last slot; at 8 it is dropped.
    if (count < 0 || count >= MaxStages)
        return;
    stages[count++] = stage;
}

} // namespace KAZ
