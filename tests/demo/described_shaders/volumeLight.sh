// Volumetric light, one point light per pass over every visible surface: the light scattered
// toward the eye inside the light's sphere, summed in steps along the view ray from the eye to
// the surface, each step weighted by the attenuation volume, and the sum by the fog density and
// the volumetric intensity.

float4x4 matViewProjMatrix;
float4x4 matWorld;
float3 viewPosition;
float3 lightPosition;
float4 lightColor;
float lightRadius;
float density;
float volumeLightIntensity;
sampler3D attenuationMap;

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
    // Only the stretch of the ray inside the sphere is stepped through.
    float3 ray = world - viewPosition;
    float rayLength = length(ray);
    float3 direction = ray / max(rayLength, 0.0001);
    float3 fromLight = viewPosition - lightPosition;
    float b = dot(fromLight, direction);
    float h = lightRadius * lightRadius - (dot(fromLight, fromLight) - b * b);
    if (h <= 0.0)
        return float4(0.0, 0.0, 0.0, 1.0);
    float m = sqrt(h);
    float t0 = clamp(-b - m, 0.0, rayLength);
    float t1 = clamp(-b + m, 0.0, rayLength);
    float step = (t1 - t0) / 32.0;
    float sum = 0.0;
    for (int i = 0; i < 32; ++i) {
        float3 p = fromLight + direction * (t0 + (float(i) + 0.5) * step);
        sum += tex3D(attenuationMap, p / lightRadius).r;
    }
    return float4(lightColor.rgb * (sum * step * density * volumeLightIntensity), 1.0);
}
