/*
 * Draws a list of render items through the passes of an effect. Effect::Draw applies the effect's
 * own state, then each pass in turn applies its state and draws the whole list before the next
 * pass starts. A lit pass reuses one light set, filling and emptying it around each item's draws.
 */
#include "graphics/Effect.h"

#include "graphics/StreamMap.h"

namespace KAZ {

EffectPass::EffectPass(Effect* owner) : effect(owner) {}

EffectPass::~EffectPass() = default;

LightSet* EffectPass::GetLightSet() {
    if (!lightSet_)
        lightSet_.reset(RequireCurrentDevice("KAZ Graphics (EffectPass)").CreateLightSet());
    return lightSet_.get();
}

void EffectPass::Draw(RenderItemList& items) {
    const StreamMap* streamMap =
        useOverride ? streamMapOverride : (effect ? effect->GetStreamMap() : nullptr);
    Apply();
    if (!lighting) {
        for (RenderItem& item : items)
            item.Draw(streamMap);
        return;
    }
    for (RenderItem& item : items)
        drawLit(item, streamMap);
}

// Each item is lit by its own lights only: drawing the whole list once per item would light
// every item of a group with every other item's lights.
void EffectPass::drawLit(RenderItem& item, const StreamMap* streamMap) {
    LightSet* set = GetLightSet();
    if (!set)
        return;
    // One draw per accepted light, so an item without any is not drawn at all.
    if (perLight) {
        for (const Light& light : item.lightRecords) {
            if (!accepts(light))
                continue;
            set->AddLight(light);
            if (set->count > 0) {
                set->Apply();
                item.Draw(streamMap);
            }
            set->ClearLights();
        }
        return;
    }
    for (const Light& light : item.lightRecords)
        if (accepts(light))
            set->AddLight(light);
    // Runs even with no accepted light, so here an unlit item is still drawn once.
    set->Apply();
    item.Draw(streamMap);
    set->ClearLights();
}

Effect::Effect() : streamMap_(RequireCurrentDevice("KAZ Graphics (Effect)").CreateStreamMap()) {}

Effect::~Effect() = default;

EffectPass* Effect::AddPass() {
    // Passes are held by pointer, so earlier results of AddPass stay valid when the vector grows.
    passes_.push_back(std::make_unique<EffectPass>(this));
    return passes_.back().get();
}

EffectPass* Effect::GetPass(int32_t index) const {
    return index >= 0 && index < GetPassCount() ? passes_[static_cast<size_t>(index)].get()
                                                : nullptr;
}

void Effect::Draw(RenderItemList& items) {
    Apply();
    for (const std::unique_ptr<EffectPass>& pass : passes_)
        pass->Draw(items);
}

} // namespace KAZ
