#pragma once

// HLSL sources shared by the shader tests and the shader benchmark.
namespace KAZ::test {

// Per-pixel point light with bump, specular and attenuation maps, and exponential fog: four
// samplers, as the lighting shaders of the set use, behind the option preamble.
inline const char* const kLightingShader = R"(static const bool optBumpMap = true;
static const bool optSpecMap = true;
static const bool optSpecular = true;
float4x4 matViewProj;
float4x4 matWorld;
float4x4 matWorldInverse;
float3 lightPosition;
float3 viewPosition;
float lightRadius;

struct VS_INPUT {
    float3 position : POSITION;
    float2 uv : TEXCOORD0;
    float3 normal : NORMAL;
    float4 tangent : TANGENT;
};

struct VS_OUTPUT {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
    float3 toLight : TEXCOORD1;
    float3 toEye : TEXCOORD2;
    float3 attenuation : TEXCOORD3;
    float fogDistance : TEXCOORD4;
};

VS_OUTPUT vs_main(VS_INPUT input)
{
    VS_OUTPUT o;
    float4 world = mul(float4(input.position, 1), matWorld);
    o.position = mul(world, matViewProj);
    o.uv = input.uv;
    float3 n = normalize(mul(input.normal, (float3x3)matWorld));
    float3 t = normalize(mul(input.tangent.xyz, (float3x3)matWorld));
    float3 b = cross(n, t) * input.tangent.w;
    float3x3 toTangent = float3x3(t, b, n);
    float3 l = lightPosition - world.xyz;
    float3 e = viewPosition - world.xyz;
    o.toLight = mul(toTangent, l);
    o.toEye = mul(toTangent, e);
    o.attenuation = l / lightRadius;
    o.fogDistance = length(e);
    return o;
}

sampler2D diffuseMap;
sampler2D normalMap;
sampler2D specularMap;
sampler3D attenuationMap;
float4 diffuseColor;
float4 lightColor;
float4 fogColor;
float density;
float shininess;

float4 ps_main(VS_OUTPUT input) : COLOR
{
    float4 albedo = tex2D(diffuseMap, input.uv) * diffuseColor;
    float3 n = float3(0, 0, 1);
    if (optBumpMap)
        n = normalize(tex2D(normalMap, input.uv).xyz * 2 - 1);
    float3 l = normalize(input.toLight);
    float3 e = normalize(input.toEye);
    float diffuse = saturate(dot(n, l));
    float specular = 0;
    if (optSpecular) {
        float3 h = normalize(l + e);
        specular = pow(saturate(dot(n, h)), shininess);
        if (optSpecMap)
            specular *= tex2D(specularMap, input.uv).r;
    }
    float attenuation = tex3D(attenuationMap, input.attenuation * 0.5 + 0.5).r;
    float4 lit = (albedo * diffuse + specular) * lightColor * attenuation;
    float fog = exp(-input.fogDistance * density);
    lit.rgb = lerp(fogColor.rgb, lit.rgb, fog);
    return float4(lit.rgb, albedo.a);
}
)";

// Direct3D 9 idioms beyond the lighting shader: out parameters, projective and biased
// lookups, clip(), half types, vertex texture fetch.
inline const char* const kIdiomShader = R"(
float4x4 matViewProj;
sampler2D s0;
samplerCUBE env;
half4 tint;
void vs_main(float4 p : POSITION, float3 n : NORMAL, out float4 oPos : POSITION,
             out float2 oUv : TEXCOORD0, out float4 oProj : TEXCOORD1, out float3 oN : TEXCOORD2,
             out float4 oColour : COLOR0, out float oFog : FOG)
{
    oPos = mul(p, matViewProj);
    oUv = p.xy;
    oProj = oPos;
    oN = reflect(n, float3(0, 1, 0));
    oColour = float4(n, 1);
    oFog = oPos.z;
}
void ps_main(in float2 uv : TEXCOORD0, in float4 proj : TEXCOORD1, float3 n : TEXCOORD2,
             float4 colour : COLOR0, out float4 result : COLOR0)
{
    float4 a = tex2Dproj(s0, proj) + tex2Dbias(s0, float4(uv, 0, 1)) + texCUBE(env, n);
    clip(a.a - 0.5);
    result = saturate(lerp(a, tint, 0.5)) * pow(a.r, 2.0) * colour;
}
float4 vs_fetch(float4 p : POSITION) : POSITION
{
    return tex2Dlod(s0, float4(p.xy, 0, 0)) + p;
}
float4 ps_depth(float2 uv : TEXCOORD0, out float depth : DEPTH) : COLOR
{
    depth = uv.x;
    return float4(uv, 0, 1);
}
)";

} // namespace KAZ::test
