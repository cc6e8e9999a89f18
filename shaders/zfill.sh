// Depth pre-pass. Lays down depth and the lit fog's share of the colour, for the lights to add
// to: fogColor x fog, where fog = 1 - exp(-(density x distance)^2) (with density 0, black). The
// passes after scale their light by exp(-(density x distance)^2), so the frame is the lit fog
// blended over the light without a pass of its own. Alpha-tested materials sample their diffuse
// texture's alpha so that the alpha test cuts holes.
//
// Options: optTexture (the material is alpha-tested).

float4x4 matProjViewMatrix;
float4x4 matWorldMatrix;
sampler2D diffuseTexture;
float3 viewPosition;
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
    float3 fog = fogColor.rgb * (1.0 - exp(-depth * depth));
    if (optTexture)
        return float4(fog, tex2D(diffuseTexture, texCoord).a);
    return float4(fog, 1.0);
}
