/*
 * Default shader hooks for hosts that only do fixed-function set-up: preparing is harmless, but
 * actually building shader effects throws.
 */
#include "scene/SceneHost.h"

#include "core/Exception.h"

namespace KAZ {

void SceneHost::prepareMaterialEffects(const std::vector<SceneMaterial*>&) {}

void SceneHost::setupMaterialEffects(SceneMaterial*) {
    throw Exception("KAZ Scene (SceneHost)", "No shader path",
                    "This renderer cannot build shader material effects; load scenes with "
                    "useShaders off.");
}

} // namespace KAZ
