/*
 * Generates GLSL 3.30 source for a fixed-function vertex or pixel stage from a key of small state
 * codes. Each key also yields a text that serves as the lookup name of its program, so whatever
 * changes the generated source has to show up in that text. Decisions found in the key are taken
 * while generating and leave no branch in the shader, while values such as colours, matrices and
 * light positions stay uniforms. The two stages meet through the varyings named by vary(), with
 * the same VaryingBits telling the vertex side what to write and the pixel side what it may read.
 */
#include "platform/gpu/FixedFunctionShaders.h"

#include <sstream>

#include "platform/shader/GlslInterface.h"

namespace KAZ::platform {

namespace {

std::string num(int value) {
    return std::to_string(value);
}

// Names of the shared interface: vertex input and varying of a semantic.
std::string in(const std::string& semantic) {
    return glsl::InputPrefix + semantic;
}
std::string vary(const std::string& semantic) {
    return glsl::VaryingPrefix + semantic;
}

} // namespace

// The leading v keeps vertex keys apart from pixel keys, which start with p, since the device
// stores both kinds in one map. Fields written without a separator rely on being one digit long; a
// code that could reach 10 needs a separator, or two different keys could give the same text.
std::string FixedVertexKey::text() const {
    std::ostringstream out;
    out << "v" << int(lighting) << int(specular) << int(localViewer) << int(normalizeNormals)
        << int(colorVertex) << int(hasNormal) << int(hasColor0) << int(hasColor1)
        << int(diffuseSource) << int(specularSource) << int(ambientSource) << int(emissiveSource)
        << ':';
    for (FixedLight light : lights)
        out << int(light);
    out << ':' << int(fogMode) << int(fogDepth) << int(rangeFog) << int(flat) << ':' << outputs
        << ':' << texInputs;
    // Stages whose coordinates are not written are left out, so leftover settings on them do not
    // produce a second copy of the same program.
    for (int s = 0; s < MaxStages; ++s)
        if (outputs & (VaryingTexCoord0 << s))
            out << ',' << int(texIndex[s]) << int(texGen[s]) << int(texTransform[s]);
    return out.str();
}

std::string FixedPixelKey::text() const {
    std::ostringstream out;
    out << "p" << int(stageCount) << int(specular) << int(fog) << int(flat) << ':' << inputs;
    for (int s = 0; s < stageCount; ++s) {
        const FixedStage& st = stages[s];
        // Operation codes go up to 10, hence the dots between these fields; the complement,
        // target, texture and project codes that follow are single digits.
        out << ',' << int(st.colorOp) << '.' << int(st.colorArg1) << '.' << int(st.colorArg2) << '.'
            << int(st.alphaOp) << '.' << int(st.alphaArg1) << '.' << int(st.alphaArg2) << '.'
            << int(st.colorComplement) << int(st.alphaComplement) << int(st.resultTemp)
            << int(st.texture) << int(st.project);
    }
    return out.str();
}

std::string fixedVertexGlsl(const FixedVertexKey& key) {
    std::ostringstream s;
    // Flat shading is an interpolation qualifier on the two colour varyings. The pixel key carries
    // the same flag, so both sides can declare the colours alike.
    const char* flat = key.flat ? "flat " : "";
    s << "#version 330 core\n"
         "in vec4 "
      << in("POSITION0") << ";\n";
    if (key.hasNormal)
        s << "in vec3 " << in("NORMAL0") << ";\n";
    if (key.hasColor0)
        s << "in vec4 " << in("COLOR0") << ";\n";
    if (key.hasColor1)
        s << "in vec4 " << in("COLOR1") << ";\n";
    // Declares the coordinate sets the vertex data has, by set number. Which set feeds which stage
    // is decided later through texIndex.
    for (int n = 0; n < MaxStages; ++n)
        if (key.texInputs & (1u << n))
            s << "in vec4 " << in("TEXCOORD" + num(n)) << ";\n";
    s << "uniform mat4 kaz_worldView;\n"
         "uniform mat4 kaz_projection;\n"
         "uniform mat3 kaz_normalMatrix;\n"
         "uniform vec2 "
      << glsl::PixelOffset
      << ";\n"
         "uniform vec4 kaz_matDiffuse;\n"
         "uniform vec4 kaz_matAmbient;\n"
         "uniform vec4 kaz_matSpecular;\n"
         "uniform vec4 kaz_matEmissive;\n"
         "uniform float kaz_matPower;\n"
         "uniform vec4 kaz_globalAmbient;\n"
         "uniform vec4 kaz_lightDiffuse[8];\n"
         "uniform vec4 kaz_lightSpecular[8];\n"
         "uniform vec4 kaz_lightAmbient[8];\n"
         "uniform vec3 kaz_lightPosition[8];\n"
         "uniform vec3 kaz_lightDirection[8];\n"
         "uniform vec4 kaz_lightAttenuation[8];\n"
         "uniform vec3 kaz_lightSpot[8];\n"
         "uniform vec4 kaz_fogParams;\n"
         "uniform mat4 kaz_texMatrix[8];\n";
    if (key.outputs & VaryingColor0)
        s << flat << "out vec4 " << vary("COLOR0") << ";\n";
    if (key.outputs & VaryingColor1)
        s << flat << "out vec4 " << vary("COLOR1") << ";\n";
    if (key.outputs & VaryingFog)
        s << "out float " << vary("FOG0") << ";\n";
    for (int n = 0; n < MaxStages; ++n)
        if (key.outputs & (VaryingTexCoord0 << n))
            s << "out vec4 " << vary("TEXCOORD" + num(n)) << ";\n";

    // Vectors stand on the left of the matrices here and below, so each result component is the
    // dot product with one matrix column. Swapping the operands would apply the transposed matrix.
    // The name pc is the position after kaz_worldView, which lighting, fog and generated
    // coordinates all work from.
    s << "void main() {\n"
         "    vec4 pc = "
      << in("POSITION0")
      << " * kaz_worldView;\n"
         "    gl_Position = pc * kaz_projection;\n";
    // Without a normal the vector is zero, so ndl becomes 0 for each light and only ambient and
    // emissive light reach the vertex. Normalizing is skipped in that case, as a zero vector has
    // no direction.
    s << "    vec3 normal = "
      << (key.hasNormal ? in("NORMAL0") + " * kaz_normalMatrix" : "vec3(0.0)") << ";\n";
    if (key.normalizeNormals && key.hasNormal)
        s << "    normal = normalize(normal);\n";
    // A missing diffuse colour counts as opaque white and a missing specular colour as zero. With
    // lighting off these values go straight to the outputs.
    s << "    vec4 vertexDiffuse = " << (key.hasColor0 ? in("COLOR0") : "vec4(1.0)") << ";\n";
    s << "    vec4 vertexSpecular = " << (key.hasColor1 ? in("COLOR1") : "vec4(0.0)") << ";\n";
    s << "    vec4 diffuseOut = vertexDiffuse;\n"
         "    vec4 specularOut = vertexSpecular;\n";
    if (key.lighting) {
        // A material source naming a colour the vertex lacks falls back to the material.
        auto source = [&](int src, const char* material) -> std::string {
            if (key.colorVertex && src == 1 && key.hasColor0)
                return in("COLOR0");
            if (key.colorVertex && src == 2 && key.hasColor1)
                return in("COLOR1");
            return material;
        };
        // md, ma, ms and me are the diffuse, ambient, specular and emissive material colours, each
        // resolved to a vertex input or a uniform while generating.
        s << "    vec4 md = " << source(key.diffuseSource, "kaz_matDiffuse") << ";\n"
          << "    vec4 ma = " << source(key.ambientSource, "kaz_matAmbient") << ";\n"
          << "    vec4 ms = " << source(key.specularSource, "kaz_matSpecular") << ";\n"
          << "    vec4 me = " << source(key.emissiveSource, "kaz_matEmissive") << ";\n";
        s << "    vec3 ambientSum = kaz_globalAmbient.rgb;\n"
             "    vec3 diffuseSum = vec3(0.0);\n"
             "    vec3 specularSum = vec3(0.0);\n"
             "    vec3 toEye = "
          << (key.localViewer ? "-normalize(pc.xyz)" : "vec3(0.0, 0.0, 1.0)") << ";\n";
        // Emits one block per light in use, with the slot number written in as the uniform index.
        // Slots may have gaps: lights in slots 0 and 3 give two blocks that read elements 0 and 3.
        // The braces in the GLSL let the blocks reuse the same local names.
        for (int i = 0; i < MaxFixedLights; ++i) {
            FixedLight type = key.lights[i];
            if (type == FixedLight::None)
                continue;
            std::string n = num(i);
            s << "    {\n";
            if (type == FixedLight::Directional) {
                s << "        vec3 L = -kaz_lightDirection[" << n << "];\n"
                  << "        float att = 1.0;\n";
            } else {
                // The attenuation vector holds the constant, linear and quadratic factors and, in
                // w, the range. With (1, 0, 0.25, 10) a distance of 2 gives 1 / (1 + 0.25 * 4) =
                // 0.5, and a distance of 11 gives 0. The distance test avoids dividing by zero for
                // a vertex at the light itself.
                s << "        vec3 d = kaz_lightPosition[" << n << "] - pc.xyz;\n"
                  << "        float dist = length(d);\n"
                  << "        vec3 L = dist > 0.0 ? d / dist : vec3(0.0);\n"
                  << "        vec4 a = kaz_lightAttenuation[" << n << "];\n"
                  << "        float att = dist > a.w ? 0.0 : 1.0 / max(a.x + a.y * dist + a.z * "
                     "dist * dist, 1e-20);\n";
                // In sp, x is the cosine of the inner cone, y that of the outer cone and z the
                // falloff exponent. With (0.9, 0.8, 1) a rho of 0.85 gives 0.5, above 0.9 the
                // light is full and at 0.8 or below it is dark.
                if (type == FixedLight::Spot)
                    s << "        vec3 sp = kaz_lightSpot[" << n << "];\n"
                      << "        float rho = dot(-kaz_lightDirection[" << n << "], L);\n"
                      << "        float spot = rho > sp.x ? 1.0 : (rho <= sp.y ? 0.0 : "
                         "pow(max((rho - sp.y) / max(sp.x - sp.y, 1e-6), 0.0), sp.z));\n"
                      << "        att *= spot;\n";
            }
            s << "        float ndl = max(dot(normal, L), 0.0);\n"
              << "        ambientSum += att * kaz_lightAmbient[" << n << "].rgb;\n"
              << "        diffuseSum += att * ndl * kaz_lightDiffuse[" << n << "].rgb;\n";
            // Highlights are added only where the surface faces the light. When the key has
            // specular off, specularSum stays zero and the lit specular colour comes out black.
            if (key.specular)
                s << "        vec3 H = normalize(toEye + L);\n"
                  << "        float ndh = max(dot(normal, H), 0.0);\n"
                  << "        if (ndl > 0.0) specularSum += att * pow(ndh, kaz_matPower) * "
                     "kaz_lightSpecular["
                  << n << "].rgb;\n";
            s << "    }\n";
        }
        // Lighting replaces only the colour channels; alpha is taken from the diffuse and specular
        // material sources. The sums are clamped once, after the last light, so no light is cut
        // off early.
        s << "    diffuseOut = vec4(clamp(me.rgb + ma.rgb * ambientSum + md.rgb * diffuseSum, "
             "0.0, 1.0), md.a);\n"
             "    specularOut = vec4(clamp(ms.rgb * specularSum, 0.0, 1.0), ms.a);\n";
    }
    if (key.outputs & VaryingColor0)
        s << "    " << vary("COLOR0") << " = diffuseOut;\n";
    if (key.outputs & VaryingColor1)
        s << "    " << vary("COLOR1") << " = specularOut;\n";
    if (key.outputs & VaryingFog) {
        s << "    float fogDistance = " << (key.rangeFog ? "length(pc.xyz)" : "abs(pc.z)") << ";\n";
        std::string fog;
        // With fogDepth set, the raw distance is passed on and the pixel program computes the
        // factor. Otherwise the factor is computed here, 1 meaning no fog. In kaz_fogParams x is
        // the start, y the end and z the density: linear fog from 10 to 20 gives (20 - 15) / 10 =
        // 0.5 at distance 15.
        if (key.fogDepth)
            fog = "fogDistance";
        else if (key.fogMode == 1)
            fog = "clamp(1.0 / exp(fogDistance * kaz_fogParams.z), 0.0, 1.0)";
        else if (key.fogMode == 2)
            fog = "clamp(1.0 / exp(pow(fogDistance * kaz_fogParams.z, 2.0)), 0.0, 1.0)";
        else if (key.fogMode == 3)
            fog = "clamp((kaz_fogParams.y - fogDistance) / (kaz_fogParams.y - kaz_fogParams.x), "
                  "0.0, 1.0)";
        else
            fog = "1.0";
        s << "    " << vary("FOG0") << " = " << fog << ";\n";
    }
    // The reflected vector is declared once in main and shared by the stages that use generator 3
    // or 4; declaring it per stage would define the same name twice.
    bool needsReflection = false;
    for (int n = 0; n < MaxStages; ++n)
        if ((key.outputs & (VaryingTexCoord0 << n)) && key.texGen[n] >= 3)
            needsReflection = true;
    if (needsReflection)
        s << "    vec3 reflected = reflect(normalize(pc.xyz), normal);\n";
    for (int n = 0; n < MaxStages; ++n) {
        if (!(key.outputs & (VaryingTexCoord0 << n)))
            continue;
        std::string coord;
        switch (key.texGen[n]) {
        case 1:
            coord = "vec4(normal, 1.0)";
            break;
        case 2:
            coord = "vec4(pc.xyz, 1.0)";
            break;
        case 3:
            coord = "vec4(reflected, 1.0)";
            break;
        // Maps the reflected vector to sphere map coordinates: (0, 0, 1) lands in the centre at
        // (0.5, 0.5), and (1, 0, 0) at about (0.85, 0.5). The floor of 1e-6 keeps (0, 0, -1) from
        // dividing by zero.
        case 4:
            coord = "vec4(reflected.xy / (2.0 * max(length(reflected + vec3(0.0, 0.0, 1.0)), "
                    "1e-6)) + 0.5, 0.0, 1.0)";
            break;
        // Passes a vertex coordinate set through, chosen by texIndex, so several stages can share
        // one set. If the vertex data lacks that set, the stage gets the origin with w = 1.
        default:
            coord = key.texInputs & (1u << key.texIndex[n])
                        ? in("TEXCOORD" + num(key.texIndex[n]))
                        : std::string("vec4(0.0, 0.0, 0.0, 1.0)");
            break;
        }
        if (key.texTransform[n])
            coord = "(" + coord + " * kaz_texMatrix[" + num(n) + "])";
        s << "    " << vary("TEXCOORD" + num(n)) << " = " << coord << ";\n";
    }
    // Scaling by w cancels the later perspective divide, so the shift is the same on screen at
    // every depth: with w = 4, an offset of 1/640 is added as 4/640 and divided back to 1/640.
    s << "    gl_Position.xy += " << glsl::PixelOffset
      << " * gl_Position.w;\n"
         "}\n";
    return s.str();
}

namespace {

// Builds one operand as GLSL text. Codes outside 1 to 4 read the diffuse colour. The parentheses
// around a complement matter, because operation() pastes operands next to * and - without adding
// its own.
std::string argument(uint8_t arg, bool complement, const char* swizzle) {
    std::string value;
    switch (arg) {
    case 1:
        value = "current";
        break;
    case 2:
        value = "tex";
        break;
    case 3:
        value = "specular";
        break;
    case 4:
        value = "temp";
        break;
    default:
        value = "diffuse";
        break;
    }
    value += swizzle;
    if (complement)
        return "(1.0 - " + value + ")";
    return value;
}

// Combines two operands as text, used with .rgb operands for colour and .a operands for alpha.
// Results that can leave 0..1 are clamped at once, so the next stage starts from a clamped value.
std::string operation(uint8_t op, const std::string& a1, const std::string& a2) {
    switch (op) {
    case 1:
        return a1;
    case 2:
        return a2;
    case 4:
        return "clamp(" + a1 + " * " + a2 + " * 2.0, 0.0, 1.0)";
    case 5:
        return "clamp(" + a1 + " * " + a2 + " * 4.0, 0.0, 1.0)";
    case 6:
        return "clamp(" + a1 + " + " + a2 + ", 0.0, 1.0)";
    // A signed add, with 0.5 as the neutral value: 0.75 and 0.5 give 0.75, while 0.75 and 0.25
    // give 0.5.
    case 7:
        return "clamp(" + a1 + " + " + a2 + " - 0.5, 0.0, 1.0)";
    case 8:
        return "clamp((" + a1 + " + " + a2 + " - 0.5) * 2.0, 0.0, 1.0)";
    case 9:
        return "clamp(" + a1 + " - " + a2 + ", 0.0, 1.0)";
    // Adds with a soft limit: 0.5 and 0.5 give 1.0 - 0.25 = 0.75, and two operands within 0..1
    // never exceed 1.
    case 10:
        return "clamp(" + a1 + " + " + a2 + " - " + a1 + " * " + a2 + ", 0.0, 1.0)";
    // Code 3 and codes not listed multiply. Alpha code 0 does not arrive here, as fixedPixelGlsl
    // handles it first.
    default:
        return a1 + " * " + a2;
    }
}

} // namespace

std::string fixedPixelGlsl(const FixedPixelKey& key) {
    std::ostringstream s;
    const char* flat = key.flat ? "flat " : "";
    s << "#version 330 core\n";
    if (key.inputs & VaryingColor0)
        s << flat << "in vec4 " << vary("COLOR0") << ";\n";
    if (key.inputs & VaryingColor1)
        s << flat << "in vec4 " << vary("COLOR1") << ";\n";
    if ((key.inputs & VaryingFog) && key.fog)
        s << "in float " << vary("FOG0") << ";\n";
    // Only the stages that run get inputs and samplers. The vertex stage may write further
    // coordinates, which GLSL allows to go unread.
    for (int n = 0; n < key.stageCount; ++n) {
        if (key.inputs & (VaryingTexCoord0 << n))
            s << "in vec4 " << vary("TEXCOORD" + num(n)) << ";\n";
        // Indexed by the stage's texture code, which therefore has to stay within 0..3.
        const char* sampler[] = {"", "sampler2D", "samplerCube", "sampler3D"};
        if (key.stages[n].texture)
            s << "uniform " << sampler[key.stages[n].texture] << " kaz_texture" << n << ";\n";
    }
    s << "uniform vec4 kaz_fogColor;\n"
         "uniform vec4 kaz_fogParams;\n"
      << glsl::alphaTestDeclarations() << "layout(location = 0) out vec4 " << glsl::FragColor
      << ";\n"
         "void main() {\n";
    s << "    vec4 diffuse = " << (key.inputs & VaryingColor0 ? vary("COLOR0") : "vec4(1.0)")
      << ";\n";
    s << "    vec4 specular = " << (key.inputs & VaryingColor1 ? vary("COLOR1") : "vec4(0.0)")
      << ";\n";
    // Registers of the stage chain: current starts as the diffuse colour and passes from stage to
    // stage, temp is a second result register, and tex is replaced at each stage.
    s << "    vec4 current = diffuse;\n"
         "    vec4 temp = vec4(0.0);\n"
         "    vec4 tex;\n";
    for (int n = 0; n < key.stageCount; ++n) {
        const FixedStage& st = key.stages[n];
        std::string coord = key.inputs & (VaryingTexCoord0 << n)
                                ? vary("TEXCOORD" + num(n))
                                : std::string("vec4(0.0, 0.0, 0.0, 1.0)");
        // Divides the whole coordinate by one of its components, chosen by project - 1. With
        // project = 3, (2, 4, 2, 1) becomes (1, 2, 1, 0.5). Other values leave the coordinate as
        // it is.
        if (st.project >= 1 && st.project <= 4) {
            const char* comps = "xyzw";
            coord = "(" + coord + " / " + coord + "." + comps[st.project - 1] + ")";
        }
        switch (st.texture) {
        case 1:
            s << "    tex = texture(kaz_texture" << n << ", " << coord << ".xy);\n";
            break;
        case 2:
        case 3:
            s << "    tex = texture(kaz_texture" << n << ", " << coord << ".xyz);\n";
            break;
        // A stage without a texture sees opaque white, so multiplying by tex leaves the other
        // operand unchanged.
        default:
            s << "    tex = vec4(1.0);\n";
            break;
        }
        std::string color =
            operation(st.colorOp, argument(st.colorArg1, st.colorComplement & 1, ".rgb"),
                      argument(st.colorArg2, st.colorComplement & 2, ".rgb"));
        // Alpha operation 0 keeps the alpha of current, even when the stage writes its result to
        // temp.
        std::string alpha =
            st.alphaOp == 0
                ? std::string("current.a")
                : operation(st.alphaOp, argument(st.alphaArg1, st.alphaComplement & 1, ".a"),
                            argument(st.alphaArg2, st.alphaComplement & 2, ".a"));
        s << "    " << (st.resultTemp ? "temp" : "current") << " = vec4(" << color << ", " << alpha
          << ");\n";
    }
    s << "    vec4 color = current;\n";
    // The specular colour is added after the last stage and before fog, so fog covers the
    // highlights too.
    if (key.specular)
        s << "    color.rgb = clamp(color.rgb + specular.rgb, 0.0, 1.0);\n";
    // Mode 1 takes a finished factor from the vertex stage; the other modes treat the same varying
    // as a distance. When the vertex stage writes no fog, mode 1 uses a factor of 1 and the
    // exponential modes a distance of 0, which also gives 1, so the colour stays unfogged.
    if (key.fog) {
        bool haveFog = key.inputs & VaryingFog;
        std::string depth = haveFog ? vary("FOG0") : "0.0";
        switch (key.fog) {
        case 1:
            s << "    float fog = " << (haveFog ? vary("FOG0") : "1.0") << ";\n";
            break;
        case 2:
            s << "    float fog = 1.0 / exp(" << depth << " * kaz_fogParams.z);\n";
            break;
        case 3:
            s << "    float fog = 1.0 / exp(pow(" << depth << " * kaz_fogParams.z, 2.0));\n";
            break;
        default:
            s << "    float fog = (kaz_fogParams.y - " << depth
              << ") / (kaz_fogParams.y - kaz_fogParams.x);\n";
            break;
        }
        // A factor of 1 keeps the pixel and 0 gives pure fog colour. Only rgb is mixed, so the
        // alpha test below still sees the alpha of the stage chain.
        s << "    color.rgb = mix(kaz_fogColor.rgb, color.rgb, clamp(fog, 0.0, 1.0));\n";
    }
    s << glsl::alphaTestGlsl("color");
    s << "    " << glsl::FragColor
      << " = color;\n"
         "}\n";
    return s.str();
}

} // namespace KAZ::platform
