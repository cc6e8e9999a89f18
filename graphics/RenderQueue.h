#pragma once

#include "graphics/Pass.h"
#include "graphics/RenderItem.h"

#include <cstddef>
#include <vector>

namespace KAZ {

class Effect;

// Collects copies of items with the effect to draw each with, and draws them grouped by
// effect. The queue's own pass is applied first, so effect and item states override it.
// Storage is kept across Clear, so a queue that has been filled once adds and flushes without
// allocating as long as its items fit the space already used.
class RenderQueue : public Pass {
public:
    struct Entry {
        RenderItem item;
        Effect* effect = nullptr;
    };

    RenderQueue();
    ~RenderQueue() override;

    // Orders entries for grouping: true when a's effect pointer is below b's.
    virtual bool Compare(const Entry& a, const Entry& b) const;

    void Add(const RenderItem& item, Effect* effect);
    // Applies the queue's pass, sorts, groups by effect and lets each non-null effect draw its
    // group. The entries stay until Clear.
    void Flush();
    // Empties the entries and the groups.
    void Clear();

    size_t GetEntryCount() const { return entryCount_; }
    const Entry& GetEntry(size_t index) const { return entries_[index]; }

private:
    struct Group {
        Effect* effect = nullptr;
        RenderItemList items;
    };

    std::vector<Entry> entries_;
    size_t entryCount_ = 0;
    std::vector<Entry*> order_;
    std::vector<Group> groups_;
    size_t groupCount_ = 0;
};

} // namespace KAZ
