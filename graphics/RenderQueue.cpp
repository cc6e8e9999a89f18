/*
 * Collects copies of items and draws them in one batch per effect. Add fills the entries, and
 * Flush sorts pointers to them, copies each run of equal effects into a group and then draws the
 * groups. Slots beyond the counts are leftovers kept for reuse, so the counts, not the vector
 * sizes, say what is live.
 */
#include "graphics/RenderQueue.h"

#include "graphics/Effect.h"

#include <algorithm>
#include <functional>

namespace KAZ {

RenderQueue::RenderQueue() = default;
RenderQueue::~RenderQueue() = default;

// The built-in < promises no consistent order for pointers to unrelated objects, but std::less
// does, and std::sort needs one.
bool RenderQueue::Compare(const Entry& a, const Entry& b) const {
    return std::less<const Effect*>()(a.effect, b.effect);
}

void RenderQueue::Add(const RenderItem& item, Effect* effect) {
    // Copy-assigning into a slot left by Clear reuses its storage.
    if (entryCount_ < entries_.size()) {
        Entry& entry = entries_[entryCount_];
        entry.item = item;
        entry.effect = effect;
    } else {
        entries_.push_back(Entry{item, effect});
    }
    ++entryCount_;
}

void RenderQueue::Flush() {
    // Comes before the emptiness test, so the pass is applied even when nothing is queued.
    Apply();
    if (entryCount_ == 0)
        return;

    // Entries are large; sort pointers to them instead of moving them.
    order_.resize(entryCount_);
    // Rebuilt on each Flush, because an Add that grows entries_ can move the entries and leave old
    // pointers dangling.
    for (size_t i = 0; i < entryCount_; ++i)
        order_[i] = &entries_[i];
    // std::sort is not stable, so items with the same effect may be drawn in another order than
    // they were added.
    std::sort(order_.begin(), order_.end(),
              [this](const Entry* a, const Entry* b) { return Compare(*a, *b); });

    groupCount_ = 0;
    size_t begin = 0;
    while (begin < order_.size()) {
        Effect* effect = order_[begin]->effect;
        size_t end = begin + 1;
        while (end < order_.size() && order_[end]->effect == effect)
            ++end;

        if (groupCount_ == groups_.size())
            groups_.emplace_back();
        Group& group = groups_[groupCount_++];
        group.effect = effect;
        group.items.resize(end - begin);
        for (size_t i = begin; i < end; ++i)
            group.items[i - begin] = order_[i]->item;
        begin = end;
    }

    for (size_t g = 0; g < groupCount_; ++g)
        if (groups_[g].effect)
            groups_[g].effect->Draw(groups_[g].items);
    groupCount_ = 0;
}

void RenderQueue::Clear() {
    entryCount_ = 0;
    groupCount_ = 0;
}

} // namespace KAZ
