// Per-frame culling and light assignment (cullNodesAndLights + assignLights on the shader
// path, then the end-of-frame clearing of the lists) for 500 to 4,000 nodes and 8 to 128
// lights, in nanoseconds per node-light pair. The baseline, measured in the same run, is the
// bare sphere-to-box distance test on precomputed local-space centres and radii; the goal is
// at most 3 x that baseline, with cost linear in nodes x lights.
#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "RecordingDevice.h"
#include "graphics/Camera.h"
#include "scene/SceneMaterial.h"
#include "scene/SceneNode.h"
#include "scene/SceneVisibility.h"
#include "scene/SphereBoxTest.h"

namespace {

using namespace KAZ;

// Members are destroyed in reverse order: visibility, which was given raw pointers to the nodes
// and lights, goes before them, and the module whose device created the camera goes last. Keep
// that order when adding members.
struct World {
    test::RecordingModule module;
    std::unique_ptr<Camera> camera;
    SceneMaterial material;
    std::vector<std::unique_ptr<SceneNode>> nodes;
    std::vector<std::unique_ptr<LightAnimator>> lights;
    SceneVisibility visibility;

    // `stretched`: every node also has a stretch rotation (the longer world-matrix route); scene
    // placements usually have none.
    World(int nodeCount, int lightCount, bool stretched = false) {
        camera.reset(module.device().CreateCamera());
        const float eye[3] = {0, 0, -50}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        camera->LookAt(eye, target, up, 0.0f);
        camera->SetPerspective(54.0f, 1.333f, 1.0f, 400.0f);
        camera->UpdateFrustum();
        Vector3 centre;
        // Each corner is divided before it is summed, so centre ends as the mean of the frustum's
        // corners. Nodes and lights are scattered around it to land in and near the view.
        for (int i = 0; i < Camera::CornerCount; ++i) {
            centre.x += camera->GetCorner(i).x / Camera::CornerCount;
            centre.y += camera->GetCorner(i).y / Camera::CornerCount;
            centre.z += camera->GetCorner(i).z / Camera::CornerCount;
        }
        // The fixed seed gives the baseline and the unstretched run the same scene for the same
        // counts. A stretched node takes four more draws, which shifts the values after it, so
        // that scene matches the others in counts but not in placement.
        std::mt19937 random(11);
        std::uniform_real_distribution<float> spread(-60, 60), unit(-1, 1), size(0.5f, 3);
        for (int i = 0; i < nodeCount; ++i) {
            auto n = std::make_unique<SceneNode>();
            n->material = &material;
            n->transform.position = {centre.x + spread(random), centre.y + spread(random),
                                     centre.z + spread(random)};
            Quaternion q{unit(random), unit(random), unit(random), unit(random)};
            q.normalise();
            n->transform.rotation = q;
            if (stretched) {
                Quaternion u{unit(random), unit(random), unit(random), unit(random)};
                u.normalise();
                n->transform.stretchRotation = u;
            }
            n->transform.scale = {size(random), size(random), size(random)};
            // size draws from 0.5 up to 3, so each minimum is negative and each maximum positive:
            // the box has volume and holds the node's local origin.
            n->boxMin = {-size(random), -size(random), -size(random)};
            n->boxMax = {size(random), size(random), size(random)};
            // Moving the unique_ptr into the vector, or growing the vector, does not move the node
            // itself, so the raw pointer handed over here stays valid.
            visibility.addNode(n.get());
            nodes.push_back(std::move(n));
        }
        for (int i = 0; i < lightCount; ++i) {
            auto l = std::make_unique<LightAnimator>();
            l->position = {centre.x + spread(random), centre.y + spread(random),
                           centre.z + spread(random)};
            // This gives radii from 7.5 to 45, against positions spread 60 either way on each
            // axis, so some pairs touch and others miss.
            l->radius = 15.0f * size(random);
            l->colour[0] = l->colour[1] = l->colour[2] = 1.0f;
            visibility.addLight(l.get());
            lights.push_back(std::move(l));
        }
    }
};

// The bare test on values already in each node's local space.
struct LocalPair {
    Vector3 centre;
    float radius;
};

// On each axis the centre lies below the box, above it or within it, so at most one of the two
// terms counts. For a box from -1 to 1 on every axis, centre (3, 0, 0) and radius 2, above is 2 on
// x and s is 4; 4 <= 4 holds, so merely touching is a hit. Comparing squares spares a square root.
bool bareTest(const Vector3& lo, const Vector3& hi, const LocalPair& p) {
    const float c[3] = {p.centre.x, p.centre.y, p.centre.z};
    const float l[3] = {lo.x, lo.y, lo.z};
    const float h[3] = {hi.x, hi.y, hi.z};
    float s = 0.0f;
    for (int a = 0; a < 3; ++a) {
        const float below = l[a] - c[a];
        const float above = c[a] - h[a];
        const float b = positivePart(below);
        const float u = positivePart(above);
        s += b * b + u * u;
    }
    return s <= p.radius * p.radius;
}

// Keyed by (nodes, lights). The baseline fills it and cullAndAssign reads it, so the baseline has
// to run first for the same sizes.
std::map<std::pair<int64_t, int64_t>, double> bareNanosecondsPerPair;

// Thread CPU time: the ratios stay meaningful on a machine shared with other jobs.
double threadNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Runs the whole benchmark loop and averages over it, counting iterations itself. The
// std::function call is part of the figure, but it happens once per iteration, against at least
// 4,000 pairs. A loop that never ran gives 0 instead of dividing by zero.
double nanosecondsPerIteration(benchmark::State& state, const std::function<void()>& body) {
    const double start = threadNanoseconds();
    int64_t n = 0;
    for (auto _ : state) {
        body();
        ++n;
    }
    return n > 0 ? (threadNanoseconds() - start) / double(n) : 0.0;
}

void BM_BaselineBareSphereBox(benchmark::State& state) {
    World world(int(state.range(0)), int(state.range(1)));
    const size_t lightCount = world.lights.size();
    std::vector<LocalPair> pairs;
    // One row per node: the pair of node i and light j sits at i * lightCount + j, so with 8
    // lights node 3 starts at 24. The timed loop relies on this fill order.
    pairs.reserve(world.nodes.size() * lightCount);
    for (const auto& n : world.nodes) {
        const Matrix4 toLocal = sphereTestMatrix(n->transform.toWorldMatrix());
        for (const auto& l : world.lights) {
            const Vector3 c = toLocal.transformPoint(l->position);
            // One factor, the length of elements 8 to 10, scales the radius, although nodes scale
            // differently per axis. With (0, 0, 0.5) there, a radius of 20 becomes 10.
            const float rz[3] = {l->radius * toLocal.m[8], l->radius * toLocal.m[9],
                                 l->radius * toLocal.m[10]};
            pairs.push_back({c, std::sqrt(rz[0] * rz[0] + rz[1] * rz[1] + rz[2] * rz[2])});
        }
    }
    size_t touching = 0;
    const double ns = nanosecondsPerIteration(state, [&] {
        size_t hits = 0;
        for (size_t i = 0; i < world.nodes.size(); ++i) {
            const SceneNode& n = *world.nodes[i];
            const LocalPair* row = &pairs[i * lightCount];
            for (size_t j = 0; j < lightCount; ++j)
                hits += bareTest(n.boxMin, n.boxMax, row[j]);
        }
        touching = hits;
        benchmark::DoNotOptimize(hits);
    });
    const double perPair = ns / double(pairs.size());
    // The library may call this function several times while settling on an iteration count; each
    // call overwrites the entry, so the last one stands.
    bareNanosecondsPerPair[{state.range(0), state.range(1)}] = perPair;
    state.counters["ns_per_pair"] = perPair;
    state.counters["touching_pairs"] = double(touching);
}

void cullAndAssign(benchmark::State& state, bool stretched) {
    World world(int(state.range(0)), int(state.range(1)), stretched);
    size_t assigned = 0;
    const double ns = nanosecondsPerIteration(state, [&] {
        world.visibility.cullNodesAndLights(*world.camera);
        world.visibility.assignLights(true, -1);
        // The lists are counted before clearAssignments runs. This short walk over the lights is
        // part of the timed body, as is the clearing.
        size_t count = 0;
        for (const auto& l : world.lights)
            count += l->litNodes.size();
        assigned = count;
        world.visibility.clearAssignments();
    });
    const double perPair = ns / double(world.nodes.size() * world.lights.size());
    state.counters["ns_per_pair"] = perPair;
    state.counters["assigned_pairs"] = double(assigned);
    auto bare = bareNanosecondsPerPair.find({state.range(0), state.range(1)});
    // Without a baseline for these sizes, as when a filter leaves it out, the ratio is not
    // reported. At 4.5 ns per pair against a bare 2 ns it would be 2.25.
    if (bare != bareNanosecondsPerPair.end() && bare->second > 0.0)
        state.counters["x_bare_test"] = perPair / bare->second; // goal <= 3
}

void BM_CullAndAssignLights(benchmark::State& state) {
    cullAndAssign(state, false);
}

void BM_CullAndAssignLightsStretched(benchmark::State& state) {
    cullAndAssign(state, true);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t nodes : {500, 1000, 2000, 4000})
        for (int64_t lights : {8, 32, 128})
            b->Args({nodes, lights});
}

// Benchmarks run in the order registered, so the baseline stays first. The sizes given to the
// stretched run must also occur in sizes() to find their baseline.
BENCHMARK(BM_BaselineBareSphereBox)->Apply(sizes);
BENCHMARK(BM_CullAndAssignLights)->Apply(sizes);
BENCHMARK(BM_CullAndAssignLightsStretched)->Args({500, 8})->Args({4000, 8})->Args({4000, 32});

} // namespace

BENCHMARK_MAIN();
