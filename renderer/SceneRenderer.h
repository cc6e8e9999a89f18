#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/EngineSettings.h"
#include "graphics/Device.h"
#include "graphics/RenderItem.h"
#include "graphics/ShaderOptions.h"
#include "renderer/PassTimer.h"
#include "scene/SceneCache.h"
#include "scene/SceneHost.h"
#include "scene/SceneVisibility.h"
#include "scene/TextureCache.h"

namespace KAZ {

class Camera;
class Device;
class Effect;
class EffectPass;
class ScreenQuadResources;
class GpuProgram;
class GpuProgramParameter;
class LightAnimator;
class RenderQueue;
class RenderStateBlock;
class Scene;
class SceneNode;
class ScreenQuadBatch;
class SoundSystem;
class SpriteBatch;
class StreamMap;
class Texture2D;
class Texture3D;
class TextureObject;

// The whole number a material's specular exponent stands for, when it is one the lighting
// program can build by repeated squaring (0 ... 255); otherwise the program calls pow.
std::optional<int> wholeSpecularPower(float exponent);

enum class ShaderProfile : int32_t;

// Whether HLSL `source` defines a function `name` (comments left out): how the renderer finds
// which of its faster passes a shader set offers entry points for.
bool shaderDefines(const std::string& source, const char* name);

// The faster passes the shader set in use offers what they need for; each effect the set does
// not offer them for is drawn the described way.
struct ShaderPaths {
    // perpixel.sh takes several lights per draw (LIGHT_COUNT, with "lightn" and "lightColorn"
    // declared); otherwise one light per draw.
    bool lightsPerDraw = false;
    // zfill.sh lays down an emissive material's light ("emissiveScale"); otherwise the frame
    // adds it in an emissive pass of its own.
    bool emissiveInZFill = false;
    // perpixel.sh adds an emissive material's light with the lights ("emissiveScale"): a node lit
    // in one draw then has it clipped and fogged with its lights there, and needs no lit fog
    // pass of its own.
    bool emissiveWithLights = false;
    // perpixel.sh also lays down the lit fog's share ("fogColor"): a node lit in one draw is
    // drawn once, nearest first, laying down its depth and its whole colour (the fog, its
    // emissive light and its lights), and the depth pre-pass draws only the other nodes.
    bool litDepthPass = false;
    // glow.sh has ps_composite: the last blur stays at the glow's size and one full-screen pass
    // adds it; otherwise the last blur is drawn over the frame at full size.
    bool glowComposite = false;
    // glow.sh also has ps_compositeVolume: the in-scattering reaches the frame with the glow.
    bool glowVolumeComposite = false;
    // volumeLight.sh has ps_screen and zfill.sh ps_distance (and glow.sh ps_composite to add
    // the result): the volumetric light is worked out with screen quads at reduced size;
    // otherwise every visible surface is drawn again for each light.
    bool volumeScreen = false;
};

// The one renderer object: the scene and texture caches, the registered nodes and lights with
// their per-frame culling, the render queues and batches, the renderer-wide programs and
// targets, and the effect parameters the demo timeline drives.
class SceneRenderer : public SceneHost {
public:
    SceneRenderer();
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Stores the device, copies the settings and builds the render path they select: the
    // shader path (reads the shader set from `shaderFolder`) or the fixed-function path. Call
    // once, before any scene is loaded.
    void initialise(Device* device, const EngineSettings& settings);

    // One frame: advances the renderer time by `dt` seconds, culls and assigns lights, animates
    // the visible diffuse textures, draws the frame of the selected path, presents, clears the
    // per-frame lists and moves the sound listener to the camera.
    void renderFrame(float dt);

    // The scene cache: the scene loaded from the asset folder + `name` on first request.
    Scene* getScene(const std::string& name);
    // The texture cache: loaded from the asset folder + `name`, dropping the settings'
    // textureMipSetting levels; the empty name gives a texture object without frames.
    TextureObject* getTexture(const std::string& name) override;

    // Node and light registration (a node without material is ignored) and the per-frame
    // visibility: cullNodesAndLights, then assignLights, then clearLightAssignments at the end
    // of the frame.
    void addNode(SceneNode* node) { visibility.addNode(node); }
    void removeNode(SceneNode* node) { visibility.removeNode(node); }
    void addLight(LightAnimator* light) { visibility.addLight(light); }
    void removeLight(LightAnimator* light) { visibility.removeLight(light); }
    void cullNodesAndLights();
    void assignLights();
    void clearLightAssignments() { visibility.clearAssignments(); }
    const SceneVisibility& getVisibility() const { return visibility; }

    Device* getDevice() override { return device; }
    Camera* getCamera() override { return camera.get(); }
    bool usesShaders() const override { return settings.useShaders != 0; }
    const EngineSettings& getSettings() const { return settings; }
    // The passes the shader set is drawn with (known in full once a scene is loaded), and the
    // same as one line for people: which way each effect is drawn.
    const ShaderPaths& getShaderPaths() const { return paths; }
    std::string shaderPathsText() const;

    // Builds the shader-path effects of a parsed material: z-fill, per-pixel lighting,
    // emissive, fog and volumetric light (the first use also builds the attenuation map and
    // reads the material shader sources).
    // Hands the programs of every effect setupMaterialEffects will build for the materials to
    // the device to translate together, several at once where it can. The several-light
    // lighting effects are left to their first use: built at load, all the light counts a draw
    // might take cost the bundled demo more start-up than the few its first frames draw.
    void prepareMaterialEffects(const std::vector<SceneMaterial*>& materials) override;
    void setupMaterialEffects(SceneMaterial* material) override;

    // The batch of screen-space quads drawn last in every frame (the timeline's fade overlay).
    ScreenQuadBatch* getScreenQuadBatch() { return screenQuadBatch.get(); }
    SpriteBatch* getSpriteBatch() { return spriteBatch.get(); }
    // The sound system whose 3D listener follows the camera; null leaves the listener alone.
    void setSoundSystem(SoundSystem* system) { soundSystem = system; }
    // Seconds of frames drawn so far; drives the animated textures.
    float getTime() const { return time; }
    // Advances that time as a frame of `dt` seconds would, without drawing (a player seeking
    // forward keeps the animated textures where the drawn frames would have left them).
    void advanceTime(float dt) { time += dt; }

    // The passes of a shader-path frame, in the order renderFrame runs them; public so that
    // a frame can be checked one pass at a time.
    // With `emissive`, the depth pre-pass also lays down emissive materials' own light, for the
    // lights to add to (the frame's emissive pass then leaves them out), where it does not come
    // with the lights, and the lit fog of the nodes fogInDepthPass names; otherwise black.
    void zFillPass(bool emissive = false);
    // Whether a node's lit fog is laid down by the depth pre-pass, its light passes adding their
    // light clipped at 1 and seen through the fog, and the lit fog pass leaves it out: where its
    // light comes in one draw (or none) and no emissive light laid down must be clipped with it,
    // and the shader set takes the fog there ("density" in zfill.sh and perpixel.sh). The
    // frame is the one the lit fog pass gives, without drawing the node again.
    bool fogInDepthPass(const SceneNode& node) const;
    // Whether a node's emissive light comes with its lights, in the one draw that lights it
    // (ShaderPaths::emissiveWithLights), rather than from the depth pre-pass.
    bool emissiveWithLights(const SceneNode& node) const;
    // Whether a node is drawn by litDepthPass: it is lit in one draw, takes its lit fog in that
    // draw (fogInDepthPass) and is neither alpha-tested (its holes come from the depth pre-pass)
    // nor drawn as a wireframe.
    bool litInDepthPass(const SceneNode& node) const;
    // The nodes litInDepthPass names, nearest first, each in one draw of its lighting program
    // that writes depth and the colour the depth pre-pass and the light passes would give
    // together. Drawn before the depth pre-pass, which leaves them out.
    void litDepthPass();
    void perPixelLightPass(LightAnimator* light);
    // The described volumetric light of one light: every visible surface drawn again with its
    // material's volumetric effect, added to the frame.
    void volumeLightPass(LightAnimator* light);
    // Every visible light on every visible node but those litDepthPass drew, several lights per
    // draw: each node is drawn once for up to MaxLightsPerPass of its lights, inside the union
    // of their scissor rectangles. The frame is the one the per-light passes draw.
    void perPixelLightPasses();
    // Eight: a node's base work (its textures and normal) is paid once per draw, and the
    // demo's rooms light every surface with up to six lights.
    static constexpr int MaxLightsPerPass = 8;
    static_assert(4 + (MaxLightsPerPass - 1) <= RenderItem::MaxParameters,
                  "a node's lighting draw adds its world matrices, light 0's position and radius "
                  "and one vector per further light to its vertex parameters");
    static constexpr int MaxVolumeLightsPerDraw = 6;
    // The volumetric light of every visible light into its target, up to MaxVolumeLightsPerDraw
    // lights per screen quad, inside the union of their scissor rectangles: each pixel's light
    // is worked out along its ray to the surface from the distances the visible nodes laid
    // down (volumeDistancePass). A frame adds the target to the frame.
    void volumeLightPasses();
    // Each visible node's distance from the eye into the distance target, nearest surface kept
    // (its material's volumetric effect).
    void volumeDistancePass();
    // Emissive surfaces added unfogged (into the glow; the frame's come with the depth
    // pre-pass).
    // With `leftOut`, only the materials whose depth pre-pass did not lay their emissive light
    // down (the frame's emissive pass).
    void emissivePass(bool leftOut = false);
    void litFogPass();
    void additiveFogPass();
    // The glow. With `volumeLight`, the in-scattering's target (not yet in the frame) goes into
    // the glow's copy of the frame and reaches the frame with the glow, in the same full-screen
    // pass.
    void glowPass(bool volumeLight = false);

    RenderQueue* getDepthQueue() { return depthQueue.get(); }
    RenderQueue* getMainQueue() { return mainQueue.get(); }
    RenderQueue* getAdditiveQueue() { return additiveQueue.get(); }
    Texture2D* getGlowTarget(int index) { return glowTargets[index].get(); }
    Texture2D* getVolumeLightTarget() { return volumeLightTarget.get(); }
    Texture3D* getAttenuationMap() { return attenuationMap.get(); }
    StreamMap* getStreamMap() { return streamMap.get(); }

    // Per-pass GPU timing of the shader-path frames (off by default): times() of the frames
    // timed since it was switched on, or null when off or the device cannot time its work.
    void setPassTiming(bool on);
    const PassTimes* getPassTimes() const;
    // Whether the last frame drawn had its passes timed.
    bool lastFrameTimed() const { return passTimer && passTimer->timingThisFrame(); }

    // Prefixed to every scene and texture name, without a separator ("assets/" in the demo).
    std::string assetFolder;
    // Folder of the shader set, ending in a separator. Empty until initialise, which sets it to
    // "shaders/" beside the executable unless it was set before.
    std::string shaderFolder;

    // Effect parameters, written by the demo timeline while a scene plays.
    float fogColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float fogDensity = 0.0f;
    float glowIntensity = 1.1f;
    float glowBlur = 0.038f;
    float glowMix = 0.25f;
    float volumeLightIntensity = 0.4f;
    float lightFilter[4] = {1.0f, 1.0f, 1.0f, 1.0f};

private:
    void setupShaderPath();
    // The programs that add the glow (and with it the in-scattering) to the frame, and their
    // states.
    void setupGlowComposites(const ShaderOptions& glowOptions);
    // The volumetric light's screen programs (volumeScreenPrograms) and their states.
    void setupVolumeScreenPrograms();
    void setupFixedFunctionPath();
    void createBatchesAndStreamMap();
    std::string readShader(const char* fileName) const;
    void createAttenuationMap();

    void renderShaderFrame();
    void renderFixedFunctionFrame();
    void animateDiffuseTextures();
    void clearFrameLists();
    void clearVisibleParameters();
    // The pixels a sphere can touch, as a scissor rectangle; nothing when the scissor is off or
    // the bounds enclose no pixel.
    std::optional<ScissorRect> sphereOnScreen(const Vector3& centre, float radius) const;
    // A screen rectangle on the target the passes draw into (passWidth x passHeight).
    std::optional<ScissorRect> onPassTarget(std::optional<ScissorRect> rect) const;
    // Sets the scissor for a light pass: the light's rectangle, or no scissor test. Returns the
    // rectangle set.
    std::optional<ScissorRect> setLightScissor(const LightAnimator& light);
    // The light's rectangle on the screen (sphereOnScreen), worked out once a frame.
    const std::optional<ScissorRect>& lightOnScreen(const LightAnimator& light);
    // The volumetric light into its target (depth pre-pass and volumetric passes at that size),
    // at the frame's start; addVolumeLight adds the target, scaled to the target drawn to, onto
    // it (the frame, or the glow's copy of it), read `shiftS`, `shiftT` further on.
    void drawVolumeLightTarget();
    void addVolumeLight(float shiftS = 0.0f, float shiftT = 0.0f);
    // Culls counter-clockwise faces, or clockwise ones for a mirrored node, in the node's own
    // render states.
    static void setCullBySign(SceneNode& node);

    // The parameters the passes add per node, looked up once when the effect is built. Null
    // where the effect's programs lack the constant.
    struct EffectParameters {
        GpuProgramParameter* world = nullptr;        // "matWorld" / "matWorldMatrix" (vertex)
        GpuProgramParameter* worldInverse = nullptr; // "matWorldInverse" (vertex)
        GpuProgramParameter* lightPosition = nullptr;
        GpuProgramParameter* radius = nullptr; // "radius" (lighting) or "lightRadius" (volumetric)
        GpuProgramParameter* lightColor = nullptr;
        GpuProgramParameter* density = nullptr;
        GpuProgramParameter* fogColor = nullptr;
        GpuProgramParameter* intensity = nullptr; // "volumeLightIntensity"
        GpuProgramParameter* emissiveScale = nullptr;
        GpuProgramParameter* diffuseMap = nullptr;
        // Lights 1 ... of a lighting effect drawing several lights at once ("lightn": position
        // and radius in one vector, and "lightColorn").
        struct Light {
            GpuProgramParameter* position = nullptr;
            GpuProgramParameter* color = nullptr;
        };
        Light extraLights[MaxLightsPerPass - 1];
    };
    const EffectParameters& parametersOf(const Effect* effect) const;
    // A node's lighting draws; with `layDown`, the one draw of litDepthPass (the lit fog's
    // colour set, no scissor), otherwise added onto the surfaces laid down.
    void drawLights(SceneNode& node, bool layDown);
    // The main queue's states for passes that add onto the surfaces a depth pre-pass laid down:
    // depth test equal, no depth writes, blended ONE, ONE.
    RenderStateBlock* addOntoLaidDownSurfaces();
    // Sets light `slot` of a lighting effect or volumetric program to `light` (its colour
    // through the light filter). Returns its position, radius (light 0 only) and colour
    // parameters, each null where the program has none.
    std::array<GpuProgramParameter*, 3> setLight(const EffectParameters& p, int slot,
                                                 const LightAnimator& light);
    // The material's normal map with its specular map's red channel as alpha, built on first
    // use and kept per pair of maps; null when the two cannot share a texture (their first
    // frames differ in size or level count, or are not of four bytes per texel).
    Texture2D* normalWithSpecular(const SceneMaterial& material);
    // Builds `slot` from zfill.sh for the material: vs_main and `pixelEntry`, the camera bound,
    // the diffuse texture's alpha for an alpha-tested material and, with `emissive`, the
    // emissive map; its parameters start with the world matrix. Returns its pass.
    EffectPass* buildZFillShaderEffect(SceneMaterial& material, Effect*& slot,
                                       ShaderProfile pixelProfile, const char* pixelEntry,
                                       bool emissive);
    void buildZFillEffect(SceneMaterial& material);
    // The lighting program for the material with `lights` lights per draw: its source (the
    // defines put before perpixel.sh) and options, and the texture its normal map is read
    // from when that texture also holds the specular mask.
    struct LightingProgram {
        std::string source;
        ShaderOptions options;
        Texture2D* normalAndSpecular = nullptr;
        // The program adds the material's emissive light (optEmissive).
        bool emissive = false;
    };
    LightingProgram lightingProgram(SceneMaterial& material, int lights);
    // Builds `slot` as the material's lighting effect for `lights` lights per draw.
    void buildLightingEffect(SceneMaterial& material, Effect*& slot, int lights = 1);
    // Reads the material shaders and finds the paths they offer, once.
    void readMaterialShaders();
    void assignMaterialTextures(SceneMaterial& material);

    // The material's lighting effect for `lights` lights per draw (1 ... MaxLightsPerPass),
    // built on first use; null when the shader set's program for that many lights lacks a
    // light's parameters (the renderer then draws one light per draw from there on).
    Effect* lightingEffectFor(SceneMaterial& material, int lights);
    void buildEmissiveEffect(SceneMaterial& material);
    void buildFogEffect(SceneMaterial& material);
    // The material's part in the volumetric light: its surfaces' distance from the eye.
    void buildVolumeLightEffect(SceneMaterial& material);

    EngineSettings settings;
    Device* device = nullptr;
    std::unique_ptr<Camera> camera;
    std::unique_ptr<RenderQueue> depthQueue;
    std::unique_ptr<RenderQueue> mainQueue;
    std::unique_ptr<RenderQueue> additiveQueue;
    std::unique_ptr<SpriteBatch> spriteBatch;
    std::unique_ptr<ScreenQuadBatch> screenQuadBatch;
    std::unique_ptr<StreamMap> streamMap;
    TextureCache textureCache;
    SceneCache sceneCache;
    SoundSystem* soundSystem = nullptr;
    SceneVisibility visibility;
    // The frame's light rectangles (lightOnScreen), emptied with the frame's other lists.
    std::unordered_map<const LightAnimator*, std::optional<ScissorRect>> lightRects;
    // Scratch list of the lights drawn together, kept to spare an allocation per draw.
    std::vector<LightAnimator*> lightsOfNode;
    // Scratch list of litDepthPass's nodes by their distance, kept for the same reason.
    std::vector<std::pair<float, SceneNode*>> depthOrder;
    // Scratch lists of zFillPass's groups (lit fog laid down or not, times emissive light laid
    // down or not), kept for the same reason.
    std::array<std::vector<SceneNode*>, 4> zFillGroups;
    float time = 0.0f;
    std::unique_ptr<PassTimer> passTimer;
    // The lighting effects for 2 ... MaxLightsPerPass lights of each material, by the material's
    // one-light effect.
    std::unordered_map<const Effect*, std::array<std::unique_ptr<Effect>, MaxLightsPerPass - 1>>
        multiLightEffects;

    // Renderer-wide objects of the shader path.
    // A and B of the blur; its last pass writes A again for the composite to read.
    std::unique_ptr<Texture2D> glowTargets[2];
    // normalWithSpecular's textures, by the pair of maps (the texture cache keeps its objects
    // for the renderer's life).
    std::map<std::pair<const TextureObject*, const TextureObject*>, std::unique_ptr<Texture2D>>
        normalSpecularMaps;
    // The volumetric light at reduced size (volumeLightWidth x volumeLightHeight), and the
    // distances from the eye it is worked out from (half floats: a ray's length to within
    // 1/2048 of itself).
    std::unique_ptr<Texture2D> volumeLightTarget;
    std::unique_ptr<Texture2D> volumeDistanceTarget;
    // The screen programs of the volumetric light for 1 ... MaxVolumeLightsPerDraw lights, their
    // parameters, and their states (added, no depth test).
    struct VolumeScreenProgram {
        std::unique_ptr<GpuProgram> program;
        EffectParameters parameters;
        GpuProgramParameter* viewPosition = nullptr;
        GpuProgramParameter* projectionInverse = nullptr;
        GpuProgramParameter* viewInverse = nullptr;
        GpuProgramParameter* distanceMap = nullptr;
        GpuProgramParameter* halfTexel = nullptr;
    };
    std::array<VolumeScreenProgram, MaxVolumeLightsPerDraw> volumeScreenPrograms;
    std::unique_ptr<RenderStateBlock> volumeScreenStates;
    int32_t volumeLightWidth = 0;
    int32_t volumeLightHeight = 0;
    // The size of the target the passes draw into, for their scissor rectangles: the screen's,
    // or the volumetric light target's while it is drawn.
    uint32_t passWidth = 0;
    uint32_t passHeight = 0;
    std::unique_ptr<GpuProgram> glowVertexProgram;
    std::unique_ptr<GpuProgram> glowPixelProgram;
    std::unique_ptr<GpuProgram> quadVertexProgram;
    std::unique_ptr<GpuProgram> quadPixelProgram;
    std::unique_ptr<GpuProgram> screenQuadProgram;
    std::unique_ptr<RenderStateBlock> glowStates;
    std::unique_ptr<GpuProgram> glowCompositeProgram;
    std::unique_ptr<RenderStateBlock> glowCompositeStates;
    GpuProgramParameter* glowCompositeMap = nullptr;
    // The composite that adds the in-scattering with the glow.
    std::unique_ptr<GpuProgram> glowVolumeCompositeProgram;
    GpuProgramParameter* glowVolumeCompositeMap = nullptr;
    GpuProgramParameter* glowVolumeCompositeVolumeMap = nullptr;
    GpuProgramParameter* glowVolumeCompositeOffset = nullptr;
    GpuProgramParameter* glowMap = nullptr;
    GpuProgramParameter* glowIntensityParameter = nullptr;
    GpuProgramParameter* glowBlurParameter = nullptr;
    GpuProgramParameter* glowDirection = nullptr;
    GpuProgramParameter* glowOffset = nullptr;
    float halfTexel[2] = {0.0f, 0.0f};
    float screenAspect = 1.0f;
    std::string glowSource;
    std::string fogSource;
    std::string quadSource;
    std::string zFillSource;
    std::string perPixelSource;
    std::string volumeLightSource;
    ShaderPaths paths;
    // perpixel.sh reads the specular mask from the normal map's alpha when told to
    // (optSpecularInNormalMap); otherwise the two maps are always bound apart.
    bool specularInNormalMap = false;
    std::unique_ptr<Texture3D> attenuationMap;
    // The attenuation map's texels as the lighting program's ATTENUATION_TEXELS_ij defines.
    std::string attenuationTexels;
    std::unordered_map<const Effect*, EffectParameters> effectParameters;
    std::unique_ptr<ScreenQuadResources> screenResources;
};

} // namespace KAZ
