/*
 * Draws sprites in runs that share a pass, through one renderable that is refilled from slot 0 for
 * each run. Draw stores a depth in each sprite, sorts the list in place, then has the sprites that
 * match the filter write their own vertices. The batch holds plain pointers, so a sprite must be
 * removed before it is destroyed.
 */
#include "renderer/SpriteBatch.h"

#include "graphics/Camera.h"
#include "graphics/Renderable.h"
#include "renderer/ScreenQuad.h"

#include <algorithm>

namespace KAZ {

namespace {
constexpr const char* kModule = "KAZ Renderer (SpriteBatch)";
}

SpriteBatch::SpriteBatch(uint32_t capacity) : capacity_(capacity) {}

SpriteBatch::~SpriteBatch() = default;

void SpriteBatch::RemoveSprite(Sprite* sprite) {
    auto it = std::find(sprites_.begin(), sprites_.end(), sprite);
    if (it != sprites_.end())
        sprites_.erase(it);
}

void SpriteBatch::Draw(const Camera& camera, const StreamMap* streamMap, uint32_t flagFilter) {
    Apply();
    if (sprites_.empty() || capacity_ == 0)
        return;
    if (!renderable_)
        renderable_ = CreateQuadRenderable(RequireCurrentDevice(kModule), capacity_, 1);

    const Matrix4& viewProjection = camera.GetViewProjectionMatrix();
    for (Sprite* sprite : sprites_) {
        const Vector3& p = sprite->position;
        // This is z after the view-projection, before any division by w.
        sprite->depth = p.x * viewProjection.m[2] + p.y * viewProjection.m[6] +
                        p.z * viewProjection.m[10] + viewProjection.m[14];
    }
    std::stable_sort(sprites_.begin(), sprites_.end(),
                     [](const Sprite* a, const Sprite* b) { return a->depth < b->depth; });

    size_t next = 0;
    while (next < sprites_.size()) {
        Pass* pass = sprites_[next]->pass;
        uint32_t written = 0;
        // The pass is no part of the sort, so sprites with passes A, A, B, A take three draws.
        while (next < sprites_.size() && written < capacity_ && sprites_[next]->pass == pass) {
            Sprite* sprite = sprites_[next++];
            if (flagFilter != 0 && (sprite->flags & flagFilter) == 0)
                continue;
            sprite->WriteVertices(*renderable_, written++, camera);
        }
        // The whole run was filtered out; next has already moved past it.
        if (written == 0)
            continue;
        renderable_->Build();
        if (pass)
            pass->Apply();
        else
            Apply();
        renderable_->Draw(streamMap, static_cast<int32_t>(written * 2));
    }
}

} // namespace KAZ
