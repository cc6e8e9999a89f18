// Volumetric light: the light scattered toward the eye by fog inside a point light's sphere,
// added over every visible surface. The view ray from the eye to the surface is clipped to the
// sphere and the attenuation volume is integrated along the clipped segment with a few samples;
// the sum is weighted by the fog density and the volumetric intensity.

float4x4 matViewProjMatrix;
float4x4 matWorld;
float3 viewPosition;
float3 lightPosition;
float4 lightColor;
float lightRadius;
float density;
float volumeLightIntensity;
sampler3D attenuationMap;

static const int kSamples = 8;

struct VertexOutput {
    float4 position : POSITION;
    float3 world : TEXCOORD0;
};

VertexOutput vs_main(float3 position : POSITION) {
    VertexOutput output;
    float4 world = mul(float4(position, 1.0), matWorld);
    output.position = mul(world, matViewProjMatrix);
    output.world = world.xyz;
    return output;
}

float4 ps_main(float3 world : TEXCOORD0) : COLOR0 {
    float3 ray = world - viewPosition;
    float rayLength = length(ray);
    float3 direction = ray / max(rayLength, 0.0001);

    // Ray-sphere intersection: t^2 + 2bt + c = 0 with the eye as origin.
    float3 fromLight = viewPosition - lightPosition;
    float b = dot(fromLight, direction);
    float c = dot(fromLight, fromLight) - lightRadius * lightRadius;
    float disc = b * b - c;
    if (disc <= 0.0)
        return float4(0.0, 0.0, 0.0, 0.0);
    float root = sqrt(disc);
    float enter = clamp(-b - root, 0.0, rayLength);
    float leave = clamp(-b + root, 0.0, rayLength);
    float span = leave - enter;

    float sum = 0.0;
    float stride = span / kSamples;
    for (int i = 0; i < kSamples; ++i) {
        float3 samplePoint = viewPosition + direction * (enter + (i + 0.5) * stride);
        sum += tex3D(attenuationMap, (samplePoint - lightPosition) / lightRadius).r;
    }
    float scattered = sum * stride * density * volumeLightIntensity;
    return float4(lightColor.rgb * scattered, 0.0);
}
