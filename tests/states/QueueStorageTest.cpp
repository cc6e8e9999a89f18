// Counts heap allocations to check that a queue reuses its storage once it has been used.

#include "RecordingDevice.h"
#include "graphics/Effect.h"
#include "graphics/RenderItem.h"
#include "graphics/RenderQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::atomic<long> g_allocations{0};
}

// The replacement pair below allocates with malloc and frees with free; GCC cannot see that
// they match once they are inlined into callers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace KAZ::test {
namespace {

TEST(QueueStorageTest, RefillingAndFlushingAUsedQueueDoesNotAllocate) {
    RecordingModule module;
    std::vector<Effect> effects(5); // passes draw nothing, so only the queue's work counts
    RenderQueue queue;
    std::vector<RenderItem> items(200);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].transform.position.x = static_cast<float>(i);
        if (i % 3 == 0)
            items[i].lightRecords.resize(2); // items with lights too
    }
    auto fill = [&](size_t shift) {
        for (size_t i = 0; i < items.size(); ++i)
            queue.Add(items[i], &effects[(i + shift) % effects.size()]);
    };

    fill(0);
    queue.Flush();
    queue.Clear();

    const long before = g_allocations.load();
    for (size_t frame = 1; frame < 4; ++frame) {
        fill(0);
        queue.Flush();
        queue.Clear();
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
}

} // namespace
} // namespace KAZ::test
