#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/material.h>

#include "core/Math.h"
#include "tools/NodeSampler.h"
#include "tools/SceneConverter.h"
#include "tools/SceneFileData.h"
#include "tools/ThreeDsCameras.h"

struct aiAnimation;
struct aiCamera;
struct aiLight;
struct aiMaterial;
struct aiMesh;
struct aiNode;
struct aiScene;

namespace KAZ {

// One conversion's state. Its work is split by concern over several sources: the run and the
// scene graph (SceneConversion.cpp), geometry and placements (ConvertGeometry.cpp), materials
// and textures (ConvertMaterials.cpp), lights and cameras (ConvertLightsCameras.cpp).
class SceneConversion {
public:
    SceneConversion(const std::string& input, const std::string& output,
                    const ConvertOptions& options, ConvertSummary& summary);

    SceneFileData run();

private:
    struct Bounds {
        Vector3 min{1e30f, 1e30f, 1e30f};
        Vector3 max{-1e30f, -1e30f, -1e30f};
        bool empty() const { return min.x > max.x; }
        void grow(const Vector3& p);
        Vector3 centre() const;
        float largestSide() const;
        float diagonal() const;
    };
    // A bake: the stretch moved from the placements into the vertices.
    struct Bake {
        bool active = false;
        double stretch[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        double inverse[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    };

    void warn(const std::string& text) { summary.warnings.push_back(text); }
    std::vector<const aiAnimation*> chooseAnimations();
    void chooseScale();
    void collectNodeRoles();
    const std::vector<float>& sampleTimes(const aiNode* node) const;
    double clampTime(float t) const;
    uint32_t addTrack(SceneFileData::Track track);
    // The node's world matrix (row vectors) at a time, with the conversion's scale.
    Matrix4 worldAt(const aiNode* node, double seconds) const;
    const aiNode* nodeNamed(const std::string& name, const std::string& what);
    void collectNodes(const aiNode* node);
    std::string uniqueObjectName(const std::string& name, const std::string& what);

    // Geometry and placements.
    void visit(const aiNode* node);
    Bounds sceneBounds();
    void growBounds(const aiNode* node, Bounds& bounds);
    void convertObject(const aiNode* node);
    Bake chooseBake(const aiNode* node, const std::vector<Matrix4>& worlds);
    std::pair<uint32_t, uint32_t> convertMesh(const std::vector<unsigned>& meshList,
                                              const Bake& bake);
    void appendTriangles(const aiMesh* mesh, const Bake& bake, SceneFileData::SubMesh& sub);
    void convertMarker(const aiNode* node);

    // Materials and textures.
    uint32_t materialEntry(unsigned index);
    SceneFileData::Material convertMaterial(const aiMaterial* source);
    std::string exportTexture(const aiMaterial* material, aiTextureType type, bool colour,
                              const std::string& materialName);
    std::string plainTexture(const std::string& stem, const uint8_t rgb[3]);
    // A texture file a model names, read from inside the model's folder or a --textures
    // folder: its path (for messages and its stem) and its bytes.
    struct TextureFile {
        std::filesystem::path path;
        std::vector<uint8_t> bytes;
    };
    // Nothing when no such file is inside those folders; `refusal` then says why a name was not
    // read when it leads out of them (an absolute path, "..", a link) or is no regular file
    // (a FIFO, a folder), and stays empty when there is no such file.
    std::optional<TextureFile> findTextureFile(const std::string& source,
                                               std::string& refusal) const;
    // Writes a picture under a name of its own beside the output and returns the name; a file
    // the conversion did not write is never replaced.
    std::string writeTexture(const std::string& stem, const std::vector<uint8_t>& bytes);

    // Lights and cameras.
    void convertLight(const aiLight* light);
    void convertCamera(const aiCamera* camera);
    void balanceLightColours();
    void addFramingCamera();
    void addDefaultLight();
    float capRadius(const std::string& name, float radius);

    const std::string& input;
    const std::string& output;
    const ConvertOptions& options;
    ConvertSummary& summary;
    std::filesystem::path inputDir;
    std::filesystem::path outputDir;
    std::string texturePrefix;
    std::string format; // the input's extension, lower case, with its dot
    std::string whiteTexture;

    Assimp::Importer importer;
    const aiScene* scene = nullptr;
    std::unique_ptr<NodeSampler> sampler;
    std::vector<float> keyTimes;
    std::set<std::string> roleNames;
    float scale = 1.0f;
    Bounds bounds; // of the meshes at time 0, scaled

    SceneFileData data;
    std::map<std::pair<std::vector<unsigned>, std::vector<float>>, std::pair<uint32_t, uint32_t>>
        meshesByList;
    std::map<std::vector<uint32_t>, uint32_t> multiMaterials;
    std::map<unsigned, uint32_t> materials;
    std::map<std::string, std::string> textures;
    std::set<std::string> usedNames;
    std::set<std::string> writtenTextures;
    std::set<unsigned> warnedMeshes;
    std::map<std::string, std::set<std::string>> namesByKind;
    std::map<std::string, std::vector<const aiNode*>> nodesByName;
    std::map<std::string, size_t> nodesTaken;
    std::map<std::string, std::string> unresampled; // source -> name of its file
    // The colour tracks of the lights, before their common scaling.
    std::vector<uint32_t> lightColourTracks;
    bool fileHadLights = false;
    // The cameras' own chunks of a 3DS file.
    std::map<std::string, ThreeDsCamera> threeDsCameras;
};

std::string inQuotes(const std::string& text);
std::string formatFloat(float value);
Matrix4 toMatrix4(const aiMatrix4x4& columnMajor);

} // namespace KAZ
