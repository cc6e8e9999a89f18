// Fog over lit surfaces, and the drawing of additive surfaces faded by the same fog.
//
// The fog amount is exponential-squared in the distance from the eye, as the fixed-function
// path's vertex fog: f = 1 - exp(-(density * distance)^2).
//
// Options: optAdditive (the surface is additive: draw its diffuse texture faded by the fog;
// otherwise output the fog colour with the fog amount in alpha, blended over the lit frame).

float4x4 matViewProjMatrix;
float4x4 matWorldMatrix;
float3 viewPosition;
float density;
float4 fogColor;
sampler2D diffuseMap;

struct VertexOutput {
    float4 position : POSITION;
    float2 texCoord : TEXCOORD0;
    float3 world : TEXCOORD1;
};

VertexOutput vs_main(float3 position : POSITION, float2 texCoord : TEXCOORD0) {
    VertexOutput output;
    float4 world = mul(float4(position, 1.0), matWorldMatrix);
    output.position = mul(world, matViewProjMatrix);
    output.texCoord = texCoord;
    output.world = world.xyz;
    return output;
}

float4 ps_main(float2 texCoord : TEXCOORD0, float3 world : TEXCOORD1) : COLOR0 {
    float depth = density * length(world - viewPosition);
    float fog = 1.0 - exp(-depth * depth);
    if (optAdditive)
        return tex2D(diffuseMap, texCoord) * (1.0 - fog);
    return float4(fogColor.rgb, fog);
}
