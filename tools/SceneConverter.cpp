#include "tools/SceneConverter.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <assimp/DefaultIOSystem.h>
#include <assimp/GltfMaterial.h>
#include <assimp/IOStream.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "platform/process/ChildProcess.h"
#include "core/Exception.h"
#include "tools/ImageTools.h"
#include "tools/SceneFileWriter.h"

namespace KAZ {

namespace {

namespace fs = std::filesystem;

constexpr const char* kModule = "KAZ Tools (SceneConverter)";
// The loader gives key i the time of i float additions of 0.1.
constexpr float kKeyStep = 0.1f;
// More keys than this (an hour at ten a second) means a broken duration.
constexpr size_t kMaxKeys = 36000;
// A light reaches as far as its attenuation leaves 1/256 of its intensity.
constexpr float kLightCutoff = 256.0f;
constexpr float kDefaultLightRadius = 100.0f;

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}

std::string formatFloat(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Local transforms of the nodes at a time, from the first animation of the scene.
class NodeSampler {
public:
    explicit NodeSampler(const aiAnimation* animation) {
        if (!animation)
            return;
        ticksPerSecond = animation->mTicksPerSecond > 0 ? animation->mTicksPerSecond : 25.0;
        // The last key counts too: some importers (glTF) leave the duration at 0.
        double lastTick = animation->mDuration;
        for (unsigned i = 0; i < animation->mNumChannels; ++i) {
            const aiNodeAnim* channel = animation->mChannels[i];
            channels[channel->mNodeName.C_Str()] = channel;
            if (channel->mNumPositionKeys)
                lastTick =
                    std::max(lastTick, channel->mPositionKeys[channel->mNumPositionKeys - 1].mTime);
            if (channel->mNumRotationKeys)
                lastTick =
                    std::max(lastTick, channel->mRotationKeys[channel->mNumRotationKeys - 1].mTime);
            if (channel->mNumScalingKeys)
                lastTick =
                    std::max(lastTick, channel->mScalingKeys[channel->mNumScalingKeys - 1].mTime);
        }
        duration = std::max(0.0, lastTick / ticksPerSecond);
    }

    double durationSeconds() const { return duration; }

    // True when the node or one of its ancestors is animated.
    bool moves(const aiNode* node) const {
        for (; node; node = node->mParent)
            if (channels.count(node->mName.C_Str()))
                return true;
        return false;
    }

    aiMatrix4x4 world(const aiNode* node, double seconds) const {
        aiMatrix4x4 matrix = local(node, seconds);
        for (const aiNode* parent = node->mParent; parent; parent = parent->mParent)
            matrix = local(parent, seconds) * matrix;
        return matrix;
    }

private:
    template <typename Key, typename Value, typename Blend>
    static Value sample(const Key* keys, unsigned count, double ticks, Value fallback,
                        Blend blend) {
        if (count == 0)
            return fallback;
        if (ticks <= keys[0].mTime)
            return keys[0].mValue;
        for (unsigned i = 1; i < count; ++i) {
            if (ticks < keys[i].mTime) {
                const double span = keys[i].mTime - keys[i - 1].mTime;
                const float f =
                    span > 0 ? static_cast<float>((ticks - keys[i - 1].mTime) / span) : 0.0f;
                return blend(keys[i - 1].mValue, keys[i].mValue, f);
            }
        }
        return keys[count - 1].mValue;
    }

    aiMatrix4x4 local(const aiNode* node, double seconds) const {
        const auto found = channels.find(node->mName.C_Str());
        if (found == channels.end())
            return node->mTransformation;
        const aiNodeAnim* channel = found->second;
        aiVector3D scaling, position;
        aiQuaternion rotation;
        node->mTransformation.Decompose(scaling, rotation, position);
        const double ticks = seconds * ticksPerSecond;
        auto lerp = [](const aiVector3D& a, const aiVector3D& b, float f) {
            return a + (b - a) * f;
        };
        auto slerp = [](const aiQuaternion& a, const aiQuaternion& b, float f) {
            aiQuaternion out;
            aiQuaternion::Interpolate(out, a, b, f);
            return out;
        };
        position = sample(channel->mPositionKeys, channel->mNumPositionKeys, ticks, position, lerp);
        rotation =
            sample(channel->mRotationKeys, channel->mNumRotationKeys, ticks, rotation, slerp);
        scaling = sample(channel->mScalingKeys, channel->mNumScalingKeys, ticks, scaling, lerp);
        return aiMatrix4x4(scaling, rotation.Normalize(), position);
    }

    std::map<std::string, const aiNodeAnim*> channels;
    double ticksPerSecond = 25.0;
    double duration = 0.0;
};

// Position, stored (inverted) rotation, identity stretch rotation, scale and sign of a
// placement matrix: 15 floats, a transform-track key.
void appendTransformKey(std::vector<float>& out, const aiMatrix4x4& matrix, bool keepScale) {
    aiMatrix4x4 m = matrix;
    float sign = 1.0f;
    if (m.Determinant() < 0) {
        // Mirrored: the sign takes the mirroring, the rest is a proper rotation.
        sign = -1.0f;
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c = 0; c < 3; ++c)
                m[r][c] = -m[r][c];
    }
    aiVector3D scaling, position;
    aiQuaternion rotation;
    m.Decompose(scaling, rotation, position);
    rotation.Normalize();
    if (!keepScale) {
        scaling = aiVector3D(1, 1, 1);
        sign = 1.0f;
    }
    // The engine interpolates between keys without choosing the shorter arc: keep each key's
    // quaternion on the side of the previous one's.
    if (out.size() >= 15) {
        const float* previous = out.data() + out.size() - 15 + 3;
        const float side = -previous[0] * rotation.x - previous[1] * rotation.y -
                           previous[2] * rotation.z + previous[3] * rotation.w;
        if (side < 0)
            rotation = aiQuaternion(-rotation.w, -rotation.x, -rotation.y, -rotation.z);
    }
    out.insert(out.end(),
               {position.x, position.y, position.z, -rotation.x, -rotation.y, -rotation.z,
                rotation.w, 0.0f, 0.0f, 0.0f, 1.0f, scaling.x, scaling.y, scaling.z, sign});
}

// assimp's file access, except that a file read again and again at its end fails the import:
// some of assimp's readers (PLY with a damaged header) would otherwise wait forever for data
// that never comes. assimp turns the exception into an import error.
class EndGuardStream final : public Assimp::IOStream {
public:
    explicit EndGuardStream(Assimp::IOStream* inner) : inner_(inner) {}

    size_t Read(void* buffer, size_t size, size_t count) override {
        const size_t read = inner_->Read(buffer, size, count);
        if (read == 0 && size > 0 && count > 0 && ++readsAtEnd_ > kMaxReadsAtEnd)
            throw std::runtime_error("the importer keeps reading past the end of the file");
        return read;
    }
    size_t Write(const void* buffer, size_t size, size_t count) override {
        return inner_->Write(buffer, size, count);
    }
    aiReturn Seek(size_t offset, aiOrigin origin) override { return inner_->Seek(offset, origin); }
    size_t Tell() const override { return inner_->Tell(); }
    size_t FileSize() const override { return inner_->FileSize(); }
    void Flush() override { inner_->Flush(); }

private:
    static constexpr size_t kMaxReadsAtEnd = 1024;
    std::unique_ptr<Assimp::IOStream> inner_;
    size_t readsAtEnd_ = 0;
};

class GuardedIOSystem final : public Assimp::DefaultIOSystem {
public:
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        Assimp::IOStream* inner = DefaultIOSystem::Open(file, mode);
        return inner ? new EndGuardStream(inner) : nullptr;
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }
};

// assimp's PLY reader loses its way in a header that never reaches its "end_header" line (a
// damaged keyword, zero bytes inside the text): it reads past its buffer or waits for more
// of the file forever. Such a file is refused before assimp sees it. The reader takes any file
// whose first three letters are "ply" in any case, whatever its name (assimp tries it when the
// reader of the extension declines), so that is what is checked.
void checkPlyHeader(const std::string& input) {
    std::ifstream in(input, std::ios::binary);
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    if (head.size() < 3 || lower(head[0]) != 'p' || lower(head[1]) != 'l' || lower(head[2]) != 'y')
        return;
    const size_t end = head.find("end_header");
    if (end == std::string::npos || head.find('\0') < end)
        throw Exception(kModule, "Cannot import",
                        inQuotes(input) + ": the PLY header is damaged (no \"end_header\" line "
                                          "after its text).");
}

class Converter {
public:
    Converter(const std::string& input, const std::string& output, const ConvertOptions& options,
              ConvertSummary& summary)
        : input(input), output(output), summary(summary) {
        inputDir = fs::path(input).parent_path();
        outputDir = fs::path(output).parent_path();
        if (!outputDir.empty()) {
            std::error_code error;
            fs::create_directories(outputDir, error);
        }
        const fs::path assets =
            options.assetFolder.empty() ? outputDir : fs::path(options.assetFolder);
        std::error_code error;
        const fs::path relative =
            fs::relative(fs::absolute(outputDir.empty() ? "." : outputDir, error),
                         fs::absolute(assets.empty() ? "." : assets, error), error);
        if (!error && !relative.empty() && relative != ".") {
            texturePrefix = relative.generic_string() + "/";
            if (texturePrefix.rfind("..", 0) == 0)
                warn("the output folder lies outside the asset folder: texture names start "
                     "with " +
                     inQuotes(texturePrefix));
        }
        isGltf = lowerExtension(input) == ".gltf" || lowerExtension(input) == ".glb";
    }

    SceneFileData run() {
        checkPlyHeader(input);
        importer.SetIOHandler(new GuardedIOSystem); // the importer owns it
        importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                                    aiPrimitiveType_POINT | aiPrimitiveType_LINE);
        // Smooth normals where the source has none, but keep edges sharper than this.
        importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, 80.0f);
        // The imported data is validated before any other step runs: the steps assume valid
        // data (a face naming a vertex past the end made one of them abort the process).
        scene = importer.ReadFile(input, aiProcess_ValidateDataStructure);
        if (scene && scene->mRootNode)
            scene = importer.ApplyPostProcessing(
                aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_CalcTangentSpace |
                aiProcess_JoinIdenticalVertices | aiProcess_SortByPType | aiProcess_GenUVCoords |
                aiProcess_TransformUVCoords | aiProcess_ValidateDataStructure |
                aiProcess_FindInvalidData);
        if (!scene || !scene->mRootNode)
            throw Exception(kModule, "Cannot import",
                            inQuotes(input) + ": " + importer.GetErrorString());

        const aiAnimation* animation = scene->mNumAnimations ? scene->mAnimations[0] : nullptr;
        if (scene->mNumAnimations > 1)
            warn(std::to_string(scene->mNumAnimations) + " animations: only the first, " +
                 inQuotes(animation->mName.C_Str()) + ", is converted");
        sampler = std::make_unique<NodeSampler>(animation);
        keyTimes.push_back(0.0f);
        const double duration = sampler->durationSeconds();
        while (keyTimes.back() < duration - 1e-4 && keyTimes.size() < kMaxKeys)
            keyTimes.push_back(keyTimes.back() + kKeyStep);

        collectNodeRoles();
        visit(scene->mRootNode);
        for (unsigned i = 0; i < scene->mNumLights; ++i)
            convertLight(scene->mLights[i]);
        for (unsigned i = 0; i < scene->mNumCameras; ++i)
            convertCamera(scene->mCameras[i]);

        if (data.meshes.empty() && data.lights.empty() && data.cameras.empty() &&
            data.markers.empty())
            throw Exception(kModule, "Nothing to convert",
                            inQuotes(input) + " holds no meshes, lights, cameras or nodes.");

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
        return std::move(data);
    }

private:
    void warn(const std::string& text) { summary.warnings.push_back(text); }

    void collectNodeRoles() {
        for (unsigned i = 0; i < scene->mNumLights; ++i)
            roleNames.insert(scene->mLights[i]->mName.C_Str());
        for (unsigned i = 0; i < scene->mNumCameras; ++i)
            roleNames.insert(scene->mCameras[i]->mName.C_Str());
    }

    const std::vector<float>& sampleTimes(const aiNode* node) const {
        static const std::vector<float> still = {0.0f};
        return sampler->moves(node) ? keyTimes : still;
    }

    double clampTime(float t) const {
        return std::min(static_cast<double>(t), sampler->durationSeconds());
    }

    uint32_t addTrack(SceneFileData::Track track) {
        data.tracks.push_back(std::move(track));
        return static_cast<uint32_t>(data.tracks.size() - 1);
    }

    void visit(const aiNode* node) {
        if (node->mNumMeshes > 0)
            convertObject(node);
        else if (!roleNames.count(node->mName.C_Str()) &&
                 (node != scene->mRootNode || !node->mTransformation.IsIdentity()))
            convertMarker(node);
        for (unsigned i = 0; i < node->mNumChildren; ++i)
            visit(node->mChildren[i]);
    }

    void convertObject(const aiNode* node) {
        std::vector<unsigned> meshList;
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            const aiMesh* mesh = scene->mMeshes[node->mMeshes[i]];
            if (mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)
                meshList.push_back(node->mMeshes[i]);
            if ((mesh->HasBones() || mesh->mNumAnimMeshes) &&
                warnedMeshes.insert(node->mMeshes[i]).second)
                warn("mesh " + inQuotes(mesh->mName.C_Str()) +
                     " is skinned or has morph targets: converted in its rest pose");
        }
        if (meshList.empty()) {
            warn("node " + inQuotes(node->mName.C_Str()) + " has no triangles: skipped");
            return;
        }
        auto found = meshesByList.find(meshList);
        if (found == meshesByList.end())
            found = meshesByList.emplace(meshList, convertMesh(meshList)).first;

        std::vector<float> keys;
        for (float t : sampleTimes(node))
            appendTransformKey(keys, sampler->world(node, clampTime(t)), true);
        SceneFileData::Object object;
        object.meshIndex = found->second.first;
        object.materialIndex = found->second.second;
        object.transformTrackIndex = addTrack(SceneFileData::Track::transforms(std::move(keys)));
        data.objects.push_back(object);
    }

    // The scene mesh of a node's meshes, one sub-mesh per material, and the material entry
    // its objects use (a multi-material when there are several).
    std::pair<uint32_t, uint32_t> convertMesh(const std::vector<unsigned>& meshList) {
        SceneFileData::Mesh out;
        std::vector<unsigned> materialOrder;
        for (unsigned index : meshList) {
            const aiMesh* mesh = scene->mMeshes[index];
            const auto slot =
                std::find(materialOrder.begin(), materialOrder.end(), mesh->mMaterialIndex);
            const size_t sub = static_cast<size_t>(slot - materialOrder.begin());
            if (slot == materialOrder.end()) {
                materialOrder.push_back(mesh->mMaterialIndex);
                out.subMeshes.emplace_back();
                out.subMeshes.back().materialId = static_cast<uint32_t>(sub);
            }
            appendTriangles(mesh, out.subMeshes[sub]);
        }
        uint32_t material;
        if (materialOrder.size() == 1) {
            material = materialEntry(materialOrder[0]);
        } else {
            std::vector<uint32_t> entries;
            for (unsigned m : materialOrder)
                entries.push_back(materialEntry(m));
            auto multi = multiMaterials.find(entries);
            if (multi == multiMaterials.end()) {
                SceneFileData::Material entry;
                entry.subEntries = entries;
                data.materials.push_back(entry);
                multi = multiMaterials
                            .emplace(entries, static_cast<uint32_t>(data.materials.size() - 1))
                            .first;
            }
            material = multi->second;
        }
        data.meshes.push_back(std::move(out));
        return {static_cast<uint32_t>(data.meshes.size() - 1), material};
    }

    static void appendTriangles(const aiMesh* mesh, SceneFileData::SubMesh& sub) {
        const uint32_t base = static_cast<uint32_t>(sub.vertices.size());
        const aiVector3D* uvs = mesh->mTextureCoords[0];
        for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
            SceneFileData::Vertex v;
            const aiVector3D& p = mesh->mVertices[i];
            v.position[0] = p.x;
            v.position[1] = p.y;
            v.position[2] = p.z;
            aiVector3D n = mesh->mNormals ? mesh->mNormals[i] : aiVector3D(0, 0, 1);
            if (!(n.SquareLength() > 0))
                n = aiVector3D(0, 0, 1);
            n.Normalize();
            v.normal[0] = n.x;
            v.normal[1] = n.y;
            v.normal[2] = n.z;
            if (uvs) {
                // The source's v runs up the picture from its bottom row; the loader negates
                // what is stored, so v - 1 arrives as 1 - v: measured down from the top row.
                v.uv[0] = uvs[i].x;
                v.uv[1] = uvs[i].y - 1.0f;
            }
            aiVector3D t = mesh->mTangents ? mesh->mTangents[i] : aiVector3D();
            t -= n * (n * t);
            if (!(t.SquareLength() > 1e-12f)) {
                // No texture space here: any direction across the normal will do.
                t = std::fabs(n.x) < 0.9f ? aiVector3D(1, 0, 0) : aiVector3D(0, 1, 0);
                t -= n * (n * t);
            }
            t.Normalize();
            float w = 1.0f;
            if (mesh->mBitangents) {
                const aiVector3D side = n ^ t;
                w = side * mesh->mBitangents[i] < 0 ? -1.0f : 1.0f;
            }
            v.tangent[0] = t.x;
            v.tangent[1] = t.y;
            v.tangent[2] = t.z;
            v.tangent[3] = w;
            sub.vertices.push_back(v);
        }
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3)
                continue;
            // Counter-clockwise in the source, clockwise here.
            sub.indices.insert(sub.indices.end(), {base + face.mIndices[0], base + face.mIndices[2],
                                                   base + face.mIndices[1]});
        }
    }

    uint32_t materialEntry(unsigned index) {
        const auto found = materials.find(index);
        if (found != materials.end())
            return found->second;
        data.materials.push_back(convertMaterial(scene->mMaterials[index]));
        const uint32_t entry = static_cast<uint32_t>(data.materials.size() - 1);
        materials[index] = entry;
        return entry;
    }

    SceneFileData::Material convertMaterial(const aiMaterial* source) {
        SceneFileData::Material out;
        aiString name;
        if (source->Get(AI_MATKEY_NAME, name) == AI_SUCCESS)
            out.name = name.C_Str();
        auto& properties = out.properties;

        aiColor4D diffuse(1, 1, 1, 1);
        source->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
        auto byte = [](float c) {
            const float scaled = std::round(c * 255.0f);
            return std::to_string(static_cast<int>(std::clamp(scaled, 0.0f, 255.0f)));
        };
        properties.push_back(
            {"diffusecolor", byte(diffuse.r) + " " + byte(diffuse.g) + " " + byte(diffuse.b)});
        float shininess = 0;
        if (source->Get(AI_MATKEY_SHININESS, shininess) == AI_SUCCESS)
            properties.push_back({"shininess", formatFloat(shininess)});

        const std::string material = inQuotes(out.name);
        std::string diffuseMap = exportTexture(source, aiTextureType_DIFFUSE, true, material);
        // The renderer multiplies the diffuse colour by the diffuse map, and a material without
        // one samples black: a colour-only material gets a small white picture instead.
        if (diffuseMap.empty())
            diffuseMap = plainWhiteTexture();
        const std::string normalMap = exportTexture(source, aiTextureType_NORMALS, false, material);
        const std::string specularMap =
            exportTexture(source, aiTextureType_SPECULAR, false, material);
        const std::string emissiveMap =
            exportTexture(source, aiTextureType_EMISSIVE, true, material);
        for (const auto& [key, value] : {std::pair{"diffusemap", diffuseMap},
                                         {"normalmap", normalMap},
                                         {"specularmap", specularMap},
                                         {"emissivemap", emissiveMap}})
            if (!value.empty())
                properties.push_back({key, value});

        aiColor4D emissive(0, 0, 0, 0);
        source->Get(AI_MATKEY_COLOR_EMISSIVE, emissive);
        const bool glows =
            !emissiveMap.empty() || emissive.r > 0 || emissive.g > 0 || emissive.b > 0;
        aiString alphaMode;
        const bool masked = source->Get(AI_MATKEY_GLTF_ALPHAMODE, alphaMode) == AI_SUCCESS &&
                            std::string(alphaMode.C_Str()) == "MASK";
        int twoSided = 0, wireframe = 0, blend = aiBlendMode_Default;
        source->Get(AI_MATKEY_TWOSIDED, twoSided);
        source->Get(AI_MATKEY_ENABLE_WIREFRAME, wireframe);
        source->Get(AI_MATKEY_BLEND_FUNC, blend);
        for (const auto& [key, on] : {std::pair{"emissive", glows},
                                      {"alphatested", masked},
                                      {"doublesided", twoSided != 0},
                                      {"wireframe", wireframe != 0},
                                      {"additive", blend == aiBlendMode_Additive}})
            if (on)
                properties.push_back({key, "true"});
        return out;
    }

    // Writes the material's texture of `type` beside the output and returns its name
    // relative to the asset folder; "" (with a warning) when there is none or it cannot be
    // read.
    std::string exportTexture(const aiMaterial* material, aiTextureType type, bool colour,
                              const std::string& materialName) {
        aiString path;
        if (material->GetTexture(type, 0, &path) != AI_SUCCESS || path.length == 0)
            return "";
        const std::string source = path.C_Str();
        const std::string key = source + (colour ? "|colour" : "|data");
        const auto known = textures.find(key);
        if (known != textures.end())
            return known->second;

        std::string stem;
        RgbaImage image;
        try {
            if (const aiTexture* embedded = scene->GetEmbeddedTexture(source.c_str())) {
                image = decodeEmbedded(embedded, source);
                stem = embedded->mFilename.length
                           ? fs::path(embedded->mFilename.C_Str()).stem().string()
                           : fs::path(output).stem().string() + "_texture" +
                                 std::to_string(textures.size());
            } else {
                const fs::path file = findTextureFile(source);
                if (file.empty()) {
                    warn("material " + materialName + ": texture " + inQuotes(source) +
                         " not found; the material keeps its colour");
                    textures[key] = "";
                    return "";
                }
                image = readImageFile(file.string());
                stem = file.stem().string();
            }
        } catch (const Exception& e) {
            warn("material " + materialName + ": texture " + inQuotes(source) +
                 " cannot be read (" + e.description + "); the material keeps its colour");
            textures[key] = "";
            return "";
        }

        const RgbaImage sized = resampleToPowerOfTwo(image, colour);
        const bool resampled = sized.width != image.width || sized.height != image.height;
        // Colour and data maps are filtered differently when resampled; otherwise one file
        // serves both.
        if (!resampled) {
            const auto same = unresampled.find(source);
            if (same != unresampled.end())
                return textures[key] = same->second;
        }
        if (resampled)
            warn("texture " + inQuotes(source) + " resampled from " + std::to_string(image.width) +
                 " x " + std::to_string(image.height) + " to " + std::to_string(sized.width) +
                 " x " + std::to_string(sized.height));
        const std::string fileName = uniqueName(stem);
        writeFileBytes((outputDir / fileName).string(), encodeTga32(sized));
        writtenTextures.insert(fileName);
        textures[key] = texturePrefix + fileName;
        if (!resampled)
            unresampled[source] = textures[key];
        return textures[key];
    }

    std::string plainWhiteTexture() {
        if (whiteTexture.empty()) {
            RgbaImage white;
            white.width = 4;
            white.height = 4;
            white.rgba.assign(4 * 4 * 4, 255);
            const std::string fileName = uniqueName("white");
            writeFileBytes((outputDir / fileName).string(), encodeTga32(white));
            writtenTextures.insert(fileName);
            whiteTexture = texturePrefix + fileName;
        }
        return whiteTexture;
    }

    static RgbaImage decodeEmbedded(const aiTexture* texture, const std::string& source) {
        if (texture->mHeight == 0) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(texture->pcData);
            return decodeImage(std::vector<uint8_t>(bytes, bytes + texture->mWidth),
                               "embedded " + source);
        }
        RgbaImage image;
        image.width = texture->mWidth;
        image.height = texture->mHeight;
        image.rgba.reserve(static_cast<size_t>(image.width) * image.height * 4);
        for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
            const aiTexel& t = texture->pcData[i];
            image.rgba.insert(image.rgba.end(), {t.r, t.g, t.b, t.a});
        }
        return image;
    }

    fs::path findTextureFile(std::string source) const {
        std::replace(source.begin(), source.end(), '\\', '/');
        std::vector<fs::path> candidates = {fs::path(source), inputDir / source,
                                            inputDir / fs::path(source).filename()};
        // URIs may carry percent-escapes ("my%20wall.png").
        std::string decoded;
        for (size_t i = 0; i < source.size(); ++i) {
            if (source[i] == '%' && i + 2 < source.size() &&
                std::isxdigit(static_cast<unsigned char>(source[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(source[i + 2]))) {
                decoded += static_cast<char>(std::stoi(source.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += source[i];
            }
        }
        if (decoded != source)
            candidates.push_back(inputDir / decoded);
        for (const fs::path& candidate : candidates) {
            std::error_code error;
            if (fs::is_regular_file(candidate, error))
                return candidate;
        }
        return {};
    }

    std::string uniqueName(const std::string& stem) {
        std::string clean;
        for (char c : stem)
            clean += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
        if (clean.empty())
            clean = "texture";
        std::string name = clean + ".tga";
        for (int n = 2; usedNames.count(name); ++n)
            name = clean + "_" + std::to_string(n) + ".tga";
        usedNames.insert(name);
        return name;
    }

    void convertMarker(const aiNode* node) {
        SceneFileData::Marker marker;
        marker.name = node->mName.C_Str();
        std::vector<float> key;
        appendTransformKey(key, sampler->world(node, 0.0), true);
        std::copy(key.begin(), key.begin() + 3, marker.position);
        std::copy(key.begin() + 3, key.begin() + 7, marker.rotation);
        if (const aiMetadata* meta = node->mMetaData) {
            for (unsigned i = 0; i < meta->mNumProperties; ++i) {
                const std::string name = meta->mKeys[i].C_Str();
                const aiMetadataEntry& entry = meta->mValues[i];
                std::string value;
                switch (entry.mType) {
                case AI_BOOL:
                    value = *static_cast<bool*>(entry.mData) ? "true" : "false";
                    break;
                case AI_INT32:
                    value = std::to_string(*static_cast<int32_t*>(entry.mData));
                    break;
                case AI_UINT64:
                    value = std::to_string(*static_cast<uint64_t*>(entry.mData));
                    break;
                case AI_FLOAT:
                    value = formatFloat(*static_cast<float*>(entry.mData));
                    break;
                case AI_DOUBLE:
                    value = formatFloat(static_cast<float>(*static_cast<double*>(entry.mData)));
                    break;
                case AI_AISTRING:
                    value = static_cast<aiString*>(entry.mData)->C_Str();
                    break;
                default:
                    continue;
                }
                marker.properties.push_back({name, value});
            }
        }
        data.markers.push_back(std::move(marker));
    }

    const aiNode* nodeNamed(const aiString& name, const std::string& what) {
        const aiNode* node = scene->mRootNode->FindNode(name);
        if (!node)
            warn(what + " " + inQuotes(name.C_Str()) +
                 " is attached to no node: placed at the origin");
        return node;
    }

    void convertLight(const aiLight* light) {
        const std::string name = light->mName.C_Str();
        if (light->mType != aiLightSource_POINT) {
            static const std::map<aiLightSourceType, std::string> kinds = {
                {aiLightSource_DIRECTIONAL, "directional"},
                {aiLightSource_SPOT, "spot"},
                {aiLightSource_AMBIENT, "ambient"},
                {aiLightSource_AREA, "area"}};
            const auto kind = kinds.find(light->mType);
            warn("light " + inQuotes(name) + " is a" +
                 (kind == kinds.end() ? "n unknown kind of" : " " + kind->second) +
                 " light: only point lights are converted, skipped");
            return;
        }
        const aiNode* node = nodeNamed(light->mName, "light");

        std::vector<float> positions;
        for (float t : node ? sampleTimes(node) : std::vector<float>{0.0f}) {
            const aiMatrix4x4 world = node ? sampler->world(node, clampTime(t)) : aiMatrix4x4();
            const aiVector3D p = world * light->mPosition;
            positions.insert(positions.end(), {p.x, p.y, p.z});
        }

        const aiColor3D& c = light->mColorDiffuse;
        const float intensity = std::max({c.r, c.g, c.b});
        // The engine's colour has no intensity of its own: keep the hue, at most 1.
        const float scale = intensity > 1.0f ? 1.0f / intensity : 1.0f;

        float radius = 0;
        float range = 0;
        double rangeDouble = 0;
        if (node && node->mMetaData && node->mMetaData->Get("PBR_LightRange", range) && range > 0)
            radius = range;
        else if (node && node->mMetaData && node->mMetaData->Get("PBR_LightRange", rangeDouble) &&
                 rangeDouble > 0)
            radius = static_cast<float>(rangeDouble);
        else
            radius = radiusFromAttenuation(light, intensity);
        if (!(radius > 0) || !std::isfinite(radius)) {
            warn("light " + inQuotes(name) + " has no fall-off: radius set to " +
                 formatFloat(kDefaultLightRadius));
            radius = kDefaultLightRadius;
        }

        SceneFileData::Light out;
        out.positionTrackIndex = addTrack(SceneFileData::Track::vec3s(std::move(positions)));
        out.colourTrackIndex =
            addTrack(SceneFileData::Track::vec3s({c.r * scale, c.g * scale, c.b * scale}));
        out.radiusTrackIndex = addTrack(SceneFileData::Track::floats({radius}));
        data.lights.push_back(out);
    }

    // Where intensity / (constant + linear d + quadratic d^2) falls to 1/256 of the intensity.
    static float radiusFromAttenuation(const aiLight* light, float intensity) {
        const double c = light->mAttenuationConstant - kLightCutoff * std::max(intensity, 1e-6f);
        const double l = light->mAttenuationLinear;
        const double q = light->mAttenuationQuadratic;
        if (q > 0) {
            const double disc = l * l - 4 * q * c;
            return disc >= 0 ? static_cast<float>((-l + std::sqrt(disc)) / (2 * q)) : 0.0f;
        }
        return l > 0 ? static_cast<float>(-c / l) : 0.0f;
    }

    void convertCamera(const aiCamera* camera) {
        const aiNode* node = nodeNamed(camera->mName, "camera");
        // The camera's own frame inside its node. glTF cameras sit at their node and look
        // along its -Z (assimp copies the node's translation into the camera as well).
        aiVector3D look = camera->mLookAt, up = camera->mUp, position = camera->mPosition;
        if (isGltf) {
            look = aiVector3D(0, 0, -1);
            up = aiVector3D(0, 1, 0);
            position = aiVector3D(0, 0, 0);
        }
        if (!(look.SquareLength() > 0))
            look = aiVector3D(0, 0, -1);
        look.Normalize();
        aiVector3D right = look ^ up;
        if (!(right.SquareLength() > 1e-12f))
            right = look ^ (std::fabs(look.y) < 0.9f ? aiVector3D(0, 1, 0) : aiVector3D(1, 0, 0));
        right.Normalize();
        up = right ^ look;
        aiMatrix4x4 frame;
        frame.a1 = right.x, frame.b1 = right.y, frame.c1 = right.z;
        frame.a2 = up.x, frame.b2 = up.y, frame.c2 = up.z;
        frame.a3 = -look.x, frame.b3 = -look.y, frame.c3 = -look.z;
        frame.a4 = position.x, frame.b4 = position.y, frame.c4 = position.z;

        std::vector<float> keys;
        for (float t : node ? sampleTimes(node) : std::vector<float>{0.0f}) {
            const aiMatrix4x4 world = node ? sampler->world(node, clampTime(t)) : aiMatrix4x4();
            appendTransformKey(keys, world * frame, false);
        }

        // The renderer takes a vertical field of view. glTF's importer reports the vertical
        // angle times the aspect; the others report the horizontal angle.
        const float aspect = camera->mAspect > 0 ? camera->mAspect : 1.333f;
        float fov = camera->mHorizontalFOV;
        if (isGltf)
            fov = camera->mAspect > 0 ? fov / camera->mAspect : fov;
        else
            fov = 2.0f * std::atan(std::tan(fov / 2.0f) / aspect);
        if (!(fov > 0) || !(fov < 3.14f)) {
            warn("camera " + inQuotes(camera->mName.C_Str()) +
                 " has no usable field of view: 0.8 radians");
            fov = 0.8f;
        }

        SceneFileData::Camera out;
        out.name = camera->mName.C_Str();
        out.transformTrackIndex =
            static_cast<int32_t>(addTrack(SceneFileData::Track::transforms(std::move(keys))));
        out.fovTrackIndex = addTrack(SceneFileData::Track::floats({fov}));
        data.cameras.push_back(out);
    }

    const std::string& input;
    const std::string& output;
    ConvertSummary& summary;
    fs::path inputDir;
    fs::path outputDir;
    std::string texturePrefix;
    // The white picture of colour-only materials, once written.
    std::string whiteTexture;
    bool isGltf = false;

    Assimp::Importer importer;
    const aiScene* scene = nullptr;
    std::unique_ptr<NodeSampler> sampler;
    std::vector<float> keyTimes;
    std::set<std::string> roleNames;

    SceneFileData data;
    std::map<std::vector<unsigned>, std::pair<uint32_t, uint32_t>> meshesByList;
    std::map<std::vector<uint32_t>, uint32_t> multiMaterials;
    std::map<unsigned, uint32_t> materials;
    std::map<std::string, std::string> textures;
    std::set<std::string> usedNames;
    std::set<std::string> writtenTextures;
    std::set<unsigned> warnedMeshes;
    std::map<std::string, std::string> unresampled; // source -> name of its file
};

} // namespace

SceneFileData SceneConverter::build(const std::string& input, const std::string& output,
                                    const ConvertOptions& options, ConvertSummary& summary) {
    summary = ConvertSummary{};
    Converter converter(input, output, options, summary);
    return converter.run();
}

namespace {

// A conversion's outcome as the child process sends it back: the summary or the engine error,
// as length-prefixed texts.
void putText(std::string& out, std::string_view text) {
    const uint64_t size = text.size();
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out.append(text);
}

bool takeText(std::string_view& in, std::string& text) {
    uint64_t size = 0;
    if (in.size() < sizeof size)
        return false;
    std::memcpy(&size, in.data(), sizeof size);
    in.remove_prefix(sizeof size);
    if (in.size() < size)
        return false;
    text.assign(in.substr(0, size));
    in.remove_prefix(size);
    return true;
}

std::string encodeOutcome(const ConvertSummary& summary) {
    std::string out;
    putText(out, "summary");
    for (const size_t count : {summary.meshes, summary.subMeshes, summary.materials,
                               summary.objects, summary.lights, summary.cameras, summary.markers,
                               summary.tracks, summary.textures})
        putText(out, std::to_string(count));
    for (const std::string& warning : summary.warnings)
        putText(out, warning);
    return out;
}

std::string encodeOutcome(const Exception& error) {
    std::string out;
    putText(out, "error");
    putText(out, error.module);
    putText(out, error.error);
    putText(out, error.description);
    return out;
}

// The summary, or the engine error rethrown; false when the bytes are not an outcome.
bool decodeOutcome(std::string_view in, ConvertSummary& summary) {
    std::string kind;
    if (!takeText(in, kind))
        return false;
    if (kind == "error") {
        Exception error;
        if (!takeText(in, error.module) || !takeText(in, error.error) ||
            !takeText(in, error.description))
            return false;
        throw error;
    }
    if (kind != "summary")
        return false;
    for (size_t* count : {&summary.meshes, &summary.subMeshes, &summary.materials,
                          &summary.objects, &summary.lights, &summary.cameras, &summary.markers,
                          &summary.tracks, &summary.textures}) {
        std::string text;
        if (!takeText(in, text))
            return false;
        *count = static_cast<size_t>(std::strtoull(text.c_str(), nullptr, 10));
    }
    for (std::string warning; !in.empty();) {
        if (!takeText(in, warning))
            return false;
        summary.warnings.push_back(warning);
    }
    return true;
}

} // namespace

ConvertSummary SceneConverter::convert(const std::string& input, const std::string& output,
                                       const ConvertOptions& options) {
    // assimp's readers are not hardened against damaged files (fuzzing keeps finding reads
    // past their buffers), so the conversion runs in a child process: a crash there is an
    // import error naming the file.
    const platform::ChildRun run = platform::runInChild([&] {
        try {
            ConvertSummary summary;
            const SceneFileData data = build(input, output, options, summary);
            SceneFileWriter::save(output, data);
            return encodeOutcome(summary);
        } catch (const Exception& error) {
            return encodeOutcome(error);
        } catch (const std::exception& error) {
            return encodeOutcome(Exception(kModule, "Cannot import",
                                           inQuotes(input) + ": " + error.what()));
        }
    });
    ConvertSummary summary;
    if (!run.finished)
        throw Exception(kModule, "Cannot import",
                        inQuotes(input) + ": the importer crashed on this file (" + run.how +
                            ").");
    if (!decodeOutcome(run.answer, summary))
        throw Exception(kModule, "Cannot import",
                        inQuotes(input) + ": the conversion gave no readable result.");
    return summary;
}

std::string describeSummary(const ConvertSummary& summary) {
    std::ostringstream out;
    out << "meshes:    " << summary.meshes << " (" << summary.subMeshes << " sub-meshes)\n"
        << "materials: " << summary.materials << '\n'
        << "objects:   " << summary.objects << '\n'
        << "lights:    " << summary.lights << '\n'
        << "cameras:   " << summary.cameras << '\n'
        << "markers:   " << summary.markers << '\n'
        << "tracks:    " << summary.tracks << '\n'
        << "textures:  " << summary.textures << '\n';
    return out.str();
}

} // namespace KAZ
