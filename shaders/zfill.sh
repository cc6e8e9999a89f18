// Depth pre-pass. Lays down depth and what a surface shows besides the lights, for the lights
// to add to: an emissive material's own light, emissiveScale x the emissive map (emissiveScale
// 0, or no emissive map: black), and, where the renderer sets "density" (a surface whose light
// comes in at most one draw, which clips it at 1 itself), the lit fog's share of the frame:
// fogColor x fog with fog = 1 - exp(-(density x distance)^2), the rest seen through the fog.
// Elsewhere the lit fog is blended over the frame afterwards. Alpha-tested materials sample
// their diffuse texture's alpha so that the alpha test cuts holes.
//
// Options: optTexture (the material is alpha-tested), optEmissive (it has an emissive map).

float4x4 matProjViewMatrix;
float4x4 matWorldMatrix;
sampler2D diffuseTexture;
sampler2D emissiveMap;
float3 viewPosition;
float emissiveScale;
float density;
float4 fogColor;

struct VertexOutput {
    float4 position : POSITION;
    float2 texCoord : TEXCOORD0;
    float3 toEye : TEXCOORD1;
};

VertexOutput vs_main(float3 position : POSITION, float2 texCoord : TEXCOORD0) {
    VertexOutput output;
    float4 world = mul(float4(position, 1.0), matWorldMatrix);
    output.position = mul(world, matProjViewMatrix);
    output.texCoord = texCoord;
    output.toEye = viewPosition - world.xyz;
    return output;
}

float4 ps_main(float2 texCoord : TEXCOORD0, float3 toEye : TEXCOORD1) : COLOR0 {
    float depth = density * length(toEye);
    float seen = exp(-depth * depth);
    float3 colour = fogColor.rgb * (1.0 - seen);
    if (optEmissive)
        colour += tex2D(emissiveMap, texCoord).rgb * (emissiveScale * seen);
    if (optTexture)
        return float4(colour, tex2D(diffuseTexture, texCoord).a);
    return float4(colour, 1.0);
}

// The distance from the eye to the surface (red), for the volumetric light, which works the
// light scattered along each pixel's ray out from it. Alpha-tested materials cut their holes.
float4 ps_distance(float2 texCoord : TEXCOORD0, float3 toEye : TEXCOORD1) : COLOR0 {
    if (optTexture)
        return float4(length(toEye), 0.0, 0.0, tex2D(diffuseTexture, texCoord).a);
    return float4(length(toEye), 0.0, 0.0, 1.0);
}
