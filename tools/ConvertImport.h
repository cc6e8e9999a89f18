#pragma once

#include <string>

struct aiScene;
namespace Assimp {
class Importer;
}

namespace KAZ {

// Reads `input` with assimp and runs the steps the converter needs (triangles, normals,
// tangents, joined vertices). assimp's readers are not hardened against damaged files: the
// file access fails a reader that keeps reading at the end of its file, and PLY headers that
// lead its reader astray are refused before it sees them. Throws KAZ::Exception ("Cannot
// import", naming the file) when the file cannot be read. The scene belongs to the importer.
const aiScene* importScene(Assimp::Importer& importer, const std::string& input);

} // namespace KAZ
