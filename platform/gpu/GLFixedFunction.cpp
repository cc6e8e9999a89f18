/*
 * Holds the state that fixed-function drawing reads and turns it into two things: compact keys
 * that select generated vertex and pixel programs, and uniform values for those programs. Setters
 * store a value and advance the stamp of its group. When a program is drawn with, upload()
 * compares those stamps with the ones the program last received and sends only the groups that
 * differ. Light slots are assigned separately in vertexKey() and upload(), and the two must assign
 * them identically. The vertex and pixel keys must likewise agree on which varyings pass between
 * the stages.
 */
#include "platform/gpu/GLFixedFunction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace KAZ::platform::gl {

namespace {

// Row-major products for row vectors: out = a * b.
void multiply(const float a[16], const float b[16], float out[16]) {
    // The product is built in a local array, so out may be the same matrix as a or b.
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = sum;
        }
    std::memcpy(out, r, sizeof r);
}

// Multiples of 5 (0, 5, 10, 15) are the diagonal of a 4x4 matrix stored as 16 consecutive floats.
void identity(float m[16]) {
    for (int i = 0; i < 16; ++i)
        m[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

// Normals of row vectors transform by the inverse transpose of the upper 3x3.
void normalMatrixOf(const float m[16], float out[9]) {
    // Only the upper 3x3 is read; the translation in m[12..14] must not affect normals.
    float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    // The capitals are the signed cofactors of the lower-case elements. For a scale by 2 along x
    // (a = 2, e = i = 1), A = 1, E = I = 2 and det = 2, so the result is the diagonal 0.5, 1, 1.
    float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    float D = -(b * i - c * h), E = a * i - c * g, F = -(a * h - b * g);
    float G = b * f - c * e, H = -(a * f - c * d), I = a * e - b * d;
    float det = a * A + b * B + c * C;
    // A matrix that flattens space has no inverse. Its 3x3 is passed on unchanged, which avoids
    // dividing by zero and filling the uniform with infinities or NaNs.
    if (std::fabs(det) < 1e-20f) {
        out[0] = a, out[1] = b, out[2] = c, out[3] = d, out[4] = e, out[5] = f, out[6] = g,
        out[7] = h, out[8] = i;
        return;
    }
    float k = 1.0f / det;
    // inverse = adjugate / det (adjugate = cofactor transposed); we want its transpose, which
    // is the cofactor matrix itself.
    float cof[9] = {A, B, C, D, E, F, G, H, I};
    for (int n = 0; n < 9; ++n)
        out[n] = cof[n] * k;
}

} // namespace

// A uniform that the linker dropped or the program never declared gets location -1, which upload()
// tests before each call. The stamps are left alone: in a fresh FixedUniforms they are 0, below
// every stamp of the state, so the first upload sends all groups.
void FixedUniforms::locate(GLuint program) {
    auto loc = [&](const char* name) { return glGetUniformLocation(program, name); };
    worldView = loc("kaz_worldView");
    projection = loc("kaz_projection");
    normalMatrix = loc("kaz_normalMatrix");
    matDiffuse = loc("kaz_matDiffuse");
    matAmbient = loc("kaz_matAmbient");
    matSpecular = loc("kaz_matSpecular");
    matEmissive = loc("kaz_matEmissive");
    matPower = loc("kaz_matPower");
    globalAmbient = loc("kaz_globalAmbient");
    lightDiffuse = loc("kaz_lightDiffuse");
    lightSpecular = loc("kaz_lightSpecular");
    lightAmbient = loc("kaz_lightAmbient");
    lightPosition = loc("kaz_lightPosition");
    lightDirection = loc("kaz_lightDirection");
    lightAttenuation = loc("kaz_lightAttenuation");
    lightSpot = loc("kaz_lightSpot");
    fogParams = loc("kaz_fogParams");
    fogColor = loc("kaz_fogColor");
    texMatrix = loc("kaz_texMatrix");
    // Sampler s reads texture unit s for the life of the program, so this is set once here and not
    // on each draw. glUniform1i writes to the program in use, which is why the program has to be
    // bound already.
    for (int s = 0; s < MaxStages; ++s) {
        std::string name = "kaz_texture" + std::to_string(s);
        GLint l = loc(name.c_str());
        if (l >= 0)
            glUniform1i(l, s);
    }
}

// Also run by the constructor, where it takes the stamps from 1 to 2. The descriptions and the
// enable flags are cleared together, so no flag is left on for a light without a description.
void FixedFunctionState::reset() {
    identity(world);
    identity(view);
    identity(projection);
    for (auto& m : texMatrices)
        identity(m);
    material = MaterialDesc{};
    lights.clear();
    lightEnabled.clear();
    // Programs remember the stamps they were given, so move on rather than start over.
    for (uint64_t& s : stamps)
        ++s;
}

// With row vectors the leftmost matrix applies first, so world * view takes a point from object
// space through world space to camera space. The normal matrix is derived from the product and has
// to follow it.
void FixedFunctionState::computeCameraSpace() {
    multiply(world, view, worldView);
    normalMatrixOf(worldView, normalMatrix);
}

// Texture matrices are numbered from 3, so type value 5 selects texMatrices[2].
void FixedFunctionState::setTransform(TransformType type, const float matrix[16]) {
    int t = static_cast<int>(type);
    float* destination = nullptr;
    if (type == TransformType::World)
        destination = world;
    else if (type == TransformType::View)
        destination = view;
    else if (type == TransformType::Projection)
        destination = projection;
    else if (t >= 3 && t < 3 + MaxStages)
        destination = texMatrices[t - 3];
    // An unknown type is ignored. Setting a bitwise identical matrix leaves the stamps alone, so
    // redundant calls cost no recomputation or upload.
    if (!destination || std::memcmp(destination, matrix, 16 * sizeof(float)) == 0)
        return;
    std::memcpy(destination, matrix, 16 * sizeof(float));
    // This choice relies on World, View and Projection having values below 3.
    if (t >= 3)
        ++stamps[TextureMatrices];
    else
        ++stamps[Transforms];
    if (type == TransformType::View)
        ++stamps[Lights]; // lights move into camera space with the view
}

// There is no comparison with the old material, so each call causes one upload for every program
// used afterwards. The key holds only where colours come from, not their values, so nothing needs
// to be returned.
void FixedFunctionState::setMaterial(const MaterialDesc& m) {
    material = m;
    ++stamps[Material];
}

// The description is stored whether or not the light is enabled. A negative index is refused and
// changes nothing.
bool FixedFunctionState::setLight(int index, const LightDesc& light) {
    if (index < 0)
        return false;
    auto it = lights.find(index);
    // The key records only the type of a light, so moving or recolouring an existing light needs
    // new uniforms but the same program. The answer is conservative: it is also true for a light
    // that is currently disabled.
    bool keyChanged = it == lights.end() || it->second.type != light.type;
    lights[index] = light;
    ++stamps[Lights];
    return keyChanged;
}

// Returns true only when the flag really flips, since that adds or removes an entry in the key's
// light list. Disabling an index that was never enabled does nothing.
bool FixedFunctionState::lightEnable(int index, bool enable) {
    if (index < 0)
        return false;
    auto it = lightEnabled.find(index);
    bool current = it != lightEnabled.end() && it->second;
    // Upholds the rule that an enabled index has a description, so its slot is not skipped later.
    if (enable && lights.find(index) == lights.end()) {
        // Enabling a light that was never set gives the original API's default light: white,
        // directional, shining along +z.
        LightDesc light;
        light.type = LightType::Directional;
        light.diffuse = {1, 1, 1, 0};
        light.direction[0] = light.direction[1] = 0;
        light.direction[2] = 1;
        light.range = 0;
        light.attenuation0 = 0;
        lights[index] = light;
    }
    if (current == enable)
        return false;
    lightEnabled[index] = enable;
    ++stamps[Lights];
    return true;
}

// Reduces the render states, vertex layout and texture stages to the choices that shape the
// generated vertex program. Values that can travel as uniforms, such as colours and matrices, stay
// out, because every distinct key stands for a different program.
FixedVertexKey FixedFunctionState::vertexKey(const uint32_t states[RenderStateCount],
                                             const Declaration* declaration,
                                             const StageStates& stages,
                                             const Shader* pixelShader) const {
    FixedVertexKey key;
    auto st = [&](RenderState s) { return states[static_cast<size_t>(s)]; };
    key.lighting = st(RenderState::Lighting) != 0;
    key.specular = st(RenderState::SpecularEnable) != 0;
    key.localViewer = st(RenderState::LocalViewer) != 0;
    key.normalizeNormals = st(RenderState::NormalizeNormals) != 0;
    key.colorVertex = st(RenderState::ColorVertex) != 0;
    // The sources are clamped to 3, so an out-of-range state cannot be cut to an unrelated value
    // by the cast to eight bits: 256 becomes 3 and not 0.
    key.diffuseSource =
        static_cast<uint8_t>(std::min<uint32_t>(st(RenderState::DiffuseMaterialSource), 3));
    key.specularSource =
        static_cast<uint8_t>(std::min<uint32_t>(st(RenderState::SpecularMaterialSource), 3));
    key.ambientSource =
        static_cast<uint8_t>(std::min<uint32_t>(st(RenderState::AmbientMaterialSource), 3));
    key.emissiveSource =
        static_cast<uint8_t>(std::min<uint32_t>(st(RenderState::EmissiveMaterialSource), 3));
    // fixedPixelKey() applies the same test, so both stages agree on flat shading.
    key.flat = st(RenderState::ShadeMode) == 0;
    if (declaration)
        for (const VertexElementDesc& e : declaration->list) {
            // Records which inputs the vertex layout supplies. The texture coordinates form a bit
            // mask: sets 0 and 2 give texInputs = 5.
            if (e.usage == DeclUsage::Normal && e.usageIndex == 0)
                key.hasNormal = 1;
            else if (e.usage == DeclUsage::Color && e.usageIndex == 0)
                key.hasColor0 = 1;
            else if (e.usage == DeclUsage::Color && e.usageIndex == 1)
                key.hasColor1 = 1;
            else if (e.usage == DeclUsage::TexCoord && e.usageIndex < 8)
                key.texInputs |= 1u << e.usageIndex;
        }
    // With lighting off the light list stays empty, so switching lights on or off then does not
    // lead to another key.
    if (key.lighting) {
        int slot = 0;
        // The map iterates in ascending index order and the enabled lights are packed into
        // consecutive slots: lights 1 and 4 take slots 0 and 1. upload() must use the same order,
        // filter and limit, or a program would apply one light's type to another light's values.
        // Enabled lights beyond MaxFixedLights are ignored.
        for (auto& [index, on] : lightEnabled) {
            if (!on || slot == MaxFixedLights)
                continue;
            auto it = lights.find(index);
            if (it == lights.end())
                continue;
            key.lights[slot++] = it->second.type == LightType::Directional ? FixedLight::Directional
                                 : it->second.type == LightType::Spot      ? FixedLight::Spot
                                                                           : FixedLight::Point;
        }
    }
    uint32_t fogEnable = st(RenderState::FogEnable), table = st(RenderState::FogTableMode),
             vertexFog = st(RenderState::FogVertexMode);
    uint32_t outputs;
    // A pixel shader dictates the outputs through the varyings it reads. Fog is masked out, so the
    // fog fields of the key keep their defaults in that case.
    if (pixelShader) {
        outputs = pixelShader->varyings & ~static_cast<uint32_t>(VaryingFog);
    } else {
        // Without a pixel shader the outputs must equal the inputs that fixedPixelKey() derives
        // from the same states: both colours, one coordinate per stage before the first disabled
        // one, and fog if a mode from 1 to 3 is active.
        outputs = VaryingColor0 | VaryingColor1;
        for (int s = 0; s < MaxStages; ++s) {
            if (stages[s][static_cast<int>(StageState::ColorOp)] == OpDisable)
                break;
            outputs |= VaryingTexCoord0 << s;
        }
        if (fogEnable && ((table >= 1 && table <= 3) || (vertexFog >= 1 && vertexFog <= 3)))
            outputs |= VaryingFog;
    }
    if (outputs & VaryingFog) {
        // Table fog takes precedence over vertex fog; the vertex program then supplies depth and
        // leaves the fog curve to the pixel stage. Otherwise vertexFog must be 1 to 3 here, since
        // the fog output would not have been requested without it.
        if (table >= 1 && table <= 3)
            key.fogDepth = 1;
        else
            key.fogMode = static_cast<uint8_t>(vertexFog);
        key.rangeFog = st(RenderState::RangeFogEnable) != 0;
    }
    key.outputs = outputs;
    for (int s = 0; s < MaxStages; ++s) {
        uint32_t index = stages[s][static_cast<int>(StageState::TexCoordIndex)];
        // The state packs two numbers: the coordinate set in the low 16 bits and the generation
        // mode in the high 16. For example 0x00020001 means mode 2 with set 1. Both are clamped to
        // the range the key supports.
        key.texIndex[s] = static_cast<uint8_t>(std::min<uint32_t>(index & 0xFFFF, 7));
        key.texGen[s] = static_cast<uint8_t>(std::min<uint32_t>(index >> 16, 4));
        key.texTransform[s] = stages[s][static_cast<int>(StageState::TextureTransformFlags)] != 0;
    }
    return key;
}

// Counterpart of vertexKey() for the pixel stage. Stages are read in order up to the first whose
// colour operation is OpDisable; later ones keep their default key values, so leftover settings
// there do not produce extra programs.
FixedPixelKey fixedPixelKey(const uint32_t states[RenderStateCount], const StageStates& stages,
                            GpuTexture* const textures[MaxStages], const Shader* vertexShader) {
    FixedPixelKey key;
    auto st = [&](RenderState s) { return states[static_cast<size_t>(s)]; };
    key.specular = st(RenderState::SpecularEnable) != 0;
    key.flat = st(RenderState::ShadeMode) == 0;
    uint32_t fogEnable = st(RenderState::FogEnable), table = st(RenderState::FogTableMode),
             vertexFog = st(RenderState::FogVertexMode);
    // Fog values: 0 is none, 1 takes the factor computed per vertex, and 2 to 4 are table modes 1
    // to 3 evaluated per pixel. Table mode wins when both are set, as in vertexKey().
    if (fogEnable) {
        if (table >= 1 && table <= 3)
            key.fog = static_cast<uint8_t>(table + 1);
        else if (vertexFog >= 1 && vertexFog <= 3)
            key.fog = 1;
    }
    for (int s = 0; s < MaxStages; ++s) {
        const uint32_t* v = stages[s];
        uint32_t colorOp = v[static_cast<int>(StageState::ColorOp)];
        if (colorOp == OpDisable)
            break;
        FixedStage& fs = key.stages[s];
        // The low byte selects the argument and higher bits carry modifiers, so the selector is
        // masked out first. Selectors above 4 fall back to 0.
        auto arg = [](uint32_t a) { return static_cast<uint8_t>((a & 0xFF) <= 4 ? a & 0xFF : 0); };
        fs.colorOp = static_cast<uint8_t>(colorOp <= 10 ? colorOp : OpModulate);
        fs.colorArg1 = arg(v[static_cast<int>(StageState::ColorArg1)]);
        fs.colorArg2 = arg(v[static_cast<int>(StageState::ColorArg2)]);
        // Bit 0 complements the first argument and bit 1 the second, so 3 means both. The alpha
        // arguments use the same encoding.
        fs.colorComplement = static_cast<uint8_t>(
            ((v[static_cast<int>(StageState::ColorArg1)] & ArgComplement) ? 1 : 0) |
            ((v[static_cast<int>(StageState::ColorArg2)] & ArgComplement) ? 2 : 0));
        uint32_t alphaOp = v[static_cast<int>(StageState::AlphaOp)];
        fs.alphaOp = static_cast<uint8_t>(alphaOp <= 10 ? alphaOp : OpModulate);
        fs.alphaArg1 = arg(v[static_cast<int>(StageState::AlphaArg1)]);
        fs.alphaArg2 = arg(v[static_cast<int>(StageState::AlphaArg2)]);
        fs.alphaComplement = static_cast<uint8_t>(
            ((v[static_cast<int>(StageState::AlphaArg1)] & ArgComplement) ? 1 : 0) |
            ((v[static_cast<int>(StageState::AlphaArg2)] & ArgComplement) ? 2 : 0));
        fs.resultTemp = (v[static_cast<int>(StageState::ResultArg)] & 0xFF) == ArgTemp;
        // The sampler type is fixed in the program text, so the kind of the bound texture is part
        // of the key. With no texture bound the field keeps its default.
        if (GpuTexture* t = textures[s])
            fs.texture = t->kind() == TextureKind::Texture2D ? 1
                         : t->kind() == TextureKind::Cube    ? 2
                                                             : 3;
        uint32_t flags = v[static_cast<int>(StageState::TextureTransformFlags)];
        if (flags & TextureTransformProjected) {
            // The low byte is the number of coordinates, whose last one is the divisor. A count of
            // 3 is kept, while 0 or anything above 4 is treated as 4.
            uint32_t count = flags & 0xFF;
            fs.project = static_cast<uint8_t>(count >= 1 && count <= 4 ? count : 4);
        }
        key.stageCount = static_cast<uint8_t>(s + 1);
    }
    // A custom vertex shader determines what can be read. Otherwise the list mirrors the outputs
    // of vertexKey(), so the two generated stages link together.
    if (vertexShader) {
        key.inputs = vertexShader->varyings;
    } else {
        key.inputs = VaryingColor0 | VaryingColor1;
        for (int s = 0; s < key.stageCount; ++s)
            key.inputs |= VaryingTexCoord0 << s;
        if (key.fog)
            key.inputs |= VaryingFog;
    }
    return key;
}

// The program that p describes must be in use, because glUniform calls write to the current
// program. Each program has its own uniforms and therefore its own stamps: a change reaches a
// program when it is next used, and several changes in between cost one upload.
void FixedFunctionState::upload(FixedUniforms& p, const uint32_t states[RenderStateCount]) {
    if (p.uploadedStamps[Transforms] != stamps[Transforms]) {
        // The camera-space matrices are shared by all programs, so they are computed once per
        // change of the transforms, by whichever program needs them first.
        if (cameraSpaceStamp != stamps[Transforms]) {
            computeCameraSpace();
            cameraSpaceStamp = stamps[Transforms];
        }
        // The matrices are stored by rows, so GL_TRUE asks GL to transpose them into its column
        // order. Element (row, column) then means the same in the shader as here.
        if (p.worldView >= 0)
            glUniformMatrix4fv(p.worldView, 1, GL_TRUE, worldView);
        if (p.projection >= 0)
            glUniformMatrix4fv(p.projection, 1, GL_TRUE, projection);
        if (p.normalMatrix >= 0)
            glUniformMatrix3fv(p.normalMatrix, 1, GL_TRUE, normalMatrix);
        p.uploadedStamps[Transforms] = stamps[Transforms];
    }
    if (p.uploadedStamps[Material] != stamps[Material]) {
        if (p.matDiffuse >= 0)
            glUniform4fv(p.matDiffuse, 1, &material.diffuse.r);
        if (p.matAmbient >= 0)
            glUniform4fv(p.matAmbient, 1, &material.ambient.r);
        if (p.matSpecular >= 0)
            glUniform4fv(p.matSpecular, 1, &material.specular.r);
        if (p.matEmissive >= 0)
            glUniform4fv(p.matEmissive, 1, &material.emissive.r);
        if (p.matPower >= 0)
            glUniform1f(p.matPower, material.power);
        p.uploadedStamps[Material] = stamps[Material];
    }
    if (p.uploadedStamps[Lights] != stamps[Lights]) {
        // Slots that no light fills are uploaded as zeros, so no values of an earlier light linger
        // in them.
        float diffuse[8][4] = {}, specular[8][4] = {}, ambient[8][4] = {};
        float position[8][3] = {}, direction[8][3] = {}, attenuation[8][4] = {}, spot[8][3] = {};
        int slot = 0;
        for (auto& [index, on] : lightEnabled) {
            auto it = lights.find(index);
            if (!on || it == lights.end() || slot == MaxFixedLights)
                continue;
            const LightDesc& l = it->second;
            std::memcpy(diffuse[slot], &l.diffuse.r, 16);
            std::memcpy(specular[slot], &l.specular.r, 16);
            std::memcpy(ambient[slot], &l.ambient.r, 16);
            for (int k = 0; k < 3; ++k) {
                // A position is transformed as (x, y, z, 1) and picks up the view translation in
                // view[12..14]. A direction has no place in space, so only the 3x3 part applies to
                // it.
                position[slot][k] = l.position[0] * view[k] + l.position[1] * view[4 + k] +
                                    l.position[2] * view[8 + k] + view[12 + k];
                direction[slot][k] = l.direction[0] * view[k] + l.direction[1] * view[4 + k] +
                                     l.direction[2] * view[8 + k];
            }
            float length = std::sqrt(direction[slot][0] * direction[slot][0] +
                                     direction[slot][1] * direction[slot][1] +
                                     direction[slot][2] * direction[slot][2]);
            // A zero direction stays zero; dividing by its length would give NaN.
            if (length > 0)
                for (float& d : direction[slot])
                    d /= length;
            attenuation[slot][0] = l.attenuation0;
            attenuation[slot][1] = l.attenuation1;
            attenuation[slot][2] = l.attenuation2;
            attenuation[slot][3] = l.range;
            // theta and phi are full cone angles in radians. Storing the cosine of half the angle
            // lets a shader compare it with a dot product: a 90 degree cone gives cos(45 degrees),
            // about 0.707.
            spot[slot][0] = std::cos(l.theta * 0.5f);
            spot[slot][1] = std::cos(l.phi * 0.5f);
            spot[slot][2] = l.falloff;
            ++slot;
        }
        // The global ambient colour travels with the lights although it is a render state. A
        // change to it is sent only when the Lights stamp moves, so it has to be reported with
        // changed(Lights).
        float global[4];
        unpack(states[static_cast<size_t>(RenderState::Ambient)], global);
        if (p.globalAmbient >= 0)
            glUniform4fv(p.globalAmbient, 1, global);
        if (p.lightDiffuse >= 0)
            glUniform4fv(p.lightDiffuse, 8, &diffuse[0][0]);
        if (p.lightSpecular >= 0)
            glUniform4fv(p.lightSpecular, 8, &specular[0][0]);
        if (p.lightAmbient >= 0)
            glUniform4fv(p.lightAmbient, 8, &ambient[0][0]);
        if (p.lightPosition >= 0)
            glUniform3fv(p.lightPosition, 8, &position[0][0]);
        if (p.lightDirection >= 0)
            glUniform3fv(p.lightDirection, 8, &direction[0][0]);
        if (p.lightAttenuation >= 0)
            glUniform4fv(p.lightAttenuation, 8, &attenuation[0][0]);
        if (p.lightSpot >= 0)
            glUniform3fv(p.lightSpot, 8, &spot[0][0]);
        p.uploadedStamps[Lights] = stamps[Lights];
    }
    // Fog values live in the render states and no setter here touches them, so changed(Fog) must
    // be called when they change.
    if (p.uploadedStamps[Fog] != stamps[Fog]) {
        float color[4];
        unpack(states[static_cast<size_t>(RenderState::FogColor)], color);
        float fog[4] = {asFloat(states[static_cast<size_t>(RenderState::FogStart)]),
                        asFloat(states[static_cast<size_t>(RenderState::FogEnd)]),
                        asFloat(states[static_cast<size_t>(RenderState::FogDensity)]), 0};
        if (p.fogColor >= 0)
            glUniform4fv(p.fogColor, 1, color);
        if (p.fogParams >= 0)
            glUniform4fv(p.fogParams, 1, fog);
        p.uploadedStamps[Fog] = stamps[Fog];
    }
    // The matrices of all stages lie one after another in memory and go up as one array, even if
    // only one of them changed.
    if (p.uploadedStamps[TextureMatrices] != stamps[TextureMatrices]) {
        if (p.texMatrix >= 0)
            glUniformMatrix4fv(p.texMatrix, MaxStages, GL_TRUE, &texMatrices[0][0]);
        p.uploadedStamps[TextureMatrices] = stamps[TextureMatrices];
    }
}

} // namespace KAZ::platform::gl
