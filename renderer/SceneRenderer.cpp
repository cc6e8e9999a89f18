/*
 * Draws a scene's frames on one of two paths, chosen by the useShaders setting: a multi-pass
 * shader path, or a fixed-function path that draws each visible node through up to two queues. The
 * setup functions build targets, programs and state blocks once, and record in `paths` which
 * shader entry points exist, so that the frame code can pick its passes. Each frame then culls,
 * assigns lights, updates animated textures, draws and empties the per-frame lists, in that order.
 * Initialise has to run first, and the passes share the device's state, so their order matters.
 */
#include "renderer/SceneRenderer.h"

#include "core/Exception.h"
#include "core/File.h"
#include "graphics/Camera.h"
#include "graphics/Device.h"
#include "graphics/Effect.h"
#include "graphics/GpuProgram.h"
#include "graphics/RenderQueue.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/StreamMap.h"
#include "graphics/Texture.h"
#include "graphics/TextureObject.h"
#include "platform/window/WindowSystem.h"
#include "renderer/ScreenQuad.h"
#include "renderer/SpriteBatch.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "sound/SoundSystem.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>

namespace KAZ {

namespace {

constexpr const char* kModule = "KAZ Renderer (SceneRenderer)";
// The sprite batch and the screen quad batch are each created with this capacity.
constexpr uint32_t kBatchCapacity = 500;

// The programs' compile calls take the profile as a plain int, and a scoped enum does not convert
// to one by itself.
int profile(ShaderProfile p) {
    return static_cast<int>(p);
}

// Largest power of two not above `size`, halved (high quality) or quartered, at most 1024.
int32_t glowSize(uint32_t size, bool highQuality) {
    // A width of 800 rounds down to 512, which gives 256 in high quality and 128 otherwise. The
    // cap matters for large screens: 4096 in high quality would give 2048 and is held to 1024.
    const uint32_t power = std::bit_floor(size) / (highQuality ? 2u : 4u);
    return static_cast<int32_t>(std::min(power, 1024u));
}

// The volumetric light's target on one axis: the power of two at or below the screen's size,
// halved (whole in high quality). In-scattering changes slowly across the screen, so it is
// worked out at that size and scaled up; 800 x 600 draws it at 256 x 256.
int32_t volumeLightSize(uint32_t size, bool highQuality) {
    // The lower bound of 1 keeps a tiny screen from asking for an empty texture: a size of 1
    // halves to 0 in integer arithmetic and is raised back to 1.
    const uint32_t power = std::bit_floor(size) / (highQuality ? 1u : 2u);
    return static_cast<int32_t>(std::clamp(power, 1u, 2048u));
}

} // namespace

// Lets the setup code ask whether a shader source has an optional entry point before compiling it.
// The text is first copied without its comments, so a name that is merely mentioned in one does
// not count.
bool shaderDefines(const std::string& source, const char* name) {
    // Comments out, then the name as a whole word followed by an opening parenthesis.
    std::string code;
    code.reserve(source.size());
    for (size_t i = 0; i < source.size();) {
        if (source.compare(i, 2, "//") == 0) {
            // The index stops on the newline itself, which the next turn copies, so the lines stay
            // apart. A comment that runs to the end of the text ends the scan.
            i = source.find('\n', i);
            if (i == std::string::npos)
                break;
        } else if (source.compare(i, 2, "/*") == 0) {
            const size_t end = source.find("*/", i + 2);
            if (end == std::string::npos)
                break;
            code += ' ';
            i = end + 2;
        } else {
            code += source[i++];
        }
    }
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    const size_t length = std::strlen(name);
    for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
        if (at > 0 && word(code[at - 1]))
            continue;
        // Looking for ps_composite in `ps_compositeVolume(` fails here, since the next character
        // is V. That is what keeps the two glow composites distinguishable. The search then goes
        // on one character after the rejected match.
        size_t next = at + length;
        if (next < code.size() && word(code[next]))
            continue;
        while (next < code.size() && std::isspace(static_cast<unsigned char>(code[next])))
            ++next;
        if (next < code.size() && code[next] == '(')
            return true;
    }
    return false;
}

SceneRenderer::SceneRenderer() = default;

SceneRenderer::~SceneRenderer() {
    // The renderer-wide device objects go before the screen resources they may draw with.
    glowTargets[0].reset();
    glowTargets[1].reset();
    volumeLightTarget.reset();
    volumeDistanceTarget.reset();
    normalSpecularMaps.clear();
}

// The device and settings have to be stored before either setup runs, as both build their objects
// from them. passWidth and passHeight hold the size of the target being drawn to; they start as
// the screen's and change only while the volumetric light is drawn at its own size.
void SceneRenderer::initialise(Device* newDevice, const EngineSettings& newSettings) {
    device = newDevice;
    settings = newSettings;
    passWidth = settings.screenWidth;
    passHeight = settings.screenHeight;
    if (settings.useShaders)
        setupShaderPath();
    else
        setupFixedFunctionPath();
}

// Used by both paths. It replaces the batches with new ones, so programs, parameters or flags
// given to a batch have to be set after this call.
void SceneRenderer::createBatchesAndStreamMap() {
    if (!camera)
        camera.reset(device->CreateCamera());
    // The old resources are released before the new ones are built. Assigning straight away would
    // build the new set while the old one still existed.
    screenResources.reset();
    screenResources = std::make_unique<ScreenQuadResources>(*device);
    spriteBatch = std::make_unique<SpriteBatch>(kBatchCapacity);
    screenQuadBatch = std::make_unique<ScreenQuadBatch>(kBatchCapacity);
    // Applied before every run of quads: the alpha test a material's pass left on would cut a
    // fade overlay at half strength or less.
    screenQuadBatch->EnableRenderStates()->SetRenderState(RenderState::AlphaTest, 0u);
    // One vertex layout, position, texture coordinate and colour, serves both the sprites and the
    // screen quads: the same stream map is passed to both batches when they draw.
    streamMap.reset(device->CreateStreamMap());
    streamMap->AddElement({SemanticPosition, 0, ElementFloat3});
    streamMap->AddElement({SemanticTexCoord, 0, ElementFloat2});
    streamMap->AddElement({SemanticColor, 0, ElementColor});
    streamMap->Build();
}

// Returns the whole text of a shader file. A missing file throws, so setup stops there instead of
// going on to compile an empty source.
std::string SceneRenderer::readShader(const char* fileName) const {
    const std::string path = shaderFolder + fileName;
    File file;
    if (!file.load(path.c_str()))
        throw Exception(kModule, "Shader not loaded",
                        "The shader file " + path +
                            " could not be read; the shaders/ folder must sit beside the program.");
    // The length is passed explicitly, so the file's bytes need no terminating zero.
    return std::string(reinterpret_cast<const char*>(file.data()), file.size());
}

// Builds what the shader frames need. The order counts: the targets come before the tests of which
// paths are possible, those tests before the optional programs, and the batches before the fog
// program is attached to the sprites.
void SceneRenderer::setupShaderPath() {
    // A folder that is already set is kept. Otherwise it is derived from the program's path:
    // `/opt/game/run` gives `/opt/game/shaders/`, and a path without any slash gives the relative
    // `shaders/`.
    if (shaderFolder.empty()) {
        const std::string executable = platform::windowSystem().executablePath();
        const size_t slash = executable.find_last_of("/\\");
        shaderFolder =
            (slash == std::string::npos ? std::string() : executable.substr(0, slash + 1)) +
            "shaders/";
    }

    if (!camera)
        camera.reset(device->CreateCamera());
    depthQueue = std::make_unique<RenderQueue>();
    mainQueue = std::make_unique<RenderQueue>();

    const int32_t glowWidth = glowSize(settings.screenWidth, settings.highQuality != 0);
    const int32_t glowHeight = glowSize(settings.screenHeight, settings.highQuality != 0);
    for (auto& target : glowTargets) {
        target.reset(device->CreateTexture2D());
        target->Create(FormatX8R8G8B8, UsageRenderTarget, glowWidth, glowHeight, false);
        target->Build(0);
    }
    // When this is skipped the target stays null, and later code takes a null target to mean that
    // there is no screen-space volumetric light.
    if (settings.volumeLightEnabled && settings.screenWidth && settings.screenHeight) {
        volumeLightWidth = volumeLightSize(settings.screenWidth, settings.highQuality != 0);
        volumeLightHeight = volumeLightSize(settings.screenHeight, settings.highQuality != 0);
        volumeLightTarget.reset(device->CreateTexture2D());
        volumeLightTarget->Create(FormatX8R8G8B8, UsageRenderTarget, volumeLightWidth,
                                  volumeLightHeight, false);
        volumeLightTarget->Build(0);
        // A single half-float channel, because distances go far beyond the 0 to 1 range that an
        // 8-bit channel can store.
        volumeDistanceTarget.reset(device->CreateTexture2D());
        volumeDistanceTarget->Create(FormatR16F, UsageRenderTarget, volumeLightWidth,
                                     volumeLightHeight, false);
        volumeDistanceTarget->Build(0);
    }

    // The depth pre-pass draws opaque and writes depth, which the later passes test against. The
    // alpha values set here matter where the alpha test is on: a pixel is kept when its alpha is
    // above 128 of 255.
    RenderStateBlock* depthStates = depthQueue->EnableRenderStates();
    depthStates->SetRenderState(RenderState::CullMode, CullMode::CounterClockwise);
    depthStates->SetRenderState(RenderState::DepthTest, 1u);
    depthStates->SetRenderState(RenderState::DepthCompare, CompareFunc::LessEqual);
    depthStates->SetRenderState(RenderState::AlphaBlend, 0u);
    depthStates->SetRenderState(RenderState::DepthWrite, 1u);
    depthStates->SetRenderState(RenderState::AlphaReference, 128u);
    depthStates->SetRenderState(RenderState::AlphaCompare, CompareFunc::Greater);

    // Starting values for the main queue. renderShaderFrame sets the depth comparison, blend
    // factors, depth writes and blending again each frame, but leaves the cull mode, depth test
    // and alpha reference as they are here.
    RenderStateBlock* mainStates = mainQueue->EnableRenderStates();
    mainStates->SetRenderState(RenderState::AlphaBlend, 1u);
    mainStates->SetRenderState(RenderState::DepthCompare, CompareFunc::Equal);
    mainStates->SetRenderState(RenderState::CullMode, CullMode::CounterClockwise);
    mainStates->SetRenderState(RenderState::DepthTest, 1u);
    mainStates->SetRenderState(RenderState::AlphaReference, 128u);
    mainStates->SetRenderState(RenderState::AlphaCompare, CompareFunc::Greater);

    glowSource = readShader("glow.sh");
    ShaderOptions glowOptions;
    glowOptions.SetFlag("optTextured", false);
    glowOptions.SetFlag("optHightQuality", settings.highQuality != 0);
    // Creates a fresh program in the given slot and compiles one entry point into it. Null options
    // select the plain compile, which the screen quad's program uses.
    auto compile = [&](std::unique_ptr<GpuProgram>& program, const std::string& source,
                       ShaderProfile shaderProfile, const char* entry,
                       const ShaderOptions* options) {
        program.reset(device->CreateGpuProgram());
        if (options)
            program->CompileWithOptions(source.c_str(), profile(shaderProfile), entry, *options);
        else
            program->Compile(source.c_str(), profile(shaderProfile), entry);
    };
    compile(glowVertexProgram, glowSource, ShaderProfile::VS_1_1, "vs_glow", &glowOptions);
    compile(glowPixelProgram, glowSource, ShaderProfile::PS_2_0, "ps_glow", &glowOptions);
    compile(quadVertexProgram, glowSource, ShaderProfile::VS_1_1, "vs_quad", &glowOptions);
    compile(quadPixelProgram, glowSource, ShaderProfile::PS_1_1, "ps_quad", &glowOptions);

    glowStates.reset(device->CreateRenderStateBlock());
    glowStates->SetRenderState(RenderState::CullMode, CullMode::None);
    glowStates->SetRenderState(RenderState::DepthTest, 0u);
    glowStates->SetRenderState(RenderState::DepthCompare, CompareFunc::LessEqual);
    glowStates->SetRenderState(RenderState::DepthWrite, 0u);
    // An alpha-tested emissive surface drawn into the glow leaves the alpha test on.
    glowStates->SetRenderState(RenderState::AlphaTest, 0u);
    glowStates->SetRenderState(RenderState::SourceBlend, BlendFactor::One);
    glowStates->SetRenderState(RenderState::DestinationBlend, BlendFactor::One);

    // The glow composites are optional in the shader source. The volume variant is accepted only
    // along with the plain one, because setupGlowComposites builds both and runs only when the
    // plain one exists.
    paths.glowComposite = shaderDefines(glowSource, "ps_composite");
    paths.glowVolumeComposite =
        paths.glowComposite && shaderDefines(glowSource, "ps_compositeVolume");
    if (paths.glowComposite)
        setupGlowComposites(glowOptions);
    // This has to follow the glow tests: addVolumeLight draws with the glow's composite program,
    // so without that program the volumetric light is drawn surface by surface instead.
    if (volumeLightTarget) {
        volumeLightSource = readShader("volumeLight.sh");
        // Its target is added to the frame through the glow's composite program.
        paths.volumeScreen = paths.glowComposite && shaderDefines(volumeLightSource, "ps_screen");
        if (paths.volumeScreen)
            setupVolumeScreenPrograms();
    }

    glowMap = glowPixelProgram->GetParameter("glowMap");
    glowIntensityParameter = glowPixelProgram->GetParameter("intensity");
    glowBlurParameter = glowVertexProgram->GetParameter("blur");
    glowDirection = glowVertexProgram->GetParameter("hdir");
    glowOffset = glowVertexProgram->GetParameter("offset");

    // Half a texel of the glow target in texture coordinates: a target 128 wide gives 0.5 / 128 =
    // 0.00390625.
    halfTexel[0] = 0.5f / static_cast<float>(glowWidth);
    halfTexel[1] = 0.5f / static_cast<float>(glowHeight);
    // Both sizes are converted first, since dividing integers would turn 800 / 600 into 1 instead
    // of about 1.333.
    screenAspect =
        static_cast<float>(settings.screenWidth) / static_cast<float>(settings.screenHeight);

    // This creates the sprite batch that the fog program is attached to below, so it cannot move
    // further down.
    createBatchesAndStreamMap();

    fogSource = readShader("fog.sh");
    ShaderOptions fogOptions;
    fogOptions.SetFlag("optAdditive", true);
    spriteBatch->EnableRenderStates();
    spriteBatch->EnableVertexProgram();
    spriteBatch->EnablePixelProgram();
    GpuProgram* spriteVertex = spriteBatch->GetVertexProgram();
    GpuProgram* spritePixel = spriteBatch->GetPixelProgram();
    spriteVertex->CompileWithOptions(fogSource.c_str(), profile(ShaderProfile::VS_1_1), "vs_main",
                                     fogOptions);
    spritePixel->CompileWithOptions(fogSource.c_str(), profile(ShaderProfile::PS_2_0), "ps_main",
                                    fogOptions);
    // GetParameter can give null for a name the compiled program lacks, so each parameter is
    // tested before it is bound and added to the batch. The matrices and the camera position are
    // bound automatically rather than set by hand.
    if (GpuProgramParameter* p = spriteVertex->GetParameter("matViewProjMatrix")) {
        p->SetAutoBinding(AutoBinding::ViewProjection);
        spriteBatch->AddVertexParameter(p);
    }
    if (GpuProgramParameter* p = spriteVertex->GetParameter("matWorldMatrix")) {
        p->SetAutoBinding(AutoBinding::World);
        spriteBatch->AddVertexParameter(p);
    }
    if (GpuProgramParameter* p = spritePixel->GetParameter("viewPosition")) {
        p->SetAutoBinding(AutoBinding::CameraPosition);
        spriteBatch->AddPixelParameter(p);
    }
    // The density has no automatic binding, so it is written as a number, taken from fogDensity as
    // it stands at this point.
    if (GpuProgramParameter* p = spritePixel->GetParameter("density")) {
        p->SetFloat(fogDensity);
        spriteBatch->AddPixelParameter(p);
    }

    // Places the fades and other screen quads. It is compiled without options, and
    // renderShaderFrame binds it just before the quad batch draws.
    quadSource = readShader("quad.sh");
    compile(screenQuadProgram, quadSource, ShaderProfile::VS_1_1, "main", nullptr);
}

// Builds the smaller set this path needs: a main queue, an additive queue for the materials' fog
// effects, and the shared batches. No shader file is read.
void SceneRenderer::setupFixedFunctionPath() {
    if (!camera)
        camera.reset(device->CreateCamera());
    mainQueue = std::make_unique<RenderQueue>();
    additiveQueue = std::make_unique<RenderQueue>();
    createBatchesAndStreamMap();
    // No quad vertex program takes the screen quads here: the 2D camera places them.
    screenQuadBatch->turnToCameraPlane = true;
}

Scene* SceneRenderer::getScene(const std::string& name) {
    return sceneCache.get(name, assetFolder, device, this);
}

TextureObject* SceneRenderer::getTexture(const std::string& name) {
    return textureCache.get(name, assetFolder, settings.textureMipSetting);
}

void SceneRenderer::cullNodesAndLights() {
    visibility.cullNodesAndLights(*camera);
}

void SceneRenderer::assignLights() {
    visibility.assignLights(settings.useShaders != 0, settings.maxLightsPerObject);
}

// Runs one frame from culling to sound. The main queue is part of the check because both setups
// create it, so a null one means that initialise has not completed.
void SceneRenderer::renderFrame(float dt) {
    if (!device || !camera || !mainQueue)
        throw Exception(kModule, "Renderer not initialised",
                        "renderFrame needs initialise with a device first");
    // The running total drives the animated textures, so dt has to be in the same unit as their
    // frame times.
    time += dt;
    // Culling and light assignment come before any drawing, because the draw code goes by the
    // nodes' and lights' visible flags and the lights assigned to each node.
    cullNodesAndLights();
    assignLights();
    animateDiffuseTextures();
    if (settings.useShaders)
        renderShaderFrame();
    else
        renderFixedFunctionFrame();
    // Cleared only after drawing, since the passes read these lists. Light records in particular
    // are appended to each node during a fixed-function frame and would pile up from frame to
    // frame.
    clearFrameLists();
    // Sound is optional. The listener takes the position and axes of the camera that the frame was
    // just drawn with.
    if (soundSystem) {
        const float position[3] = {camera->GetPosition().x, camera->GetPosition().y,
                                   camera->GetPosition().z};
        const float forward[3] = {camera->GetForward().x, camera->GetForward().y,
                                  camera->GetForward().z};
        const float up[3] = {camera->GetUp().x, camera->GetUp().y, camera->GetUp().z};
        soundSystem->setListener(position, forward, up);
        soundSystem->update();
    }
}

// Has to run before the passes, which draw with whatever texture the effect's parameter holds. A
// material shared by several visible nodes is simply set again to the same frame, as the time does
// not change within the loop.
void SceneRenderer::animateDiffuseTextures() {
    for (SceneNode* node : visibility.getNodes()) {
        if (!node->visible || !node->material->lightingEffect)
            continue;
        const SceneMaterial& material = *node->material;
        // A single frame never changes; only animations need the per-frame update.
        if (!material.diffuseTexture || material.diffuseTexture->GetFrameCount() < 2)
            continue;
        Texture2D* frame = material.diffuseTexture->GetFrame(time);
        if (GpuProgramParameter* map = parametersOf(material.lightingEffect).diffuseMap)
            map->SetTexture(frame);
        // The same texture in the material's lighting effects for several lights.
        if (auto more = multiLightEffects.find(material.lightingEffect);
            more != multiLightEffects.end())
            for (const std::unique_ptr<Effect>& effect : more->second)
                if (GpuProgramParameter* map =
                        effect ? parametersOf(effect.get()).diffuseMap : nullptr)
                    map->SetTexture(frame);
    }
}

// Swapping with an empty temporary gives back each node's storage as well; clear() would keep the
// capacity allocated.
void SceneRenderer::clearFrameLists() {
    lightRects.clear();
    for (SceneNode* node : visibility.getNodes())
        std::vector<Light>().swap(node->lightRecords);
    visibility.clearAssignments();
}

void SceneRenderer::clearVisibleParameters() {
    for (SceneNode* node : visibility.getNodes()) {
        if (node->visible) {
            node->ClearVertexParameters();
            node->ClearPixelParameters();
        }
    }
}

// Turning timing on twice keeps the running timer and its totals. Turning it off discards them, so
// the next start counts from zero. Without a device the request has no effect and has to be
// repeated after initialise.
void SceneRenderer::setPassTiming(bool on) {
    if (!on)
        passTimer.reset();
    else if (!passTimer && device)
        passTimer = std::make_unique<PassTimer>(*device);
}

// Null while timing is off or when the device has no timers. The result points into the timer, so
// it is no longer valid after setPassTiming(false).
const PassTimes* SceneRenderer::getPassTimes() const {
    return passTimer && passTimer->available() ? &passTimer->times() : nullptr;
}

// Lays down depth first, then adds the lights and the emissive light, blends the fog over the sum,
// adds the volumetric light, additive fog and sprites, and ends with the glow and the screen
// quads. Much of the state is set on the main queue between passes, so a pass that is moved may
// inherit the wrong blending or depth comparison.
void SceneRenderer::renderShaderFrame() {
    // Passes are timed only when asked for; the timer is null otherwise.
    PassTimer* timer = passTimer.get();
    auto timePass = [timer](FramePass pass) {
        if (timer)
            timer->begin(pass);
    };
    if (timer)
        timer->beginFrame();
    device->BeginScene();
    camera->ApplyView();
    camera->ApplyProjection();
    // In-scattering is weighted by the fog density and the intensity: with either at zero the
    // volumetric light would add nothing, so none is drawn.
    const bool volumeLight =
        settings.volumeLightEnabled && fogDensity != 0.0f && volumeLightIntensity != 0.0f;
    const bool volumeScreen = volumeLight && paths.volumeScreen && volumeLightTarget;
    // The in-scattering worked out at reduced size reaches the frame with the glow where the
    // glow's composite can take it.
    const bool volumeThroughGlow =
        volumeScreen && settings.glowEnabled && paths.glowVolumeComposite;
    // Done before the frame's own clear, because it switches render targets, clears depth and then
    // returns to the back buffer.
    if (volumeScreen) {
        timePass(FramePass::VolumeLight);
        drawVolumeLightTarget();
    }

    timePass(FramePass::ZFill);
    // The fog colour is what stays visible where no surface covers the screen.
    device->Clear(true, true, false, fogColor[0], fogColor[1], fogColor[2], fogColor[3]);
    zFillPass(true);

    RenderStateBlock* mainStates = mainQueue->GetRenderStates();
    // The lights draw surfaces whose depth is already there, so equal depths must pass and depth
    // need not be written again. ONE, ONE makes each light add to the ones before it.
    mainStates->SetRenderState(RenderState::DepthCompare, CompareFunc::LessEqual);
    mainStates->SetRenderState(RenderState::SourceBlend, BlendFactor::One);
    mainStates->SetRenderState(RenderState::DestinationBlend, BlendFactor::One);
    mainStates->SetRenderState(RenderState::DepthWrite, 0u);
    mainStates->SetRenderState(RenderState::AlphaBlend, 1u);
    timePass(FramePass::Light);
    perPixelLightPasses();
    // Lifts any scissor rectangle left by the light passes, which would otherwise cut off the
    // passes that follow.
    device->SetScissor(nullptr);

    // The emissive light the depth pre-pass did not lay down for the lights to add to.
    timePass(FramePass::Emissive);
    emissivePass(true);

    // The 8-bit frame has clipped the sum of the lights and the emissive light at 1; the fog is
    // blended over that (with no fog it would leave the frame as it is).
    timePass(FramePass::Fog);
    if (fogDensity != 0.0f) {
        addOntoLaidDownSurfaces();
        mainStates->SetRenderState(RenderState::AlphaTest, 0u);
        // Mixes by the fog's alpha. A frame value of 0.8 under fog of 0.5 with alpha 0.25 becomes
        // 0.5 * 0.25 + 0.8 * 0.75 = 0.725.
        mainStates->SetRenderState(RenderState::SourceBlend, BlendFactor::SourceAlpha);
        mainStates->SetRenderState(RenderState::DestinationBlend, BlendFactor::InverseSourceAlpha);
        litFogPass();
    }

    // The in-scattering drawn at the frame's start, added over the fogged frame (or by the
    // glow's composite, which saves a full-screen pass); without screen programs, every
    // visible surface is drawn again for each light.
    if (volumeScreen && !volumeThroughGlow) {
        timePass(FramePass::VolumeLight);
        addVolumeLight();
        // The additive fog and the sprites that follow are counted as fog again, not as volumetric
        // light.
        timePass(FramePass::Fog);
    } else if (volumeLight && !volumeScreen) {
        timePass(FramePass::VolumeLight);
        // Onto the surfaces laid down only: an alpha-tested surface's volumetric program
        // cuts no holes, and its light would be added again where the surface behind shows.
        addOntoLaidDownSurfaces();
        mainStates->SetRenderState(RenderState::AlphaTest, 0u);
        for (LightAnimator* light : visibility.getLights())
            if (light->visible)
                volumeLightPass(light);
        device->SetScissor(nullptr);
        timePass(FramePass::Fog);
    }

    // The fog above left its alpha blending on this block, so the additive factors and the depth
    // comparison are set once more.
    mainStates->SetRenderState(RenderState::AlphaTest, 0u);
    mainStates->SetRenderState(RenderState::DepthCompare, CompareFunc::LessEqual);
    mainStates->SetRenderState(RenderState::SourceBlend, BlendFactor::One);
    mainStates->SetRenderState(RenderState::DestinationBlend, BlendFactor::One);
    additiveFogPass();

    // The sprite program multiplies by the world matrix, so the one left by the last node has to
    // be replaced for the sprites to stay in world space.
    device->SetWorldMatrix(Matrix4::identity(), 0);
    RenderStateBlock* spriteStates = spriteBatch->EnableRenderStates();
    spriteStates->SetRenderState(RenderState::AlphaBlend, 1u);
    spriteStates->SetRenderState(RenderState::DepthCompare, CompareFunc::LessEqual);
    spriteBatch->Draw(*camera, streamMap.get(), 0);

    mainStates->SetRenderState(RenderState::DepthWrite, 1u);
    mainStates->SetRenderState(RenderState::AlphaBlend, 0u);
    mainStates->SetRenderState(RenderState::FillMode, FillMode::Solid);

    if (settings.glowEnabled) {
        timePass(FramePass::Glow);
        glowPass(volumeThroughGlow);
    }
    timePass(FramePass::Fade);

    // The quads use a vertex program but no pixel program, so the one last bound has to go. They
    // are drawn after the glow, so a fade covers the glow as well.
    device->ClearPixelProgram();
    screenQuadProgram->Bind();
    screenQuadBatch->Draw(streamMap.get());

    device->EndScene();
    timePass(FramePass::Present);
    device->Present();
    if (timer)
        timer->endFrame();
    depthQueue->Clear();
}

// Describes the paths chosen at setup, leaving out features that are switched off. With all of
// them on and supported it reads "lights 8 a draw, emissive in z-fill, glow composite, volumetric
// in screen space".
std::string SceneRenderer::shaderPathsText() const {
    if (!settings.useShaders)
        return "fixed function";
    std::string text = paths.lightsPerDraw ? "lights 8 a draw" : "lights 1 a draw";
    text += paths.emissiveInZFill ? ", emissive in z-fill" : ", emissive pass";
    if (settings.glowEnabled)
        text += paths.glowComposite ? ", glow composite" : ", glow full-size blur";
    if (settings.volumeLightEnabled)
        text += paths.volumeScreen ? ", volumetric in screen space" : ", volumetric per surface";
    return text;
}

// Fills both queues in one walk over the visible nodes, then draws the main one before the
// additive one, so that the additive surfaces are tested against finished depth and add to
// finished colour.
void SceneRenderer::renderFixedFunctionFrame() {
    device->Clear(true, true, false, fogColor[0], fogColor[1], fogColor[2], fogColor[3]);
    device->BeginScene();
    camera->ApplyView();
    camera->ApplyProjection();

    const uint32_t fogOn = fogDensity != 0.0f ? 1u : 0u;
    RenderStateBlock* mainStates = mainQueue->EnableRenderStates();
    mainStates->SetRenderState(RenderState::Fog, fogOn);
    mainStates->SetRenderState(RenderState::FogColor,
                               ColorToPacked(fogColor[0], fogColor[1], fogColor[2], fogColor[3]));
    mainStates->SetRenderStateFloat(static_cast<int>(RenderState::FogDensity), fogDensity);
    // Fog falls off as exp(-(density * distance)^2): with a density of 0.01, a surface 100 units
    // away keeps about 37 percent of its own colour.
    mainStates->SetRenderState(RenderState::VertexFogMode, FogMode::ExponentialSquared);
    mainStates->SetRenderState(RenderState::CullMode, CullMode::Clockwise);
    mainStates->SetRenderState(RenderState::DepthTest, 1u);
    mainStates->SetRenderState(RenderState::DepthCompare, CompareFunc::LessEqual);
    mainStates->SetRenderState(RenderState::AlphaBlend, 0u);
    mainStates->SetRenderState(RenderState::DepthWrite, 1u);
    mainStates->SetRenderState(RenderState::AlphaReference, 128u);
    mainStates->SetRenderState(RenderState::AlphaCompare, CompareFunc::Greater);

    RenderStateBlock* additiveStates = additiveQueue->EnableRenderStates();
    additiveStates->SetRenderState(RenderState::Fog, fogOn);
    // Black fog makes an additive surface fade to nothing with distance. The real fog colour would
    // be added a second time, over surfaces that already carry it.
    additiveStates->SetRenderState(RenderState::FogColor, ColorToPacked(0.0f, 0.0f, 0.0f, 0.0f));
    additiveStates->SetRenderStateFloat(static_cast<int>(RenderState::FogDensity), fogDensity);
    additiveStates->SetRenderState(RenderState::VertexFogMode, FogMode::ExponentialSquared);
    additiveStates->SetRenderState(RenderState::AlphaBlend, 1u);
    additiveStates->SetRenderState(RenderState::DestinationBlend, BlendFactor::One);
    additiveStates->SetRenderState(RenderState::SourceBlend, BlendFactor::One);
    additiveStates->SetRenderState(RenderState::DepthWrite, 0u);

    RenderStateBlock* spriteStates = spriteBatch->EnableRenderStates();
    spriteStates->SetRenderState(RenderState::DepthWrite, 0u);
    spriteStates->SetRenderState(RenderState::Fog, 0u);
    spriteStates->SetRenderState(RenderState::AlphaBlend, 1u);
    spriteStates->SetRenderState(RenderState::Lighting, 0u);

    for (SceneNode* node : visibility.getNodes()) {
        if (!node->visible)
            continue;
        for (const LightAnimator* light : node->lights) {
            Light record;
            record.type = 0;
            std::copy(light->colour, light->colour + 4, record.diffuse);
            record.position[0] = light->position.x;
            record.position[1] = light->position.y;
            record.position[2] = light->position.z;
            const float r = light->radius;
            record.range = r;
            record.constantAttenuation = 1.0f;
            record.linearAttenuation = 0.0f;
            // This comes to 3.98 / r^2, so the brightness 1 / (1 + q * d^2) is about one half at
            // half the radius and one fifth at the radius, where the range ends the light. A
            // radius of 10 gives 0.0398.
            record.quadraticAttenuation = 0.995f / (r * r / 256.0f) / 64.0f;
            node->lightRecords.push_back(record);
        }
        setCullBySign(*node);
        if (node->material->lightingEffect)
            mainQueue->Add(*node, node->material->lightingEffect);
        if (node->material->fogEffect)
            additiveQueue->Add(*node, node->material->fogEffect);
    }
    mainQueue->Flush();
    additiveQueue->Flush();

    device->SetWorldMatrix(Matrix4::identity(), 0);
    spriteBatch->Draw(*camera, streamMap.get(), 0);
    screenQuadBatch->Draw(streamMap.get());

    device->EndScene();
    device->Present();
    mainQueue->Clear();
    additiveQueue->Clear();
}

void SceneRenderer::setupGlowComposites(const ShaderOptions& glowOptions) {
    // Adds the glow, scaled up from its target, to the frame darkened by the quad's alpha (the
    // glow mix), blended ONE, INVSRCALPHA.
    glowCompositeProgram.reset(device->CreateGpuProgram());
    glowCompositeProgram->CompileWithOptions(glowSource.c_str(), profile(ShaderProfile::PS_2_0),
                                             "ps_composite", glowOptions);
    // The composites scale their targets up, where the linear magnification filter applies;
    // with a linear minification filter too, and one level, a software driver does not work
    // out a level of detail for each pixel to choose between the two. (The in-scattering read
    // into the glow's smaller copy of the frame is minified, and filtered linearly too.)
    auto scaledUp = [](GpuProgramParameter* map) {
        if (map) {
            map->SetAddressModes(AddressMode::Clamp, AddressMode::Clamp, AddressMode::Clamp);
            map->SetFilter(FilterMode::Bilinear, 0);
        }
        return map;
    };
    glowCompositeMap = scaledUp(glowCompositeProgram->GetParameter("glowMap"));
    // Takes the glow and the in-scattering in a single draw. Its parameters are looked up
    // separately, because they belong to a different program from the plain composite's.
    if (paths.glowVolumeComposite) {
        glowVolumeCompositeProgram.reset(device->CreateGpuProgram());
        glowVolumeCompositeProgram->CompileWithOptions(
            glowSource.c_str(), profile(ShaderProfile::PS_2_0), "ps_compositeVolume", glowOptions);
        glowVolumeCompositeMap = scaledUp(glowVolumeCompositeProgram->GetParameter("glowMap"));
        glowVolumeCompositeVolumeMap =
            scaledUp(glowVolumeCompositeProgram->GetParameter("volumeMap"));
        glowVolumeCompositeOffset = glowVolumeCompositeProgram->GetParameter("volumeOffset");
    }
    glowCompositeStates.reset(device->CreateRenderStateBlock());
    glowCompositeStates->SetRenderState(RenderState::CullMode, CullMode::None);
    glowCompositeStates->SetRenderState(RenderState::DepthTest, 0u);
    glowCompositeStates->SetRenderState(RenderState::DepthWrite, 0u);
    // addVolumeLight draws with alpha 0, which an alpha test left on by a material would reject
    // completely.
    glowCompositeStates->SetRenderState(RenderState::AlphaTest, 0u);
    glowCompositeStates->SetRenderState(RenderState::AlphaBlend, 1u);
    glowCompositeStates->SetRenderState(RenderState::ColorWriteMask, 255u);
    glowCompositeStates->SetRenderState(RenderState::FillMode, FillMode::Solid);
    // The result is source + frame * (1 - alpha). With a glow of 0.2, an alpha of 0.25 and a frame
    // value of 0.6 that is 0.2 + 0.45 = 0.65.
    glowCompositeStates->SetRenderState(RenderState::SourceBlend, BlendFactor::One);
    glowCompositeStates->SetRenderState(RenderState::DestinationBlend,
                                        BlendFactor::InverseSourceAlpha);
}

void SceneRenderer::setupVolumeScreenPrograms() {
    // One program for each number of lights a draw can take, stored at index count - 1, so that a
    // draw can use the one that fits its lights exactly.
    for (int lights = 1; lights <= MaxVolumeLightsPerDraw; ++lights) {
        VolumeScreenProgram& screen = volumeScreenPrograms[lights - 1];
        // The count is put in front of the source as a define. For a single light the source is
        // compiled unchanged, so it has to work without LIGHT_COUNT.
        const std::string source =
            lights > 1 ? "#define LIGHT_COUNT " + std::to_string(lights) + "\n" + volumeLightSource
                       : volumeLightSource;
        screen.program.reset(device->CreateGpuProgram());
        screen.program->Compile(source.c_str(), profile(ShaderProfile::PS_2_0), "ps_screen");
        GpuProgram& program = *screen.program;
        EffectParameters& p = screen.parameters;
        // The first light uses the unnumbered names below; the others are numbered from 1 and
        // stored one place lower. With three lights, light1 and light2 go to extraLights[0] and
        // extraLights[1].
        for (int i = 1; i < lights; ++i) {
            const std::string n = std::to_string(i);
            p.extraLights[i - 1] = {program.GetParameter(("light" + n).c_str()),
                                    program.GetParameter(("lightColor" + n).c_str())};
        }
        p.lightPosition = program.GetParameter("lightPosition");
        p.lightColor = program.GetParameter("lightColor");
        p.radius = program.GetParameter("lightRadius");
        p.density = program.GetParameter("density");
        p.intensity = program.GetParameter("volumeLightIntensity");
        if ((screen.viewPosition = program.GetParameter("viewPosition")))
            screen.viewPosition->SetAutoBinding(AutoBinding::CameraPosition);
        if ((screen.projectionInverse = program.GetParameter("matProjectionInverse")))
            screen.projectionInverse->SetAutoBinding(AutoBinding::InverseProjection);
        if ((screen.viewInverse = program.GetParameter("matViewInverse")))
            screen.viewInverse->SetAutoBinding(AutoBinding::InverseView);
        screen.halfTexel = program.GetParameter("halfTexel");
        // Read texel for pixel: the distance target has the light target's size.
        if ((screen.distanceMap = program.GetParameter("distanceMap"))) {
            screen.distanceMap->SetAddressModes(AddressMode::Clamp, AddressMode::Clamp,
                                                AddressMode::Clamp);
            screen.distanceMap->SetFilter(FilterMode::Point, 0);
        }
    }
    volumeScreenStates.reset(device->CreateRenderStateBlock());
    volumeScreenStates->SetRenderState(RenderState::CullMode, CullMode::None);
    volumeScreenStates->SetRenderState(RenderState::DepthTest, 0u);
    volumeScreenStates->SetRenderState(RenderState::DepthWrite, 0u);
    volumeScreenStates->SetRenderState(RenderState::AlphaTest, 0u);
    volumeScreenStates->SetRenderState(RenderState::AlphaBlend, 1u);
    volumeScreenStates->SetRenderState(RenderState::ColorWriteMask, 255u);
    volumeScreenStates->SetRenderState(RenderState::FillMode, FillMode::Solid);
    // Additive, so that several draws into the target sum up their lights.
    volumeScreenStates->SetRenderState(RenderState::SourceBlend, BlendFactor::One);
    volumeScreenStates->SetRenderState(RenderState::DestinationBlend, BlendFactor::One);
}

// Leaves the in-scattering in volumeLightTarget for addVolumeLight or the glow's composite to use
// later in the frame. The screen's pass size, the back buffer and the camera's matrices are put
// back before it returns.
void SceneRenderer::drawVolumeLightTarget() {
    passWidth = volumeLightWidth;
    passHeight = volumeLightHeight;
    // The surfaces' distances at this size (the nearest kept, holes cut by the alpha test), then
    // the light along each pixel's ray to them.
    volumeDistanceTarget->SetAsRenderTarget();
    // Depth is cleared too, since the distance pass needs it to keep the nearest surface. Pixels
    // that no surface covers keep a distance of 0.
    device->Clear(true, true, false, 0.0f, 0.0f, 0.0f, 0.0f);
    volumeDistancePass();
    volumeLightTarget->SetAsRenderTarget();
    // Colour only, to black, because the lights are added onto what the target holds.
    device->Clear(true, false, false, 0.0f, 0.0f, 0.0f, 0.0f);
    volumeLightPasses();
    device->SetScissor(nullptr);
    passWidth = settings.screenWidth;
    passHeight = settings.screenHeight;
    device->RestoreBackBuffer();
    // The screen quads drew with a camera of their own.
    camera->ApplyView();
    camera->ApplyProjection();
}

// Covers the screen with the reduced-size target. The shifts are added to the texture coordinates,
// so zero shifts give the plain position.
void SceneRenderer::addVolumeLight(float shiftS, float shiftT) {
    // Scaled up with linear filtering. Texel i holds the in-scattering at screen position
    // i / size (pixel centres lie on whole positions), so screen position u reads it half a
    // texel further on.
    ScreenQuad quad;
    // For a target 256 wide the offset is 0.5 / 256 = 0.001953125, so the screen's left edge reads
    // the centre of texel 0.
    quad.CoverTarget(0.5f / static_cast<float>(volumeLightWidth) + shiftS,
                     0.5f / static_cast<float>(volumeLightHeight) + shiftT);
    // The composite program, blended ONE, INVSRCALPHA, with alpha 0: frame += in-scattering.
    quad.red = quad.green = quad.blue = 1.0f;
    quad.alpha = 0.0f;
    quadVertexProgram->Bind();
    glowCompositeProgram->Bind();
    if (glowCompositeMap) {
        glowCompositeMap->SetTexture(volumeLightTarget.get());
        glowCompositeMap->Apply();
    }
    glowCompositeStates->Apply();
    quad.Draw();
}

// Writes the cull mode in both cases, so a node whose placement stops being mirrored gets its
// usual culling back. A sign of -1 gives Clockwise, a sign of 1 CounterClockwise.
void SceneRenderer::setCullBySign(SceneNode& node) {
    // Mirrored placements turn the winding over; zero and NaN count as not mirrored.
    node.EnableRenderStates(true)->SetRenderState(
        RenderState::CullMode,
        node.transform.sign < 0.0f ? CullMode::Clockwise : CullMode::CounterClockwise);
}

} // namespace KAZ
