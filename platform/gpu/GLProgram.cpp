/*
 * Links a vertex and a pixel shader into one GL program and keeps its uniforms up to date.
 * linkProgram() fixes attribute locations before linking, then reads back the active attributes
 * and uniforms and builds one uniform table per stage, parallel to that shader's constant list.
 * uploadConstants() later walks the shader's values by the same index and sends those whose stamp
 * differs from the one recorded in the program. Generated fixed-function stages are left out of
 * that walk, as their uniforms are located and uploaded separately.
 */
#include "platform/gpu/GLProgram.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "platform/shader/GlslInterface.h"

namespace KAZ::platform::gl {

namespace {

// Attribute locations fixed per semantic, so the attribute shadow stays valid across programs.
int fixedLocation(DeclUsage usage, int index) {
    // Locations 0 to 15 are given out without overlap: colours take 2 and 3, texture coordinates 4
    // to 11, so TexCoord 3 is at 7. The result -1 means the semantic has no reserved place and the
    // linker may choose one.
    switch (usage) {
    case DeclUsage::Position:
        return index == 0 ? 0 : -1;
    case DeclUsage::Normal:
        return index == 0 ? 1 : -1;
    case DeclUsage::Color:
        return index < 2 ? 2 + index : -1;
    case DeclUsage::TexCoord:
        return index < 8 ? 4 + index : -1;
    case DeclUsage::Tangent:
        return index == 0 ? 12 : -1;
    case DeclUsage::Binormal:
        return index == 0 ? 13 : -1;
    case DeclUsage::BlendWeight:
        return index == 0 ? 14 : -1;
    case DeclUsage::BlendIndices:
        return index == 0 ? 15 : -1;
    default:
        return -1;
    }
}

// Splits an input name into prefix, usage name and index. Names without the prefix, without digits
// or with an unknown usage are refused, and the output parameters are then left unset, so callers
// must test the result first.
bool parseAttribute(const std::string& name, DeclUsage& usage, int& index) {
    constexpr size_t prefix = std::string_view(glsl::InputPrefix).size();
    if (name.rfind(glsl::InputPrefix, 0) != 0)
        return false;
    size_t digits = name.find_first_of("0123456789", prefix);
    if (digits == std::string::npos)
        return false;
    std::string semantic = name.substr(prefix, digits - prefix);
    for (int u = 0; u <= 13; ++u)
        if (semantic == usageName(static_cast<DeclUsage>(u))) {
            usage = static_cast<DeclUsage>(u);
            index = std::atoi(name.c_str() + digits);
            return true;
        }
    return false;
}

// Uploads one constant's stored value to its uniform, converting the engine's row-major
// matrices to the uniform's shape.
void uploadUniform(const Program::Uniform& u, const ShaderConstant& c, const Shader::Value& v) {
    if (u.location < 0)
        return;
    // The linker may shorten an array to the elements in use, so the count is limited to both
    // sizes: 8 stored elements against an active size of 5 upload 5.
    GLsizei count = std::max<GLint>(1, std::min<GLint>(u.size, static_cast<GLint>(c.elements)));
    switch (u.type) {
    case GL_FLOAT:
        glUniform1fv(u.location, count, v.floats.data());
        return;
    case GL_FLOAT_VEC2:
        glUniform2fv(u.location, count, v.floats.data());
        return;
    case GL_FLOAT_VEC3:
        glUniform3fv(u.location, count, v.floats.data());
        return;
    case GL_FLOAT_VEC4:
        glUniform4fv(u.location, count, v.floats.data());
        return;
    case GL_INT:
    case GL_BOOL:
        glUniform1iv(u.location, count, v.ints.data());
        return;
    case GL_INT_VEC2:
    case GL_BOOL_VEC2:
        glUniform2iv(u.location, count, v.ints.data());
        return;
    case GL_INT_VEC3:
    case GL_BOOL_VEC3:
        glUniform3iv(u.location, count, v.ints.data());
        return;
    case GL_INT_VEC4:
    case GL_BOOL_VEC4:
        glUniform4iv(u.location, count, v.ints.data());
        return;
    // Bools arrive as unsigned uniforms (see ShaderConstant::glslUnsigned).
    case GL_UNSIGNED_INT:
    case GL_UNSIGNED_INT_VEC2:
    case GL_UNSIGNED_INT_VEC3:
    case GL_UNSIGNED_INT_VEC4: {
        // Signed and unsigned integers of the same width share their representation, so the stored
        // ints can be passed on without a copy.
        const auto* data = reinterpret_cast<const GLuint*>(v.ints.data());
        if (v.ints.empty())
            return;
        if (u.type == GL_UNSIGNED_INT)
            glUniform1uiv(u.location, count, data);
        else if (u.type == GL_UNSIGNED_INT_VEC2)
            glUniform2uiv(u.location, count, data);
        else if (u.type == GL_UNSIGNED_INT_VEC3)
            glUniform3uiv(u.location, count, data);
        else
            glUniform4uiv(u.location, count, data);
        return;
    }
    default:
        break;
    }
    // GL names matrices columns first: GL_FLOAT_MAT4x3 has 4 columns of 3 rows.
    int columns = 0, rows = 0;
    switch (u.type) {
    case GL_FLOAT_MAT2:
        columns = 2, rows = 2;
        break;
    case GL_FLOAT_MAT3:
        columns = 3, rows = 3;
        break;
    case GL_FLOAT_MAT4:
        columns = 4, rows = 4;
        break;
    case GL_FLOAT_MAT2x3:
        columns = 2, rows = 3;
        break;
    case GL_FLOAT_MAT2x4:
        columns = 2, rows = 4;
        break;
    case GL_FLOAT_MAT3x2:
        columns = 3, rows = 2;
        break;
    case GL_FLOAT_MAT3x4:
        columns = 3, rows = 4;
        break;
    case GL_FLOAT_MAT4x2:
        columns = 4, rows = 2;
        break;
    case GL_FLOAT_MAT4x3:
        columns = 4, rows = 3;
        break;
    default:
        return;
    }
    if (v.floats.empty())
        return;
    // GL column j, row i. Transposed: GLSL element (i, j) = engine row i, column j; otherwise
    // GLSL column j = engine row j.
    float data[16] = {};
    // Rows in the stored value are c.columns floats apart, whatever the shape of the uniform. For
    // a transposed 4x3 uniform with 4 stored columns, j = 3 and i = 1 read v.floats[1 * 4 + 3] and
    // write data[3 * 3 + 1]. Cells outside the stored matrix stay zero.
    int stride = c.columns;
    for (int j = 0; j < columns; ++j)
        for (int i = 0; i < rows; ++i) {
            int r = c.transposeOnUpload ? i : j, col = c.transposeOnUpload ? j : i;
            if (r < c.rows && col < c.columns)
                data[j * rows + i] = v.floats[static_cast<size_t>(r * stride + col)];
        }
    // The loop above already wrote the data in column order, hence GL_FALSE.
    switch (u.type) {
    case GL_FLOAT_MAT2:
        glUniformMatrix2fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT3:
        glUniformMatrix3fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT4:
        glUniformMatrix4fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT2x3:
        glUniformMatrix2x3fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT2x4:
        glUniformMatrix2x4fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT3x2:
        glUniformMatrix3x2fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT3x4:
        glUniformMatrix3x4fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT4x2:
        glUniformMatrix4x2fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT4x3:
        glUniformMatrix4x3fv(u.location, 1, GL_FALSE, data);
        break;
    default:
        break;
    }
}

} // namespace

// Never returns null. If linking fails, the result has valid unset and log holds the linker's
// message, so callers must look at valid before using the program. The shaders are kept as plain
// pointers and must outlive the program's use of them.
std::unique_ptr<Program> linkProgram(Shader* vs, Shader* ps, GLStateCache& cache,
                                     std::string& log) {
    auto p = std::make_unique<Program>();
    p->vertex = vs;
    p->pixel = ps;
    p->id = glCreateProgram();
    glAttachShader(p->id, vs->id);
    glAttachShader(p->id, ps->id);
    // Attribute and fragment output bindings take effect only at the next link, so they have to be
    // made before glLinkProgram. The names come from the shader source because active attributes
    // can be queried only after linking.
    for (const glsl::SemanticName& input :
         glsl::semanticNames(vs->source.glsl, glsl::InputPrefix)) {
        const std::string name(input.name);
        DeclUsage usage;
        int index;
        if (parseAttribute(name, usage, index)) {
            int location = fixedLocation(usage, index);
            if (location >= 0)
                glBindAttribLocation(p->id, static_cast<GLuint>(location), name.c_str());
        }
    }
    glBindFragDataLocation(p->id, 0, glsl::FragColor);
    glLinkProgram(p->id);
    GLint ok = 0;
    glGetProgramiv(p->id, GL_LINK_STATUS, &ok);
    if (!ok) {
        char text[2048] = {};
        glGetProgramInfoLog(p->id, sizeof text, nullptr, text);
        log = text;
        return p;
    }
    p->valid = true;
    // The sampler, missing-input and fixed-function setup below uses glUniform calls, which write
    // to the program in use. Binding through the cache and not directly lets the cache know about
    // the switch.
    cache.useProgram(p->id);

    GLint count = 0;
    glGetProgramiv(p->id, GL_ACTIVE_ATTRIBUTES, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[128];
        GLint size;
        GLenum type;
        glGetActiveAttrib(p->id, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
        DeclUsage usage;
        int index;
        // Active attributes can include built-ins such as gl_VertexID; they lack the prefix and
        // are skipped. Locations are read back because semantics without a reserved place were
        // positioned by the linker.
        if (parseAttribute(name, usage, index)) {
            GLint location = glGetAttribLocation(p->id, name);
            if (location >= 0 && location < MaxAttributes)
                p->attributes.push_back({location, usage, static_cast<uint8_t>(index)});
        }
    }

    std::map<std::string, std::pair<GLenum, GLint>> active;
    glGetProgramiv(p->id, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[256];
        GLint size;
        GLenum type;
        glGetActiveUniform(p->id, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
        std::string n = name;
        // GL reports an array under the name of its first element, as in "name[0]", while the
        // constants carry the bare name. Without stripping the suffix, arrays would not be found
        // in the map.
        if (n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0)
            n.resize(n.size() - 3);
        active[n] = {type, size};
    }
    auto uniforms = [&](Shader* shader, std::vector<Program::Uniform>& out,
                        std::vector<uint64_t>& uploaded) {
        // An entry is added for every constant, even one the linker removed, because
        // uploadConstants() pairs uniforms, constants and values by index. Skipping one would
        // shift all that follow.
        for (const ShaderConstant& c : shader->source.constants) {
            Program::Uniform u;
            auto it = active.find(c.glslName);
            if (it != active.end()) {
                u.location = glGetUniformLocation(p->id, c.glslName.c_str());
                u.type = it->second.first;
                u.size = it->second.second;
                // A sampler's texture unit does not change after linking, so it is set once here.
                if (c.samplerIndex >= 0 && u.location >= 0)
                    glUniform1i(u.location, c.samplerIndex);
            }
            out.push_back(u);
        }
        uploaded.assign(out.size(), 0);
    };
    uniforms(vs, p->vertexUniforms, p->vertexUploaded);
    uniforms(ps, p->pixelUniforms, p->pixelUploaded);
    auto loc = [&](const char* name) { return glGetUniformLocation(p->id, name); };
    p->pixelOffset = loc(glsl::PixelOffset);
    p->alphaFunc = loc(glsl::AlphaFunc);
    p->alphaRef = loc(glsl::AlphaRef);
    // Pixel inputs this vertex program does not write read (0, 0, 0, 1).
    if (GLint missing = loc(glsl::MissingInputs); missing >= 0)
        glUniform1ui(missing, glsl::missingInputs(vs->source.glsl, ps->source.glsl));
    // One generated stage is enough to need these locations; the other may be a custom shader.
    if (vs->fixedFunction || ps->fixedFunction)
        p->fixed.locate(p->id);
    return p;
}

// Must run with p in use. Uniform values belong to a program, not to a shader, so a shader paired
// with two partners has its constants uploaded to each, and each program tracks that with its own
// stamps.
void uploadConstants(Program& p, const float pixelOffset[2], int alphaFunc, float alphaRef) {
    auto stage = [&](Shader* shader, std::vector<Program::Uniform>& uniforms,
                     std::vector<uint64_t>& uploaded) {
        for (size_t i = 0; i < shader->values.size(); ++i) {
            const Shader::Value& v = shader->values[i];
            // The stamp is recorded even when the uniform is inactive, so such a constant is
            // looked at again only after its next change.
            if (v.stamp == uploaded[i])
                continue;
            uploadUniform(uniforms[i], shader->source.constants[i], v);
            uploaded[i] = v.stamp;
        }
    };
    // The values of a generated stage come from FixedFunctionState::upload() and not from shader
    // constants.
    if (!p.vertex->fixedFunction)
        stage(p.vertex, p.vertexUniforms, p.vertexUploaded);
    if (!p.pixel->fixedFunction)
        stage(p.pixel, p.pixelUniforms, p.pixelUploaded);

    // These three uniforms have no stamps; the last value sent is kept and compared instead. A
    // program that does not use one has location -1 and skips it.
    if (p.pixelOffset >= 0 &&
        (p.lastOffset[0] != pixelOffset[0] || p.lastOffset[1] != pixelOffset[1])) {
        glUniform2fv(p.pixelOffset, 1, pixelOffset);
        p.lastOffset[0] = pixelOffset[0];
        p.lastOffset[1] = pixelOffset[1];
    }
    if (p.alphaFunc >= 0 && p.lastAlphaFunc != alphaFunc) {
        glUniform1i(p.alphaFunc, alphaFunc);
        p.lastAlphaFunc = alphaFunc;
    }
    if (p.alphaRef >= 0 && p.lastAlphaRef != alphaRef) {
        glUniform1f(p.alphaRef, alphaRef);
        p.lastAlphaRef = alphaRef;
    }
}

} // namespace KAZ::platform::gl
