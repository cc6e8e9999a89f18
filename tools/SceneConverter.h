#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/SceneFileData.h"

namespace KAZ {

// Turns a 3D file of the formats assimp reads (glTF 2.0, FBX, Collada, OBJ, 3DS and more) into
// a scene file and its textures.
//
// - Every node with meshes becomes an object; its triangles are split into one sub-mesh per
//   material (a multi-material entry when there are several). Normals and tangents are
//   generated when the source has none. Triangles are written clockwise: the source's
//   counter-clockwise front faces stay visible under the renderer's culling.
// - Texture coordinates are written so that the loader's negation of v yields coordinates with
//   their origin at the top left of the picture (glTF's convention).
// - Tangent w is the bitangent's sign for normal maps whose green channel points up the
//   picture (glTF, Blender).
// - Materials become the property lists the loader reads; textures are written beside the
//   output as 32-bit uncompressed TGA of power-of-two sizes.
// - Lights become point lights (directional and spot lights approximated), cameras look at
//   what they looked at in the source; objects, lights and cameras carry the animations
//   sampled ten times a second; rotations are stored inverted, as the loader expects. Nodes
//   without meshes, lights or cameras become markers.
// - Placements the renderer could not invert (tiny or huge scales) or that shear have their
//   stretch moved into the vertices.
struct ConvertOptions {
    // The folder that texture names in the scene file are relative to; empty: the output's
    // folder.
    std::string assetFolder;
    // Every placement, light range and camera plane is multiplied by this.
    float scale = 1.0f;
    // When above 0: the scale that makes the largest side of the meshes' bounds this long
    // (replaces `scale`).
    float fitSize = 0.0f;
    // Adds a white light at the first camera when no light could be converted.
    bool addLight = false;
    // Adds a camera framing the whole model when the file has none.
    bool addCamera = false;
    // Adds the framing camera also when the file has cameras, after them (its name is
    // ConvertSummary::framingCamera).
    bool frameAlways = false;
    // When above 0, an added camera circles the model once in about this many seconds (a light
    // added with it follows it): around an animated model, in a whole number of the
    // animation's loops, so that both start again together.
    float orbitSeconds = 0.0f;
    // The one animation to convert; empty: all of them, played together from time 0.
    std::string animation;
    // Further folders where textures are looked for, after the model's own folder.
    std::vector<std::string> textureFolders;
    // Looked at while the conversion runs: when it answers true, the conversion is ended
    // (convert() throws).
    std::function<bool()> stopRequested;
};

struct ConvertSummary {
    size_t meshes = 0;
    size_t subMeshes = 0;
    size_t materials = 0;
    size_t objects = 0;
    size_t lights = 0;
    size_t cameras = 0;
    size_t markers = 0;
    size_t tracks = 0;
    size_t textures = 0;
    // The cameras' names as written, in file order.
    std::vector<std::string> cameraNames;
    // How long the converted animation runs (0 for a still scene).
    double animationSeconds = 0.0;
    // The camera added to frame the model (empty when none was added), and how long its turn
    // lasts (0 when it stands still).
    std::string framingCamera;
    double orbitSeconds = 0.0;
    // What was skipped or changed, one readable line each (missing textures, light types,
    // further animations).
    std::vector<std::string> warnings;
};

class SceneConverter {
public:
    // Converts `input` into `output` and writes the textures beside it. Throws KAZ::Exception
    // when the input cannot be imported or holds nothing to convert, or a file cannot be
    // written.
    static ConvertSummary convert(const std::string& input, const std::string& output,
                                  const ConvertOptions& options = {});

    // The same without writing the scene file: its description and the summary. Textures are
    // still written beside `output`.
    static SceneFileData build(const std::string& input, const std::string& output,
                               const ConvertOptions& options, ConvertSummary& summary);
};

// Readable lines of a summary ("meshes: 2 (3 sub-meshes)", ...).
std::string describeSummary(const ConvertSummary& summary);

} // namespace KAZ
