// Copyright the project authors, licensed as the rest of this repository.
// The demo's four places: a corridor, a hall with a torus knot, a gallery with mirrored
// sculptures and a tunnel of rings. Units are centimetres, y is up.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>

#include "demo/generator/DemoAssets.h"
#include "demo/generator/SceneBuilder.h"

namespace KAZ::demo {

namespace {

const V3 kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};

float clamp01(float t) {
    return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
}

// Eased 0..1 progress of t through [t0, t1].
float ease(float t, float t0, float t1) {
    const float u = clamp01((t - t0) / (t1 - t0));
    return u * u * (3.0f - 2.0f * u);
}

// A lit surface from the <name>_d/_n/_s pictures.
MaterialLook surface(const std::string& name, float shininess) {
    MaterialLook m;
    m.diffuseMap = name + "_d.tga";
    m.normalMap = name + "_n.tga";
    m.specularMap = name + "_s.tga";
    m.shininess = shininess;
    return m;
}

MaterialLook glowing(const std::string& name, float shininess) {
    MaterialLook m = surface(name, shininess);
    m.emissiveMap = name + "_e.tga";
    m.emissive = true;
    return m;
}

// A small glowing ball: lit colour and emission from one flat picture.
MaterialLook bulb(const std::string& tint) {
    MaterialLook m;
    m.diffuseMap = "glow_" + tint + ".tga";
    m.emissiveMap = "glow_" + tint + ".tga";
    m.emissive = true;
    return m;
}

// A soft additive glow seen from every side.
MaterialLook additive(const std::string& picture) {
    MaterialLook m;
    m.diffuseMap = picture;
    m.additive = true;
    m.doubleSided = true;
    return m;
}

// Three crossed unit squares: a glow that reads from any direction.
MeshBuilder crossedQuads() {
    MeshBuilder b;
    b.plane({0, 0, 0}, kX, kY, 1, 1, 1, 1);
    b.plane({0, 0, 0}, -kZ, kY, 1, 1, 1, 1);
    b.plane({0, 0, 0}, kX, -kZ, 1, 1, 1, 1);
    return b;
}

// Two crossed upright squares hanging down from the origin: a light shaft.
MeshBuilder shaft() {
    MeshBuilder b;
    b.plane({0, -0.5f, 0}, kX, kY, 1, 1, 1, 1);
    b.plane({0, -0.5f, 0}, -kZ, kY, 1, 1, 1, 1);
    return b;
}

MeshBuilder unitSphere() {
    MeshBuilder b;
    b.sphere({0, 0, 0}, 1.0f, 12, 1, 1);
    return b;
}

Pose at(const V3& position, float uniformScale = 1.0f) {
    Pose p;
    p.position = position;
    p.scale = {uniformScale, uniformScale, uniformScale};
    return p;
}

// The shared pieces every scene uses for its lights: a bulb and a halo following each one.
struct LightKit {
    uint32_t sphere, cross;
    std::map<std::string, std::pair<uint32_t, uint32_t>> materials; // tint: bulb, halo

    explicit LightKit(SceneBuilder& scene) {
        sphere = scene.mesh({unitSphere()});
        cross = scene.mesh({crossedQuads()});
    }

    void add(SceneBuilder& scene, const std::string& tint,
             const std::function<LightState(float)>& state, float bulbSize = 4.0f,
             float haloSize = 46.0f) {
        auto found = materials.find(tint);
        if (found == materials.end()) {
            const uint32_t bulbMaterial = scene.material("bulb_" + tint, bulb(tint));
            const uint32_t haloMaterial =
                scene.material("halo_" + tint, additive("halo_" + tint + ".tga"));
            found = materials.emplace(tint, std::make_pair(bulbMaterial, haloMaterial)).first;
        }
        scene.light(state);
        scene.object(sphere, found->second.first, scene.animatedPlacement([&](float t) {
            return at(state(t).position, bulbSize);
        }));
        scene.object(cross, found->second.second, scene.animatedPlacement([&](float t) {
            return at(state(t).position, haloSize);
        }));
    }
};

// ---------------------------------------------------------------------------------------
// Corridor: brick walls, a glowing channel under floor grates, strip lights in the ceiling.

DemoSceneFile corridor() {
    constexpr float length = 20.0f;
    SceneBuilder scene(length);
    const float zNear = 60.0f, zFar = -1160.0f, halfWidth = 80.0f, height = 160.0f;
    const float corridorLength = zNear - zFar, zMid = (zNear + zFar) * 0.5f;

    const uint32_t brick = scene.material("brick", surface("brick", 0.2f));
    const uint32_t floorMat = scene.material("floor", surface("floor", 0.4f));
    const uint32_t metal = scene.material("metal", surface("metal", 0.5f));
    const uint32_t ceiling = scene.material("ceiling", glowing("ceiling", 0.5f));
    MaterialLook grateSpec = surface("grate", 0.5f);
    grateSpec.alphaTested = true;
    grateSpec.doubleSided = true;
    const uint32_t grate = scene.material("grate", grateSpec);
    const uint32_t channel = scene.material("channel", glowing("ringcyan", 0.3f));

    MeshBuilder walls, floors, ceilings, metals, grates, glow;
    walls.plane({-halfWidth, height / 2, zMid}, -kZ, kY, corridorLength, height,
                corridorLength / 160.0f, 1.0f, 8, 1);
    walls.plane({halfWidth, height / 2, zMid}, kZ, kY, corridorLength, height,
                corridorLength / 160.0f, 1.0f, 8, 1);
    walls.plane({0, height / 2, zFar}, kX, kY, 2 * halfWidth, height, 1.0f, 1.0f);
    walls.plane({0, height / 2, zNear}, -kX, kY, 2 * halfWidth, height, 1.0f, 1.0f);
    // Walkways beside a channel 60 wide and 30 deep.
    for (float side : {-1.0f, 1.0f})
        floors.plane({side * 55.0f, 0, zMid}, kX, -kZ, 50.0f, corridorLength, 50.0f / 160.0f,
                     corridorLength / 160.0f, 1, 8);
    ceilings.plane({0, height, zMid}, kX, kZ, 2 * halfWidth, corridorLength, 1.0f,
                   corridorLength / 160.0f, 1, 8);
    for (float side : {-1.0f, 1.0f})
        metals.plane({side * 30.0f, -15.0f, zMid}, side < 0 ? -kZ : kZ, kY, corridorLength, 30.0f,
                     corridorLength / 120.0f, 0.25f, 8, 1);
    glow.plane({0, -30.0f, zMid}, -kZ, -kX, corridorLength, 60.0f, corridorLength / 120.0f, 1.0f, 8,
               1);
    grates.plane({0, 0, zMid}, kX, -kZ, 60.0f, corridorLength, 1.0f, corridorLength / 60.0f, 1, 8);
    // Ribs: a frame of metal every 150 units.
    for (float z = zNear - 100.0f; z > zFar + 50.0f; z -= 150.0f) {
        for (float side : {-1.0f, 1.0f})
            metals.box({side * (halfWidth - 6.0f), height / 2, z}, {6.0f, height / 2, 8.0f}, 80.0f);
        metals.box({0, height - 8.0f, z}, {halfWidth - 12.0f, 8.0f, 8.0f}, 80.0f);
    }
    const uint32_t fixed = scene.fixedPlacement(Pose{});
    scene.object(scene.mesh({walls}), brick, fixed);
    scene.object(scene.mesh({floors}), floorMat, fixed);
    scene.object(scene.mesh({ceilings}), ceiling, fixed);
    scene.object(scene.mesh({metals}), metal, fixed);
    scene.object(scene.mesh({glow}), channel, fixed);
    scene.object(scene.mesh({grates}), grate, fixed);

    // The camera glides forward; the lights race past it in both directions.
    auto cameraZ = [=](float t) { return zNear - 40.0f - 48.0f * t; };
    LightKit kit(scene);
    kit.add(scene, "orange", [=](float t) {
        return LightState{{30.0f * std::sin(t * 0.9f), 105.0f, zNear - 150.0f - 52.0f * t},
                          {1.1f, 0.6f, 0.25f},
                          240.0f};
    });
    kit.add(scene, "cyan", [=](float t) {
        const float z = zFar + 60.0f + std::fmod(90.0f * t, corridorLength - 120.0f);
        return LightState{
            {-35.0f, 55.0f + 15.0f * std::sin(t * 2.0f), z}, {0.25f, 0.65f, 1.1f}, 210.0f};
    });
    kit.add(scene, "magenta", [=](float t) {
        return LightState{{40.0f * std::sin(t * 0.6f + 1.0f), 80.0f + 30.0f * std::sin(t * 1.3f),
                           cameraZ(t) - 210.0f + 40.0f * std::sin(t * 0.7f)},
                          {0.95f, 0.25f, 0.9f},
                          230.0f};
    });
    // A soft light travelling with the camera keeps the near walls from going black.
    scene.light([=](float t) {
        return LightState{{0, 140.0f, cameraZ(t) - 40.0f}, {0.45f, 0.45f, 0.5f}, 280.0f};
    });

    scene.camera("dolly", [=](float t) {
        CameraPose p;
        p.eye = {14.0f * std::sin(t * 0.3f), 78.0f + 6.0f * std::sin(t * 0.5f), cameraZ(t)};
        p.target = p.eye + V3{0.25f * std::sin(t * 0.21f), -0.14f, -1.0f};
        p.fieldOfView = 65.0f;
        return p;
    });
    return {"corridor.f3d", {"dolly"}, scene.data()};
}

// ---------------------------------------------------------------------------------------
// Hall: a high room of fluted pillars around a torus knot ringed by glowing hoops.

DemoSceneFile hall() {
    constexpr float length = 42.0f;
    SceneBuilder scene(length);
    const float half = 400.0f, height = 320.0f;

    const uint32_t wallMat = scene.material("metal", surface("metal", 0.5f));
    const uint32_t floorMat = scene.material("floor", surface("floor", 0.4f));
    const uint32_t ceilingMat = scene.material("ceiling", glowing("ceiling", 0.5f));
    const uint32_t stoneMat = scene.material("stone", surface("stone", 0.2f));
    const uint32_t baseMat = scene.material("bluemetal", surface("bluemetal", 0.6f));
    const uint32_t chrome = scene.material("chrome", surface("metal", 0.9f));
    const uint32_t bands = scene.material("bands", glowing("bandorange", 0.6f));
    const uint32_t knotMat = scene.multiMaterial({chrome, bands});
    const uint32_t ringMat = scene.material("rings", glowing("ringcyan", 0.6f));
    const uint32_t beamMat = scene.material("beam", additive("beam.tga"));

    const uint32_t fixed = scene.fixedPlacement(Pose{});
    // Each wall, each quarter of the floor and of the ceiling and each pillar is an object of
    // its own: a lamp circling the knot reaches the near walls and pillars, and the far ones are
    // drawn without its light pass.
    for (int i = 0; i < 4; ++i) {
        const float a = float(i) * kPi * 0.5f;
        const V3 normal{-std::cos(a), 0, -std::sin(a)};
        const V3 right = cross(kY, normal);
        MeshBuilder wall;
        wall.plane(normal * -half + V3{0, height / 2, 0}, right, kY, 2 * half, height,
                   2 * half / 160.0f, height / 160.0f, 4, 2);
        scene.object(scene.mesh({wall}), wallMat, fixed);
    }
    MeshBuilder floors, ceilings, bases;
    floors.plane({0, 0, 0}, kX, -kZ, 2 * half, 2 * half, 4.0f, 4.0f, 4, 4);
    ceilings.plane({0, height, 0}, kX, kZ, 2 * half, 2 * half, 4.0f, 4.0f, 4, 4);
    for (const auto& [mesh, material] : {std::pair{&floors, floorMat}, {&ceilings, ceilingMat}})
        for (const MeshBuilder& side : mesh->split(0, {0.0f}))
            for (const MeshBuilder& quarter : side.split(2, {0.0f}))
                scene.object(scene.mesh({quarter}), material, fixed);
    for (int i = 0; i < 8; ++i) {
        const float a = (float(i) + 0.5f) * kPi / 4.0f;
        const V3 base{300.0f * std::cos(a), 0, 300.0f * std::sin(a)};
        MeshBuilder pillar;
        pillar.cylinder(base + V3{0, 30, 0}, 22.0f, height - 60.0f, 16, 1.0f, 2.0f);
        scene.object(scene.mesh({pillar}), stoneMat, fixed);
        bases.box(base + V3{0, 15, 0}, {32, 15, 32}, 64.0f);
        bases.box(base + V3{0, height - 15, 0}, {32, 15, 32}, 64.0f);
    }
    bases.cylinder({0, 0, 0}, 90.0f, 30.0f, 32, 6.0f, 0.25f, false, true);
    scene.object(scene.mesh({bases}), baseMat, fixed);

    // The knot: chrome and glowing bands in turn, one mesh of two sub-materials. Curved meshes
    // are cut no finer than their outline needs: a software renderer pays for every small
    // triangle (the hall's frame took 12% longer with the knot cut twice as finely along).
    const V3 knotCentre{0, 150, 0};
    MeshBuilder knotChrome(0), knotBands(1);
    constexpr int pieces = 14;
    for (int k = 0; k < pieces; ++k) {
        const float t0 = float(k) / pieces, t1 = float(k + 1) / pieces;
        MeshBuilder& target = (k % 2 == 0) ? knotChrome : knotBands;
        target.tube([=](float s) { return torusKnotPoint(2, 3, 48.0f, 22.0f, t0 + (t1 - t0) * s); },
                    [](float) { return 9.0f; }, 12, 14, 2.0f, 1.0f, false);
    }
    scene.object(
        scene.mesh({knotChrome, knotBands}), knotMat, scene.animatedPlacement([=](float t) {
            Pose p = at(knotCentre);
            p.rotation =
                multiply(axisAngle(kY, t * 0.35f), axisAngle(kX, 0.4f * std::sin(t * 0.2f)));
            return p;
        }));
    // Three hoops turning about different axes.
    for (int i = 0; i < 3; ++i) {
        MeshBuilder ring;
        ring.torus({0, 0, 0}, 95.0f + 22.0f * float(i), 3.5f, 48, 8, 8.0f, 1.0f);
        const V3 axis = i == 0 ? kX : (i == 1 ? kZ : V3{1, 0, 1});
        const float speed = 0.5f + 0.25f * float(i);
        scene.object(scene.mesh({ring}), ringMat, scene.animatedPlacement([=](float t) {
            Pose p = at(knotCentre);
            p.rotation = axisAngle(axis, t * speed + float(i));
            return p;
        }));
    }
    // A shaft of light falling from the ceiling onto the knot.
    scene.object(scene.mesh({shaft()}), beamMat, scene.fixedPlacement([] {
        Pose p;
        p.position = {0, 320.0f, 0};
        p.scale = {170.0f, 300.0f, 170.0f};
        return p;
    }()));

    LightKit kit(scene);
    const char* tints[4] = {"orange", "cyan", "magenta", "green"};
    const V3 colours[4] = {
        {0.95f, 0.45f, 0.18f}, {0.2f, 0.55f, 0.95f}, {0.8f, 0.2f, 0.8f}, {0.35f, 0.8f, 0.25f}};
    for (int i = 0; i < 4; ++i) {
        kit.add(scene, tints[i], [=](float t) {
            const float a = float(i) * kPi * 0.5f + t * (0.25f + 0.07f * float(i));
            const float r = 165.0f + 25.0f * std::sin(t * 0.3f + float(i));
            return LightState{{r * std::cos(a),
                               90.0f + 60.0f * std::sin(t * 0.5f + float(i) * 1.7f),
                               r * std::sin(a)},
                              colours[i],
                              300.0f};
        });
    }
    // The knot's own warm light, beating with the music (120 beats a minute).
    scene.light([=](float t) {
        const float beat = std::fmod(t * 2.0f, 1.0f);
        const float pulse = 0.45f + 0.35f * std::exp(-beat * 5.0f);
        return LightState{knotCentre + V3{0, 110, 0}, V3{1.0f, 0.8f, 0.6f} * pulse, 300.0f};
    });

    const auto orbit = [=](float t) {
        const float u = std::min(t, 20.0f);
        const float a = 0.4f + u * 0.12f;
        const float r = 260.0f - u * 2.0f;
        CameraPose p;
        p.eye = {r * std::cos(a), 130.0f + 50.0f * std::sin(u * 0.3f), r * std::sin(a)};
        p.target = knotCentre + V3{0, -20, 0};
        p.fieldOfView = 62.0f;
        return p;
    };
    const auto close = [=](float t) {
        const float u = ease(t, 20.0f, 28.0f);
        CameraPose p;
        p.eye = lerp({-170.0f, 95.0f, 130.0f}, {140.0f, 210.0f, 110.0f}, u);
        // The straight path cuts through the turning hoops (up to 143 from the centre): keep
        // the camera outside them.
        const V3 out = p.eye - knotCentre;
        p.eye = knotCentre + normalized(out) * std::max(demo::length(out), 165.0f);
        p.target = knotCentre;
        p.fieldOfView = 50.0f;
        return p;
    };
    const auto finale = [=](float t) {
        const float u = ease(t, 28.0f, 40.0f);
        const float a = kPi * 0.5f + 0.6f * u;
        const float r = 250.0f - 60.0f * u;
        CameraPose p;
        p.eye = {r * std::cos(a), 40.0f + 250.0f * u, r * std::sin(a)};
        p.target = knotCentre + V3{0, -30.0f * u, 0};
        p.fieldOfView = 66.0f;
        return p;
    };
    scene.camera("orbit", orbit);
    scene.camera("close", close);
    scene.camera("finale", finale);
    // A soft light beside whichever camera is filming (each films its own stretch of time), so
    // that the sides facing the camera never go black.
    scene.light([=](float t) {
        const CameraPose p = t < 20.0f ? orbit(t) : (t < 28.0f ? close(t) : finale(t));
        return LightState{lerp(p.eye, p.target, 0.3f) + V3{0, 40, 0}, {0.35f, 0.33f, 0.3f}, 380.0f};
    });
    return {"hall.f3d", {"orbit", "close", "finale"}, scene.data()};
}

// ---------------------------------------------------------------------------------------
// Gallery: a long room with twin helix sculptures, one the mirror image of the other
// (mirrored through the plane x = 0), banners, and an animated screen at the far end.

DemoSceneFile gallery() {
    constexpr float length = 26.0f;
    SceneBuilder scene(length);
    const float halfX = 500.0f, halfZ = 150.0f, height = 260.0f;

    const uint32_t brick = scene.material("brick", surface("brick", 0.2f));
    const uint32_t floorMat = scene.material("floor", surface("floor", 0.4f));
    const uint32_t metal = scene.material("metal", surface("metal", 0.5f));
    const uint32_t marbleMat = scene.material("marble", surface("marble", 0.8f));
    const uint32_t stoneMat = scene.material("stone", surface("stone", 0.2f));
    MaterialLook bannerSpec = surface("banner", 0.1f);
    bannerSpec.alphaTested = true;
    bannerSpec.doubleSided = true;
    const uint32_t bannerMat = scene.material("banner", bannerSpec);
    MaterialLook screenSpec;
    screenSpec.diffuseMap = "screen.tga";
    screenSpec.diffuse[0] = screenSpec.diffuse[1] = screenSpec.diffuse[2] = 320;
    screenSpec.shininess = 0.6f;
    const uint32_t screenMat = scene.material("screen", screenSpec);
    const uint32_t beamMat = scene.material("beam", additive("beam.tga"));

    MeshBuilder walls, floors, ceilings, metals, plinths;
    walls.plane({0, height / 2, -halfZ}, kX, kY, 2 * halfX, height, 2 * halfX / 160.0f,
                height / 160.0f, 6, 2);
    walls.plane({0, height / 2, halfZ}, -kX, kY, 2 * halfX, height, 2 * halfX / 160.0f,
                height / 160.0f, 6, 2);
    walls.plane({-halfX, height / 2, 0}, -kZ, kY, 2 * halfZ, height, 2 * halfZ / 160.0f,
                height / 160.0f, 2, 2);
    walls.plane({halfX, height / 2, 0}, kZ, kY, 2 * halfZ, height, 2 * halfZ / 160.0f,
                height / 160.0f, 2, 2);
    floors.plane({0, 0, 0}, kX, -kZ, 2 * halfX, 2 * halfZ, 2 * halfX / 200.0f, 2 * halfZ / 200.0f,
                 6, 2);
    ceilings.plane({0, height, 0}, kX, kZ, 2 * halfX, 2 * halfZ, 2 * halfX / 160.0f,
                   2 * halfZ / 160.0f, 6, 2);
    for (float x = -halfX + 100.0f; x < halfX; x += 200.0f)
        metals.box({x, height - 10.0f, 0}, {8, 10, halfZ}, 80.0f);
    // The screen's frame on the far wall.
    metals.box({halfX - 4.0f, 140.0f, 0}, {4, 74, 102}, 64.0f);
    for (float side : {-1.0f, 1.0f})
        plinths.cylinder({side * 150.0f, 0, 0}, 40.0f, 40.0f, 24, 2.0f, 0.25f, false, true);
    const uint32_t fixed = scene.fixedPlacement(Pose{});
    scene.object(scene.mesh({walls}), brick, fixed);
    scene.object(scene.mesh({floors}), floorMat, fixed);
    scene.object(scene.mesh({ceilings}), metal, fixed);
    scene.object(scene.mesh({metals}), metal, fixed);
    scene.object(scene.mesh({plinths}), stoneMat, fixed);

    MeshBuilder screen;
    screen.plane({halfX - 8.5f, 140.0f, 0}, kZ, kY, 192.0f, 136.0f, 1.0f, 1.0f);
    scene.object(scene.mesh({screen}), screenMat, fixed);

    // A right-handed double helix of marble; the twin across the room is its mirror image,
    // placed with a negative sign: rotated half a turn about x and mirrored through its origin.
    MeshBuilder helix;
    for (int strand = 0; strand < 2; ++strand) {
        const float offset = float(strand) * kPi;
        helix.tube(
            [=](float s) {
                const float a = s * 3.0f * 2.0f * kPi + offset;
                const float r = 28.0f - 10.0f * s;
                return V3{r * std::cos(a), s * 150.0f, -r * std::sin(a)};
            },
            [](float s) { return 8.0f - 4.0f * s; }, 64, 10, 6.0f, 1.0f, false);
    }
    helix.sphere({0, 150.0f, 0}, 14.0f, 16, 2.0f, 1.0f);
    const uint32_t helixMesh = scene.mesh({helix});
    auto statue = [=](float t) {
        Pose p = at({150.0f, 40.0f, 0});
        p.rotation = axisAngle(kY, t * 0.4f);
        return p;
    };
    scene.object(helixMesh, marbleMat, scene.animatedPlacement(statue));
    const Quaternion halfTurnX = axisAngle(kX, kPi);
    scene.object(helixMesh, marbleMat, scene.animatedPlacement([=](float t) {
        Pose p = statue(t);
        p.position.x = -p.position.x;
        p.rotation = multiply(halfTurnX, p.rotation);
        p.sign = -1.0f;
        return p;
    }));

    // Banners hang across the room from their top edge and sway.
    MeshBuilder cloth;
    cloth.plane({0, -70.0f, 0}, -kZ, kY, 80.0f, 140.0f, 1.0f, 1.0f, 1, 4);
    const uint32_t bannerMesh = scene.mesh({cloth});
    // They hang on the far side of the camera's path, turned so that it sees their backs.
    const float bannerX[4] = {-420.0f, -200.0f, 40.0f, 260.0f};
    for (int i = 0; i < 4; ++i) {
        scene.object(bannerMesh, bannerMat, scene.animatedPlacement([=](float t) {
            Pose p = at({bannerX[i], height - 12.0f, -105.0f});
            p.rotation = multiply(axisAngle(kY, 0.9f * float(i % 2 ? 1 : -1)),
                                  axisAngle(kZ, 0.08f * std::sin(t * 1.1f + float(i))));
            return p;
        }));
    }
    for (float side : {-1.0f, 1.0f}) {
        scene.object(scene.mesh({shaft()}), beamMat, scene.fixedPlacement([=] {
            Pose p;
            p.position = {side * 150.0f, height, 0};
            p.scale = {120.0f, height - 20.0f, 120.0f};
            return p;
        }()));
    }

    LightKit kit(scene);
    kit.add(scene, "white", [](float) {
        return LightState{{150.0f, 190.0f, 75.0f}, {1.2f, 1.05f, 0.85f}, 260.0f};
    });
    kit.add(scene, "cyan", [](float) {
        return LightState{{-150.0f, 190.0f, 75.0f}, {0.5f, 0.85f, 1.3f}, 260.0f};
    });
    // The screen's light, flickering a little like a monitor.
    scene.light([=](float t) {
        const float flicker = 0.9f + 0.1f * std::sin(t * 23.0f) * std::sin(t * 7.0f);
        return LightState{{halfX - 90.0f, 150.0f, 0}, V3{0.9f, 0.9f, 1.1f} * flicker, 260.0f};
    });
    kit.add(scene, "magenta", [=](float t) {
        return LightState{{-420.0f + 760.0f * (0.5f - 0.5f * std::cos(t * 0.3f)),
                           70.0f + 30.0f * std::sin(t * 0.9f), -85.0f + 25.0f * std::sin(t * 0.5f)},
                          {1.3f, 0.35f, 1.1f},
                          230.0f};
    });
    kit.add(scene, "orange", [=](float t) {
        return LightState{{300.0f - 700.0f * (0.5f - 0.5f * std::cos(t * 0.23f)), 175.0f,
                           -20.0f - 60.0f * std::cos(t * 0.4f)},
                          {1.4f, 0.7f, 0.3f},
                          240.0f};
    });

    const auto track = [=](float t) {
        const float u = ease(t, 0.0f, 18.0f);
        CameraPose p;
        p.eye = {-450.0f + 680.0f * u, 125.0f + 20.0f * std::sin(t * 0.4f),
                 80.0f + 15.0f * std::sin(t * 0.35f)};
        p.target = {p.eye.x + 240.0f, 110.0f, -40.0f};
        p.fieldOfView = 62.0f;
        return p;
    };
    const auto screenShot = [=](float t) {
        const float u = ease(t, 18.0f, 25.0f);
        CameraPose p;
        p.eye = lerp({180.0f, 150.0f, 80.0f}, {320.0f, 140.0f, 10.0f}, u);
        p.target = {halfX, 140.0f, 0};
        p.fieldOfView = 58.0f - 10.0f * u;
        return p;
    };
    scene.camera("track", track);
    scene.camera("screen", screenShot);
    scene.light([=](float t) {
        const CameraPose p = t < 18.0f ? track(t) : screenShot(t);
        return LightState{lerp(p.eye, p.target, 0.3f) + V3{0, 30, 0}, {0.3f, 0.3f, 0.32f}, 320.0f};
    });
    return {"gallery.f3d", {"track", "screen"}, scene.data()};
}

// ---------------------------------------------------------------------------------------
// Tunnel: a winding tube of blue panels threaded with glowing rings.

V3 tunnelPath(float s) {
    return {130.0f * std::sin(2.0f * kPi * s), 45.0f * std::sin(4.0f * kPi * s), -2400.0f * s};
}

DemoSceneFile tunnel() {
    constexpr float length = 18.0f;
    SceneBuilder scene(length);
    const uint32_t wallMat = scene.material("bluemetal", surface("bluemetal", 0.6f));
    const uint32_t cyanRing = scene.material("ringcyan", glowing("ringcyan", 0.6f));
    const uint32_t magentaRing = scene.material("ringmagenta", glowing("ringmagenta", 0.6f));
    MaterialLook grateSpec = surface("grate", 0.5f);
    grateSpec.alphaTested = true;
    grateSpec.doubleSided = true;
    const uint32_t grate = scene.material("grate", grateSpec);

    MeshBuilder tube;
    tube.tube(
        tunnelPath, [](float) { return 95.0f; }, 120, 18, 24.0f, 4.0f, false, true);
    const uint32_t fixed = scene.fixedPlacement(Pose{});
    // In sections 200 long, so that each is lit only by the lights within its reach.
    std::vector<float> cuts;
    for (float z = -2200.0f; z < 0.0f; z += 200.0f)
        cuts.push_back(z);
    for (const MeshBuilder& section : tube.split(2, cuts))
        scene.object(scene.mesh({section}), wallMat, fixed);

    constexpr int rings = 16;
    MeshBuilder ring, disc;
    ring.torus({0, 0, 0}, 86.0f, 5.0f, 48, 8, 8.0f, 1.0f);
    // Every fourth ring carries a grate across its lower part, which the camera flies over.
    disc.plane({0, -60.0f, 0}, kX, -kZ, 120.0f, 40.0f, 1.0f, 0.33f);
    const uint32_t ringMesh = scene.mesh({ring});
    const uint32_t discMesh = scene.mesh({disc});
    for (int i = 0; i < rings; ++i) {
        const float s = (float(i) + 0.5f) / float(rings);
        const V3 forward = normalized(tunnelPath(s + 0.001f) - tunnelPath(s - 0.001f));
        const V3 right = normalized(cross(forward, kY));
        const V3 up = cross(right, forward);
        // The torus lies in its local xz plane: its y axis follows the tunnel.
        Pose p = at(tunnelPath(s));
        p.rotation = fromAxes(right, forward, up);
        const float spin = float(i) * 0.4f;
        scene.object(
            ringMesh, i % 2 ? magentaRing : cyanRing, scene.animatedPlacement([=](float t) {
                Pose q = p;
                q.rotation = multiply(p.rotation, axisAngle(kY, spin + t * (i % 2 ? 0.6f : -0.6f)));
                return q;
            }));
        if (i % 4 == 2) {
            Pose g = p;
            g.rotation = fromAxes(right, up, -forward);
            g.position = g.position + up * 10.0f;
            scene.object(discMesh, grate, scene.fixedPlacement(g));
        }
    }

    auto cameraS = [](float t) { return 0.02f + t * 0.05f; };
    LightKit kit(scene);
    const char* tints[3] = {"cyan", "magenta", "orange"};
    const V3 colours[3] = {{0.25f, 0.6f, 1.0f}, {0.9f, 0.25f, 0.8f}, {1.0f, 0.55f, 0.2f}};
    for (int i = 0; i < 3; ++i) {
        kit.add(scene, tints[i], [=](float t) {
            // Each light runs ahead of the camera, then is overtaken, then starts again.
            const float cycle = std::fmod(t * 0.18f + float(i) / 3.0f, 1.0f);
            const float s = std::min(0.98f, cameraS(t) + 0.16f - 0.2f * cycle);
            const float a = t * 1.4f + float(i) * 2.1f;
            return LightState{tunnelPath(s) + V3{40.0f * std::cos(a), 40.0f * std::sin(a), 0},
                              colours[i], 230.0f};
        });
    }
    scene.light([=](float t) {
        return LightState{tunnelPath(cameraS(t) + 0.015f), {0.3f, 0.33f, 0.4f}, 250.0f};
    });

    scene.camera("fly", [=](float t) {
        const float s = cameraS(t);
        CameraPose p;
        p.eye = tunnelPath(s) + V3{0, 12.0f, 0};
        p.target = tunnelPath(s + 0.04f) + V3{0, 5.0f, 0};
        p.up = {0.35f * std::sin(t * 0.4f), 1.0f, 0};
        p.fieldOfView = 70.0f;
        return p;
    });
    return {"tunnel.f3d", {"fly"}, scene.data()};
}

} // namespace

std::vector<DemoSceneFile> demoScenes() {
    std::vector<DemoSceneFile> scenes;
    scenes.push_back(corridor());
    scenes.push_back(hall());
    scenes.push_back(gallery());
    scenes.push_back(tunnel());
    return scenes;
}

} // namespace KAZ::demo
