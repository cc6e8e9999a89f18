/*
 * Checks how render items, effects with their passes and a queue that groups items by effect turn
 * into device calls. The fixture's module supplies a device that writes calls to a text log, and
 * the tests compare that log, whole or filtered by prefix, with expected strings. Items borrow
 * renderables that the fixture owns. Set-up work is logged too, so tests that compare the whole
 * log clear it just before drawing.
 */
#include "graphics/RenderQueue.h"
#include "RecordingDevice.h"
#include "RecordingStates.h"
#include "TestObjects.h"
#include "graphics/Effect.h"
#include "graphics/RenderItem.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/StreamMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace KAZ::test {
namespace {

using Calls = std::vector<std::string>;

class RenderQueueTest : public ::testing::Test {
protected:
    // An item placed at (id, 0, 0) drawing renderable `id` (one triangle).
    RenderItem item(int id) {
        // Three indices make the one triangle that rendered() expects. The item gets a raw
        // pointer, which stays valid when the vector grows because the objects themselves live on
        // the heap.
        renderables.push_back(std::make_unique<LoggingRenderable>(module.log(), id, 3));
        RenderItem out;
        out.renderable = renderables.back().get();
        out.transform.position = {static_cast<float>(id), 0, 0};
        return out;
    }
    static Light light(float id, int32_t type) {
        Light out;
        out.position[0] = id;
        out.type = type;
        return out;
    }
    static std::string drawn(int id) { return "SetWorldMatrix(" + std::to_string(id) + ",0,0,0)"; }
    static std::string rendered(int id) { return "Render(" + std::to_string(id) + ",1)"; }
    // Marks a pass in the log by the cull mode its render states set.
    static void mark(Pass& pass, uint32_t cull) {
        pass.EnableRenderStates()->SetRenderState(RenderState::CullMode, cull);
    }
    static std::string marked(uint32_t cull) {
        return "ApplyRenderStates(CULLMODE=" + std::to_string(cull) + ")";
    }

    // Must stay ahead of renderables: members are destroyed in reverse order, so the renderables
    // go while the log they refer to still exists.
    RecordingModule module;
    std::vector<std::unique_ptr<LoggingRenderable>> renderables;
};

TEST_F(RenderQueueTest, ItemDrawsWorldMatrixStatesParametersThenRenderable) {
    std::unique_ptr<GpuProgram> program(module.device().CreateGpuProgram());
    program->Compile("float v; float p;", 1, "main");
    program->GetParameter("v")->SetFloat(1);
    program->GetParameter("p")->SetFloat(2);

    RenderItem it = item(7);
    it.transform.position = {1, 2, 3};
    // The pixel parameter is added first, yet the log must show v before p: vertex parameters go
    // out ahead of pixel ones regardless of the order in which they were added.
    it.AddPixelParameter(program->GetParameter("p"));
    it.AddVertexParameter(program->GetParameter("v"));
    it.EnableRenderStates(true)->SetRenderState(RenderState::CullMode, CullMode::Clockwise);
    module.log().clear();
    it.Draw(nullptr);
    EXPECT_EQ(module.log().calls, (Calls{"SetWorldMatrix(1,2,3,0)", "ApplyRenderStates(CULLMODE=1)",
                                         "SetFloat(v,1)", "SetFloat(p,2)", "Render(7,1)"}));

    // Disabled states are skipped; without a renderable nothing is drawn.
    it.EnableRenderStates(false);
    it.renderable = nullptr;
    module.log().clear();
    it.Draw(nullptr);
    EXPECT_EQ(module.log().calls,
              (Calls{"SetWorldMatrix(1,2,3,0)", "SetFloat(v,1)", "SetFloat(p,2)"}));
    EXPECT_EQ(module.log().count("CreateRenderStateBlock()"), 0u); // the block is reused
}

TEST_F(RenderQueueTest, PrimitiveLimit) {
    LoggingRenderable renderable(module.log(), 1, 12); // four triangles
    RenderItem it;
    it.renderable = &renderable;
    // -1 lifts the limit and draws all four triangles, 2 draws two, 9 is cut to the four there
    // are, and -2 still makes the Render call but with zero primitives.
    for (int limit : {-1, 2, 9, -2}) {
        it.primitiveLimit = limit;
        it.Draw(nullptr);
    }
    EXPECT_EQ(module.log().starting("Render"),
              (Calls{"Render(1,4)", "Render(1,2)", "Render(1,4)", "Render(1,0)"}));
}

TEST_F(RenderQueueTest, CopiesShareTheBlock) {
    RenderItem owner;
    RenderStateBlock* block = owner.EnableRenderStates(true);
    RenderItem copy = owner;
    EXPECT_EQ(copy.renderStates.get(), block);
    EXPECT_TRUE(copy.renderStatesEnabled);
    // Enabling through the copy uses the shared block, and what it sets the owner sees.
    copy.EnableRenderStates(true)->SetRenderState(RenderState::CullMode, CullMode::None);
    EXPECT_EQ(owner.renderStates->values[static_cast<int>(RenderState::CullMode)],
              static_cast<uint32_t>(CullMode::None));

    // An overwritten owner drops its share; the copy keeps the block, and the owner makes a
    // block of its own when it enables states again.
    owner = RenderItem{};
    EXPECT_EQ(owner.renderStates, nullptr);
    // The copy still holds the first block, so its address cannot be reused and a different
    // pointer proves a new block.
    EXPECT_NE(owner.EnableRenderStates(true), block);
    // The log is not cleared in this test, so this counts the owner's first block and its second;
    // enabling states through the copy made none.
    EXPECT_EQ(module.log().count("CreateRenderStateBlock()"), 2u);
    copy.Draw(nullptr);
    EXPECT_EQ(module.log().calls.back(), "ApplyRenderStates(CULLMODE=0)");
}

// Queues hold copies; the item that created the block (a scene node, say) may be gone before
// the queue is drawn.
TEST_F(RenderQueueTest, CopiesOutliveTheItemThatCreatedTheBlock) {
    RenderItemList queue;
    {
        RenderItem owner = item(4);
        owner.EnableRenderStates(true)->SetRenderState(RenderState::CullMode, CullMode::Clockwise);
        queue.push_back(owner);
        // Covers copy assignment besides the copy construction done by push_back; both must take a
        // share of the block.
        RenderItem assigned;
        assigned = owner;
        queue.push_back(assigned);
    }
    module.log().clear();
    for (RenderItem& queued : queue)
        queued.Draw(nullptr);
    EXPECT_EQ(module.log().count("ApplyRenderStates(CULLMODE=1)"), 2u);
    EXPECT_EQ(module.log().count("Render(4,1)"), 2u);
}

TEST_F(RenderQueueTest, EffectPassWithoutLightingDrawsEveryItemWithTheEffectsStreamMap) {
    Effect effect;
    EffectPass* pass = effect.AddPass();
    EXPECT_EQ(pass->effect, &effect);
    mark(*pass, 2);
    // Braced initialisers are evaluated left to right, so renderables[1] belongs to item 2, the
    // last one drawn by each pass.
    RenderItemList items = {item(1), item(2)};
    module.log().clear();
    pass->Draw(items);
    EXPECT_EQ(module.log().calls, (Calls{marked(2), drawn(1), rendered(1), drawn(2), rendered(2)}));
    EXPECT_EQ(renderables[1]->lastDeclaration, effect.GetStreamMap());

    std::unique_ptr<StreamMap> other(module.device().CreateStreamMap());
    pass->streamMapOverride = other.get();
    pass->Draw(items);
    EXPECT_EQ(renderables[1]->lastDeclaration, effect.GetStreamMap()); // override not in use
    pass->useOverride = true;
    pass->Draw(items);
    EXPECT_EQ(renderables[1]->lastDeclaration, other.get());

    EffectPass orphan; // no effect: no stream map
    orphan.Draw(items);
    EXPECT_EQ(renderables[1]->lastDeclaration, nullptr);
}

// Without perLight an item is drawn once with its accepted lights as a set, even when that set is
// empty. With perLight it is drawn once for each accepted light, so with the filter on, item 1 is
// drawn for lights 1 and 3, while items 2 and 3 are skipped.
TEST_F(RenderQueueTest, EffectPassLightingModes) {
    struct Case {
        const char* name;
        bool perLight;
        bool filter;
        Calls expected;
    };
    // Item 1 has lights 1 (point), 2 (directional), 3 (point); item 2 has none; item 3 only a
    // directional light 4.
    const std::vector<Case> cases = {
        {"all lights",
         false,
         false,
         {"ApplyLightSet(1,2,3)", drawn(1), rendered(1), "ApplyLightSet()", drawn(2), rendered(2),
          "ApplyLightSet(4)", drawn(3), rendered(3)}},
        {"point lights",
         false,
         true,
         {"ApplyLightSet(1,3)", drawn(1), rendered(1), "ApplyLightSet()", drawn(2), rendered(2),
          "ApplyLightSet()", drawn(3), rendered(3)}},
        {"per light",
         true,
         false,
         {"ApplyLightSet(1)", drawn(1), rendered(1), "ApplyLightSet(2)", drawn(1), rendered(1),
          "ApplyLightSet(3)", drawn(1), rendered(1), "ApplyLightSet(4)", drawn(3), rendered(3)}},
        {"per point light",
         true,
         true,
         {"ApplyLightSet(1)", drawn(1), rendered(1), "ApplyLightSet(3)", drawn(1), rendered(1)}},
    };
    RenderItemList items = {item(1), item(2), item(3)};
    items[0].lightRecords = {light(1, 0), light(2, 1), light(3, 0)};
    items[2].lightRecords = {light(4, 2)};
    for (const Case& c : cases) {
        EffectPass pass;
        pass.lighting = true;
        pass.perLight = c.perLight;
        pass.lightTypeFilter = c.filter;
        // Only type 0 passes when the filter is on, which rejects light 2 (type 1) and light 4
        // (type 2).
        pass.acceptedLightType = 0;
        // Fetched before the log is cleared, so that anything logged while the set is made stays
        // out of the comparison.
        pass.GetLightSet();
        module.log().clear();
        pass.Draw(items);
        EXPECT_EQ(module.log().calls, c.expected) << c.name;
        EXPECT_EQ(pass.GetLightSet()->count, 0) << c.name;
    }
}

// An effect is itself a pass: drawing it applies its own states once, without drawing the items,
// and then lets each added pass draw the whole list.
TEST_F(RenderQueueTest, EffectDrawAppliesItsOwnPassThenEachPassInOrder) {
    Effect effect;
    mark(effect, 0);
    mark(*effect.AddPass(), 1);
    mark(*effect.AddPass(), 2);
    EXPECT_EQ(effect.GetPassCount(), 2);
    EXPECT_EQ(effect.GetPass(2), nullptr);
    RenderItemList items = {item(5)};
    module.log().clear();
    effect.Draw(items);
    EXPECT_EQ(module.log().calls, (Calls{marked(0), marked(1), drawn(5), rendered(5), marked(2),
                                         drawn(5), rendered(5)}));
}

TEST_F(RenderQueueTest, FlushDrawsOneGroupPerEffect) {
    Effect e1, e2;
    mark(e1, 1);
    mark(e2, 2);
    e1.AddPass();
    e2.AddPass();
    RenderQueue queue;
    mark(queue, 0);
    queue.Add(item(1), &e1);
    queue.Add(item(2), &e2);
    queue.Add(item(3), &e1);
    queue.Add(item(4), nullptr); // an effect-less entry draws nothing

    module.log().clear();
    queue.Flush();
    const Calls group1 = {marked(1), drawn(1), rendered(1), drawn(3), rendered(3)};
    const Calls group3 = {marked(1), drawn(3), rendered(3), drawn(1), rendered(1)};
    const Calls group2 = {marked(2), drawn(2), rendered(2)};
    Calls calls = module.log().calls;
    // One entry for the queue's own states, five for e1's two items and three for e2's single
    // item. The iterator offsets below rely on this size, so a mismatch ends the test.
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[0], marked(0));
    // Groups come in effect-pointer order; order inside a group is not kept.
    const bool e1First = std::less<Effect*>()(&e1, &e2);
    // The queue's entry is at index 0. If e1 comes first, its five calls end just before index 6;
    // otherwise e2's three calls end just before index 4.
    Calls first(calls.begin() + 1, calls.begin() + (e1First ? 6 : 4));
    Calls second(calls.begin() + (e1First ? 6 : 4), calls.end());
    const Calls& groupOfE1 = e1First ? first : second;
    EXPECT_TRUE(groupOfE1 == group1 || groupOfE1 == group3);
    EXPECT_EQ(e1First ? second : first, group2);

    // Entries stay until Clear: a second flush draws them again.
    module.log().clear();
    queue.Flush();
    EXPECT_EQ(module.log().calls.size(), 9u);
    EXPECT_EQ(queue.GetEntryCount(), 4u);

    queue.Clear();
    module.log().clear();
    queue.Flush();
    EXPECT_EQ(module.log().calls, Calls{marked(0)}); // the queue's pass still applies
}

TEST_F(RenderQueueTest, AddCopiesTheItemAsItStands) {
    Effect effect;
    effect.AddPass();
    RenderQueue queue;
    RenderItem it = item(1);
    queue.Add(it, &effect);
    it.transform.position.x = 9;
    queue.Add(it, &effect);
    // Neither queued copy sees this change. Clear then drops the copies with x 1 and 9, so the one
    // added afterwards, with x 5, is the only one drawn.
    it.transform.position.x = 5;
    queue.Clear();
    queue.Add(it, &effect); // reuses the first slot
    module.log().clear();
    queue.Flush();
    EXPECT_EQ(module.log().starting("SetWorldMatrix"), Calls{drawn(5)});
}

TEST_F(RenderQueueTest, CompareDecidesTheGroupOrder) {
    // Swapping the arguments gives the exact opposite order and keeps it a strict ordering, as a
    // comparison for sorting must be.
    struct Reversed : RenderQueue {
        bool Compare(const Entry& a, const Entry& b) const override {
            return std::less<const Effect*>()(b.effect, a.effect);
        }
    };
    Effect e1, e2;
    mark(e1, 1);
    mark(e2, 2);
    Reversed reversed;
    RenderQueue plain;
    // The effects have no passes and the queues no states of their own, so each flush logs just
    // one ApplyRenderStates entry per effect. The cast gives both pointers one type, which the
    // braced list needs.
    for (RenderQueue* queue : {static_cast<RenderQueue*>(&reversed), &plain}) {
        queue->Add(item(1), &e1);
        queue->Add(item(2), &e2);
    }
    module.log().clear();
    plain.Flush();
    const Calls plainOrder = module.log().starting("ApplyRenderStates");
    module.log().clear();
    reversed.Flush();
    const Calls reversedOrder = module.log().starting("ApplyRenderStates");
    ASSERT_EQ(plainOrder.size(), 2u);
    EXPECT_EQ(reversedOrder, (Calls{plainOrder[1], plainOrder[0]}));
}

} // namespace
} // namespace KAZ::test
