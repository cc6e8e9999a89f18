// Per-pixel lighting by point lights, added to the frame: one light per pass, or up to eight in
// one pass when the renderer defines LIGHT_COUNT (light 0 is "lightPosition", "radius",
// "lightColor"; light n is "lightn", its position and radius in one vector, and "lightColorn").
//
// Diffuse: diffuse map x diffuse colour x max(N.L, 0). Specular (optSpecular): Blinn-Phong with
// exponent "shininess", masked by the specular map's red channel (optSpecMap), only from lights
// above the surface. With a normal map (optBumpMap) the normal comes from the map in tangent
// space; otherwise from the vertex normal. With optSpecularInNormalMap the renderer has put the
// specular map's red channel into the normal map's alpha, and one read gives both. With
// optEmissive the material's own light, emissiveScale x the emissive map, joins the lights'
// sum (the renderer sets emissiveScale 1 in the one draw that lights a node, and the depth
// pre-pass then leaves it out), so that it is clipped at 1 and fogged with them. Each light
// is scaled by its colour and by the attenuation volume looked up at the surface's
// light-relative position divided by its radius (the map is addressed mirror-once, so -1 ... 1
// covers the sphere; see attenuation() for how the read is done).
//
// Lighting happens in world space: the normal and the tangent frame go through the inverse
// transpose of the world matrix, which gives the same products N.L as lighting in object space,
// and each light needs only its light-relative position (the direction to the light is its
// negative) passed to the pixel.

#ifndef LIGHT_COUNT
#define LIGHT_COUNT 1
#endif

float4x4 matViewProj;
float4x4 matWorld;
float4x4 matWorldInverse;
float3 lightPosition;
float radius;
#if LIGHT_COUNT > 1
float4 light1;
float4 lightColor1;
#endif
#if LIGHT_COUNT > 2
float4 light2;
float4 lightColor2;
#endif
#if LIGHT_COUNT > 3
float4 light3;
float4 lightColor3;
#endif
#if LIGHT_COUNT > 4
float4 light4;
float4 lightColor4;
#endif
#if LIGHT_COUNT > 5
float4 light5;
float4 lightColor5;
#endif
#if LIGHT_COUNT > 6
float4 light6;
float4 lightColor6;
#endif
#if LIGHT_COUNT > 7
float4 light7;
float4 lightColor7;
#endif
float3 viewPosition;
// Where the lit fog is laid down with this one draw's light (a surface lit in one draw), its
// density: the light, clipped at 1 as the frame would clip it, is seen through the fog. 0
// elsewhere.
float density;
// With the surface drawn once, laying down its depth and whole colour, the fog's colour: its
// share of the pixel, fogColor x (1 - seen), joins the light. Black where the depth pre-pass
// laid the fog down and the light is added to it.
float4 fogColor;

sampler2D diffuseMap;
sampler2D normalMap;
sampler2D specularMap;
sampler3D attenuationMap;
sampler2D emissiveMap;
float emissiveScale;
float4 diffuseColor;
float4 lightColor;
float shininess;

struct VertexInput {
    float3 position : POSITION;
    float2 texCoord : TEXCOORD0;
    float3 normal : NORMAL;
    float4 tangent : TANGENT;
};

struct VertexOutput {
    float4 position : POSITION;
    float2 texCoord : TEXCOORD0;
    float3 toEye : TEXCOORD1;
    float3 normal : TEXCOORD2;
    float3 tangent : TEXCOORD3;
    float3 bitangent : TEXCOORD4;
    float3 fromLight0 : TEXCOORD5;
#if LIGHT_COUNT > 1
    float3 fromLight1 : TEXCOORD6;
#endif
#if LIGHT_COUNT > 2
    float3 fromLight2 : TEXCOORD7;
#endif
#if LIGHT_COUNT > 3
    float3 fromLight3 : TEXCOORD8;
#endif
#if LIGHT_COUNT > 4
    float3 fromLight4 : TEXCOORD9;
#endif
#if LIGHT_COUNT > 5
    float3 fromLight5 : TEXCOORD10;
#endif
#if LIGHT_COUNT > 6
    float3 fromLight6 : TEXCOORD11;
#endif
#if LIGHT_COUNT > 7
    float3 fromLight7 : TEXCOORD12;
#endif
};

VertexOutput vs_main(VertexInput input) {
    VertexOutput output;
    float4 world = mul(float4(input.position, 1.0), matWorld);
    output.position = mul(world, matViewProj);
    output.texCoord = input.texCoord;
    output.fromLight0 = (world.xyz - lightPosition) / radius;
#if LIGHT_COUNT > 1
    output.fromLight1 = (world.xyz - light1.xyz) / light1.w;
#endif
#if LIGHT_COUNT > 2
    output.fromLight2 = (world.xyz - light2.xyz) / light2.w;
#endif
#if LIGHT_COUNT > 3
    output.fromLight3 = (world.xyz - light3.xyz) / light3.w;
#endif
#if LIGHT_COUNT > 4
    output.fromLight4 = (world.xyz - light4.xyz) / light4.w;
#endif
#if LIGHT_COUNT > 5
    output.fromLight5 = (world.xyz - light5.xyz) / light5.w;
#endif
#if LIGHT_COUNT > 6
    output.fromLight6 = (world.xyz - light6.xyz) / light6.w;
#endif
#if LIGHT_COUNT > 7
    output.fromLight7 = (world.xyz - light7.xyz) / light7.w;
#endif

    float3x3 inverseTranspose = (float3x3)matWorldInverse; // applied as mul(matrix, vector)
    output.normal = mul(inverseTranspose, input.normal);
    output.tangent = float3(0.0, 0.0, 0.0);
    output.bitangent = float3(0.0, 0.0, 0.0);
    if (optBumpMap) {
        float3 bitangent = cross(input.normal, input.tangent.xyz) * input.tangent.w;
        output.tangent = mul(inverseTranspose, input.tangent.xyz);
        output.bitangent = mul(inverseTranspose, bitangent);
    }
    output.toEye = viewPosition - world.xyz;
    return output;
}

// x^shininess. Where the renderer knows the exponent as a whole number it defines
// SPECULAR_POWER, and the power is built by repeated squaring: a handful of products where
// pow costs a logarithm and an exponential per light and pixel.
float specularPower(float x) {
#ifdef SPECULAR_POWER
    // x, x^2, x^4 ... multiplied in where the exponent has the bit. The loop unrolls when the
    // program is compiled, and the bits and the unused squares fold away.
    float power = 1.0;
    float square = x;
    for (int bit = 0; bit < 8; ++bit) {
        if (((SPECULAR_POWER >> bit) & 1) != 0)
            power *= square;
        square *= square;
    }
    return power;
#else
    return pow(x, shininess);
#endif
}

// The attenuation map's value at `fromLight`, as the map sampled with mirror-once addressing
// and trilinear filtering gives it. Where the renderer defines the map's texels as
// ATTENUATION_TEXELS_ij (texels (i, j, 0 ... 3) of its 4 x 4 x 4, in 0 ... 1) the filter is
// done here in arithmetic, which a software rasteriser runs at a fraction of a volume texture
// read's cost; texels that are 0 fold away when the program is compiled.
#ifdef ATTENUATION_TEXELS_00
float attenuation(float3 fromLight) {
    // Texel space: mirror-once addressing reads |u|, texel centres lie at (i + 1/2) / 4, and the
    // edge texels hold beyond them.
    float3 t = abs(fromLight) * 4.0 - 0.5;
    float3 ramp1 = saturate(t);
    float3 ramp2 = saturate(t - 1.0);
    float3 ramp3 = saturate(t - 2.0);
    // Each texel's linear weight along each axis.
    float3 w0 = 1.0 - ramp1;
    float3 w1 = ramp1 - ramp2;
    float3 w2 = ramp2 - ramp3;
    float3 w3 = ramp3;
    float4 wx = float4(w0.x, w1.x, w2.x, w3.x);
    float4 wy = float4(w0.y, w1.y, w2.y, w3.y);
    float4 wz = float4(w0.z, w1.z, w2.z, w3.z);
    // Along z, then y, then x.
    float4 row0 = float4(dot(ATTENUATION_TEXELS_00, wz),
                         dot(ATTENUATION_TEXELS_01, wz),
                         dot(ATTENUATION_TEXELS_02, wz),
                         dot(ATTENUATION_TEXELS_03, wz));
    float4 row1 = float4(dot(ATTENUATION_TEXELS_10, wz),
                         dot(ATTENUATION_TEXELS_11, wz),
                         dot(ATTENUATION_TEXELS_12, wz),
                         dot(ATTENUATION_TEXELS_13, wz));
    float4 row2 = float4(dot(ATTENUATION_TEXELS_20, wz),
                         dot(ATTENUATION_TEXELS_21, wz),
                         dot(ATTENUATION_TEXELS_22, wz),
                         dot(ATTENUATION_TEXELS_23, wz));
    float4 row3 = float4(dot(ATTENUATION_TEXELS_30, wz),
                         dot(ATTENUATION_TEXELS_31, wz),
                         dot(ATTENUATION_TEXELS_32, wz),
                         dot(ATTENUATION_TEXELS_33, wz));
    return dot(float4(dot(row0, wy), dot(row1, wy), dot(row2, wy), dot(row3, wy)), wx);
}
#else
float attenuation(float3 fromLight) {
    return tex3D(attenuationMap, fromLight).r;
}
#endif

// One light's diffuse and specular light at the pixel.
float3 shade(float3 diffuse, float3 normal, float3 toEye, float specularMask, float3 fromLight,
             float4 color) {
    float3 toLight = normalize(-fromLight);
    float lambert = dot(normal, toLight);
    float3 light = diffuse * saturate(lambert);
    // No highlight from a light below the surface; the base is kept above 0, where pow is
    // defined for every exponent (0 included: the highlight is then the whole lit side).
    if (optSpecular && lambert > 0.0)
        light += specularPower(max(dot(normal, normalize(toLight + toEye)), 1e-6)) * specularMask;
    return light * color.rgb * attenuation(fromLight);
}

float4 ps_main(VertexOutput input) : COLOR0 {
    float4 diffuse = tex2D(diffuseMap, input.texCoord) * diffuseColor;
    float3 normal;
    float normalMapAlpha = 1.0;
    if (optBumpMap) {
        float4 texel = tex2D(normalMap, input.texCoord);
        float3 mapped = texel.xyz * 2.0 - 1.0;
        normalMapAlpha = texel.a;
        normal = normalize(mapped.x * input.tangent + mapped.y * input.bitangent +
                           mapped.z * input.normal);
    } else {
        normal = normalize(input.normal);
    }
    float3 toEye = float3(0.0, 0.0, 0.0);
    float specularMask = 1.0;
    if (optSpecular) {
        toEye = normalize(input.toEye);
        if (optSpecularInNormalMap)
            specularMask = normalMapAlpha;
        else if (optSpecMap)
            specularMask = tex2D(specularMap, input.texCoord).r;
    }

    float3 color = shade(diffuse.rgb, normal, toEye, specularMask, input.fromLight0, lightColor);
#if LIGHT_COUNT > 1
    color += shade(diffuse.rgb, normal, toEye, specularMask, input.fromLight1, lightColor1);
#endif
#if LIGHT_COUNT > 2
    color += shade(diffuse.rgb, normal, toEye, specularMask, input.fromLight2, lightColor2);
#endif
#if LIGHT_COUNT > 3
    color += shade(diffuse.rgb, normal, toEye, specularMask, input.fromLight3, lightColor3);
#endif
#if LIGHT_COUNT > 4
    color += shade(diffuse.rgb, normal, toEye, specularMask, input.fromLight4, lightColor4);
#endif
#if LIGHT_COUNT > 5
    color += shade(diffuse.rgb, normal, toEye, specularMask, input.fromLight5, lightColor5);
#endif
#if LIGHT_COUNT > 6
    color += shade(diffuse.rgb, normal, toEye, specularMask, input.fromLight6, lightColor6);
#endif
#if LIGHT_COUNT > 7
    color += shade(diffuse.rgb, normal, toEye, specularMask, input.fromLight7, lightColor7);
#endif
    if (optEmissive)
        color += tex2D(emissiveMap, input.texCoord).rgb * emissiveScale;
    // Clipping each draw's light at 1 gives the frame's clipped sum whatever the draws.
    float fogDepth = density * length(input.toEye);
    float seen = exp(-fogDepth * fogDepth);
    return float4(saturate(color) * seen + fogColor.rgb * (1.0 - seen), diffuse.a);
}
