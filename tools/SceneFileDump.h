#pragma once

#include <iosfwd>
#include <string>

#include "tools/SceneFileData.h"

namespace KAZ {

// Reads a scene file into its description without a graphics device. The checks are the
// engine loader's: a truncated or corrupt file throws KAZ::Exception. A file with another
// magic or version comes back with only those two fields filled.
SceneFileData readSceneFileData(const std::string& path);

// Readable text of a scene file: counts, materials with their properties, objects, cameras,
// lights, markers and tracks with their key counts. Names are shown in brackets exactly as
// stored (marker names keep their quotes: the engine strips them when it loads).
void dumpSceneFileData(const SceneFileData& scene, std::ostream& out);

} // namespace KAZ
