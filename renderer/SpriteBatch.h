#pragma once

#include "core/Math.h"
#include "graphics/Pass.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KAZ {

class Camera;
class Renderable;
class StreamMap;

// A camera-facing quad placed in the world. Subclasses write its four vertices.
class Sprite {
public:
    virtual ~Sprite() = default;
    // Writes the sprite's four vertices (position, colour, texture coordinate) into quad slot
    // `slot` of `renderable` for `camera`.
    virtual void WriteVertices(Renderable& renderable, uint32_t slot, const Camera& camera) = 0;

    Pass* pass = nullptr;
    uint32_t flags = 0;
    float depth = 0.0f;
    Vector3 position;
};

// Sprites drawn back to front in runs of one pass.
class SpriteBatch : public Pass {
public:
    explicit SpriteBatch(uint32_t capacity);
    ~SpriteBatch() override;

    void AddSprite(Sprite* sprite) { sprites_.push_back(sprite); }
    void RemoveSprite(Sprite* sprite);
    void ClearSprites() { sprites_.clear(); }
    // Applies the batch's pass; then sorts the sprites by view-projected depth and draws the
    // ones whose flags share a bit with `flagFilter` (all when it is 0).
    void Draw(const Camera& camera, const StreamMap* streamMap, uint32_t flagFilter);

    uint32_t GetCapacity() const { return capacity_; }
    const std::vector<Sprite*>& GetSprites() const { return sprites_; }

private:
    uint32_t capacity_;
    std::unique_ptr<Renderable> renderable_;
    std::vector<Sprite*> sprites_;
};

} // namespace KAZ
