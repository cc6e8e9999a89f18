#include "graphics/Material.h"

namespace KAZ {

Material::~Material() = default;

} // namespace KAZ
