/*
 * Drives the conversion of an imported scene into SceneFileData and holds the helpers that its
 * steps share. The constructor settles the folders and the texture prefix; run then checks the
 * options, imports, builds the sampler and key times, picks the scale and converts nodes, lights
 * and cameras in that order. The steps communicate through members, with results gathering in data
 * and counts in summary. Because run moves data out at the end, it is meant to be called once per
 * object.
 */
#include "tools/SceneConversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <assimp/scene.h>

#include "core/Exception.h"
#include "tools/ConvertImport.h"

namespace KAZ {

namespace {

namespace fs = std::filesystem;

constexpr const char* kModule = "KAZ Tools (SceneConverter)";
// The loader gives key i the time of i float additions of 0.1.
constexpr float kKeyStep = 0.1f;
// More keys than this (an hour at ten a second) means a broken duration.
constexpr size_t kMaxKeys = 36000;
// Sizes outside which the player's start values do not suit a scene.
constexpr float kLargeScene = 2000.0f;
constexpr float kSmallScene = 2.0f;

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // The character goes through unsigned char because tolower is undefined for negative values,
    // which plain char can hold for non-ASCII letters.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

} // namespace

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}

// to_chars writes the shortest text that reads back as the same float, whatever the locale, so
// 0.1f gives "0.1". It adds no terminating zero, hence the end pointer.
std::string formatFloat(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

Matrix4 toMatrix4(const aiMatrix4x4& a) {
    // assimp's matrices act on column vectors: ours is the transpose.
    Matrix4 m;
    // The translation thus moves from assimp's last column to our last row.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.at(r, c) = a[c][r];
    return m;
}

void SceneConversion::Bounds::grow(const Vector3& p) {
    min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
    max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

Vector3 SceneConversion::Bounds::centre() const {
    return {(min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2};
}

float SceneConversion::Bounds::largestSide() const {
    return std::max({max.x - min.x, max.y - min.y, max.z - min.z});
}

float SceneConversion::Bounds::diagonal() const {
    const float x = max.x - min.x, y = max.y - min.y, z = max.z - min.z;
    return std::sqrt(x * x + y * y + z * z);
}

SceneConversion::SceneConversion(const std::string& input, const std::string& output,
                                 const ConvertOptions& options, ConvertSummary& summary)
    : input(input), output(output), options(options), summary(summary) {
    inputDir = fs::path(input).parent_path();
    outputDir = fs::path(output).parent_path();
    if (!outputDir.empty()) {
        std::error_code error;
        // The error code overload does not throw, and its result is not examined here.
        fs::create_directories(outputDir, error);
    }
    const fs::path assets = options.assetFolder.empty() ? outputDir : fs::path(options.assetFolder);
    std::error_code error;
    // Texture names are written relative to the asset folder: with output in game/assets/levels
    // and assets in game/assets, the prefix is "levels/". If no asset folder is given, both paths
    // are the same, the result is "." and the prefix stays empty.
    const fs::path relative =
        fs::relative(fs::absolute(outputDir.empty() ? "." : outputDir, error),
                     fs::absolute(assets.empty() ? "." : assets, error), error);
    if (!error && !relative.empty() && relative != ".") {
        texturePrefix = relative.generic_string() + "/";
        if (texturePrefix.rfind("..", 0) == 0)
            warn("the output folder lies outside the asset folder: texture names start with " +
                 inQuotes(texturePrefix));
    }
    format = lowerExtension(input);
}

SceneFileData SceneConversion::run() {
    // Written as a negation so that NaN, which fails every comparison, is rejected as well;
    // isfinite catches infinity.
    if (!(options.scale > 0) || !std::isfinite(options.scale))
        throw Exception(kModule, "Bad option",
                        "the scale must be a positive number, not " + formatFloat(options.scale) +
                            ".");
    if (!(options.orbitSeconds >= 0) || !std::isfinite(options.orbitSeconds))
        throw Exception(kModule, "Bad option",
                        "the orbit must last 0 seconds or more, not " +
                            formatFloat(options.orbitSeconds) + ".");
    // 0 is let through: it means no fitting, and chooseScale then uses the plain scale.
    if (options.fitSize < 0 || !std::isfinite(options.fitSize))
        throw Exception(kModule, "Bad option",
                        "the fitted size must be a positive number, not " +
                            formatFloat(options.fitSize) + ".");
    scene = importScene(importer, input);
    if (format == ".3ds")
        threeDsCameras = readThreeDsCameras(input);

    // Must exist before the conversion steps, since worldAt, sampleTimes and clampTime all read
    // through it.
    sampler = std::make_unique<NodeSampler>(scene, chooseAnimations(), summary.warnings);
    keyTimes.push_back(0.0f);
    const double duration = sampler->durationSeconds();
    // Keys are made by repeated float addition to match the times the loader will compute. The
    // loop stops at the first key that reaches the duration: 0.25 seconds gives 0, 0.1, 0.2 and
    // 0.3. The small tolerance prevents an extra key when rounding leaves the sum just short of
    // the end.
    while (keyTimes.back() < duration - 1e-4 && keyTimes.size() < kMaxKeys)
        keyTimes.push_back(keyTimes.back() + kKeyStep);

    // The scale has to be settled before anything is converted, because worldAt applies it.
    chooseScale();
    collectNodeRoles();
    visit(scene->mRootNode);
    fileHadLights = scene->mNumLights > 0;
    for (unsigned i = 0; i < scene->mNumLights; ++i)
        convertLight(scene->mLights[i]);
    for (unsigned i = 0; i < scene->mNumCameras; ++i)
        convertCamera(scene->mCameras[i]);
    // Follows the file's own cameras, because the test asks whether they produced any. The default
    // light below depends on the converted lights in the same way.
    if ((options.addCamera && data.cameras.empty()) || options.frameAlways)
        addFramingCamera();
    if (options.addLight && data.lights.empty())
        addDefaultLight();
    balanceLightColours();

    if (data.meshes.empty() && data.lights.empty() && data.cameras.empty() && data.markers.empty())
        throw Exception(kModule, "Nothing to convert",
                        inQuotes(input) + " holds no meshes, lights, cameras or nodes.");

    // The counts are taken while data is still filled; the return statement moves its contents
    // away.
    summary.meshes = data.meshes.size();
    summary.subMeshes = 0;
    for (const auto& mesh : data.meshes)
        summary.subMeshes += mesh.subMeshes.size();
    summary.materials = data.materials.size();
    summary.objects = data.objects.size();
    summary.lights = data.lights.size();
    summary.cameras = data.cameras.size();
    summary.markers = data.markers.size();
    summary.tracks = data.tracks.size();
    summary.textures = writtenTextures.size();
    for (const auto& camera : data.cameras)
        summary.cameraNames.push_back(camera.name);
    // A single key means that nothing moves. Otherwise this is the time of the last key, which may
    // lie up to one step past the animation's real end.
    summary.animationSeconds = keyTimes.size() > 1 ? double(keyTimes.back()) : 0.0;
    return std::move(data);
}

// Without a name, every animation in the file is used. With one, the match is exact, including
// case, and the first hit wins; the names passed on the way are collected for the error message.
std::vector<const aiAnimation*> SceneConversion::chooseAnimations() {
    std::vector<const aiAnimation*> chosen;
    if (options.animation.empty()) {
        for (unsigned i = 0; i < scene->mNumAnimations; ++i)
            chosen.push_back(scene->mAnimations[i]);
        if (chosen.size() > 1)
            warn(std::to_string(chosen.size()) +
                 " animations, played together from time 0 (choose one with --animation)");
        return chosen;
    }
    std::string names;
    for (unsigned i = 0; i < scene->mNumAnimations; ++i) {
        const std::string name = scene->mAnimations[i]->mName.C_Str();
        if (name == options.animation)
            return {scene->mAnimations[i]};
        names += (names.empty() ? "" : ", ") + inQuotes(name);
    }
    throw Exception(kModule, "No such animation",
                    inQuotes(input) + " has no animation " + inQuotes(options.animation) +
                        (names.empty() ? " (it has none)." : "; it has " + names + "."));
}

void SceneConversion::chooseScale() {
    scale = options.scale;
    Bounds raw = sceneBounds();
    if (options.fitSize > 0) {
        // Guards the division below: a file without geometry, or with all its points in one place,
        // has no side to fit.
        if (raw.empty() || !(raw.largestSide() > 0))
            warn("nothing to fit: the file has no geometry of any size; the scale stays " +
                 formatFloat(scale));
        else
            scale = options.fitSize / raw.largestSide();
    }
    if (!raw.empty()) {
        // The scale is positive, so the scaled corners remain a proper minimum and maximum.
        bounds.min = {raw.min.x * scale, raw.min.y * scale, raw.min.z * scale};
        bounds.max = {raw.max.x * scale, raw.max.y * scale, raw.max.z * scale};
        // The player's fog and volumetric light suit scenes a few hundred units across, and
        // its near plane lies 1 unit in front of the camera.
        const float size = bounds.largestSide();
        // Size warnings are left out when fitting was asked for, because the size was then chosen
        // deliberately.
        if (options.fitSize <= 0 && size > kLargeScene)
            warn("the scene is " + formatFloat(size) +
                 " units across: the player's fog and volumetric light wash it out (--fit 300 "
                 "makes it a few hundred)");
        else if (options.fitSize <= 0 && size > 0 && size < kSmallScene)
            warn("the scene is " + formatFloat(size) +
                 " units across: the player's camera cannot come closer than 1 unit (--fit "
                 "makes it larger)");
    }
}

void SceneConversion::collectNodeRoles() {
    for (unsigned i = 0; i < scene->mNumLights; ++i)
        roleNames.insert(scene->mLights[i]->mName.C_Str());
    for (unsigned i = 0; i < scene->mNumCameras; ++i)
        roleNames.insert(scene->mCameras[i]->mName.C_Str());
}

const std::vector<float>& SceneConversion::sampleTimes(const aiNode* node) const {
    // Static because the function returns a reference, which must stay valid after the call. A
    // node that stands still, or no node at all, gets this single key at time 0.
    static const std::vector<float> still = {0.0f};
    return node && sampler->moves(node) ? keyTimes : still;
}

// The last key can lie past the end of the animation; with a duration of 0.25, key 0.3 is sampled
// at 0.25 while keeping its own key time.
double SceneConversion::clampTime(float t) const {
    return std::min(static_cast<double>(t), sampler->durationSeconds());
}

// Returns an index, not a pointer, since later additions may move the vector's storage.
uint32_t SceneConversion::addTrack(SceneFileData::Track track) {
    data.tracks.push_back(std::move(track));
    return static_cast<uint32_t>(data.tracks.size() - 1);
}

Matrix4 SceneConversion::worldAt(const aiNode* node, double seconds) const {
    const Matrix4 world = node ? toMatrix4(sampler->world(node, seconds)) : Matrix4{};
    if (scale == 1.0f)
        return world;
    // With row vectors the right-hand factor acts last, so the scale applies to the finished world
    // placement, translation included: an offset of 10 at scale 0.2 becomes 2.
    return world * Matrix4::scaling(scale, scale, scale);
}

// Lights and cameras name their nodes. When several nodes share a name, the k-th light (or
// camera) of that name takes the k-th node of that name, in the order of the hierarchy.
const aiNode* SceneConversion::nodeNamed(const std::string& name, const std::string& what) {
    // The index is built on first use; the root always adds an entry, so the hierarchy is walked
    // once.
    if (nodesByName.empty())
        collectNodes(scene->mRootNode);
    const auto found = nodesByName.find(name);
    // The counter key includes the kind, so a light and a camera of the same name can both take
    // the first node. A new counter starts at 0.
    size_t& used = nodesTaken[what + "|" + name];
    if (found == nodesByName.end() || found->second.empty()) {
        warn(what + " " + inQuotes(name) + " is attached to no node: placed at the origin");
        return nullptr;
    }
    const std::vector<const aiNode*>& nodes = found->second;
    // When the nodes run out, the last one is reused: three lights sharing two nodes take nodes 0,
    // 1 and 1.
    return nodes[std::min(used++, nodes.size() - 1)];
}

void SceneConversion::collectNodes(const aiNode* node) {
    // A node is added before its children, which gives the hierarchy order that nodeNamed counts
    // in.
    nodesByName[node->mName.C_Str()].push_back(node);
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        collectNodes(node->mChildren[i]);
}

std::string SceneConversion::uniqueObjectName(const std::string& name, const std::string& what) {
    std::string unique = name;
    // The insertion both tests a name and reserves it, separately for each kind. A second "Lamp"
    // becomes "Lamp_2"; if that name is already taken, the loop goes on to "Lamp_3".
    for (int n = 2; !namesByKind[what].insert(unique).second; ++n)
        unique = name + "_" + std::to_string(n);
    if (unique != name)
        warn("another " + what + " is named " + inQuotes(name) + ": this one is written as " +
             inQuotes(unique));
    return unique;
}

} // namespace KAZ
