#pragma once

#include "graphics/Light.h"
#include "graphics/Pass.h"
#include "graphics/RenderItem.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KAZ {

class Effect;
class StreamMap;

// One pass of an effect. Draws items with the effect's stream map (or its own override),
// optionally with each item's fixed-function lights, all at once or one light per draw, and
// optionally only the lights of one type.
class EffectPass : public Pass {
public:
    explicit EffectPass(Effect* owner = nullptr);
    ~EffectPass() override;

    void Draw(RenderItemList& items);

    // Created through the current device on first use.
    LightSet* GetLightSet();

    Effect* effect;
    StreamMap* streamMapOverride = nullptr;
    bool useOverride = false;
    bool lighting = false;
    bool perLight = false;
    bool lightTypeFilter = false;
    int32_t acceptedLightType = 0;

private:
    void drawLit(RenderItem& item, const StreamMap* streamMap);
    bool accepts(const Light& light) const {
        return !lightTypeFilter || light.type == acceptedLightType;
    }

    std::unique_ptr<LightSet> lightSet_;
};

// A pass of its own plus a vertex declaration and an ordered list of passes. The stream map is
// created through the current device with the effect and belongs to it.
class Effect : public Pass {
public:
    Effect();
    ~Effect() override;

    // Appends a fresh pass owned by this effect; the caller configures it.
    EffectPass* AddPass();
    int32_t GetPassCount() const { return static_cast<int32_t>(passes_.size()); }
    EffectPass* GetPass(int32_t index) const;
    StreamMap* GetStreamMap() const { return streamMap_.get(); }

    // Applies the effect's own pass, then draws the items with each pass in order.
    void Draw(RenderItemList& items);

private:
    std::unique_ptr<StreamMap> streamMap_;
    std::vector<std::unique_ptr<EffectPass>> passes_;
};

} // namespace KAZ
