// Volumetric light: the light scattered toward the eye by fog inside a point light's sphere,
// added over every visible surface. The attenuation volume's fall-off (the same polynomial as
// the per-pixel light's) is integrated in closed form along the view ray from the eye to the
// surface; the integral is weighted by the fog density and the volumetric intensity.

float4x4 matViewProjMatrix;
float4x4 matWorld;
float3 viewPosition;
float3 lightPosition;
float4 lightColor;
float lightRadius;
float density;
float volumeLightIntensity;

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

    // In units of the radius R, along the ray s = t + b with t the distance from the eye: the
    // squared distance to the light is s^2 + h^2, and the fall-off u (0.33 + 0.67 u) with
    // u = k - s^2, k = 1 - h^2, is a polynomial in s whose integral is exact.
    float3 fromLight = (viewPosition - lightPosition) / lightRadius;
    float b = dot(fromLight, direction);
    float k = 1.0 - (dot(fromLight, fromLight) - b * b);
    if (k <= 0.0)
        return float4(0.0, 0.0, 0.0, 1.0);
    float m = sqrt(k);
    float s0 = clamp(b, -m, m);
    float s1 = clamp(b + rayLength / lightRadius, -m, m);
    float a0 = s0 * s0, a1 = s1 * s1;
    float once = k * (s1 - s0) - (a1 * s1 - a0 * s0) / 3.0;
    float twice = k * k * (s1 - s0) - 2.0 * k * (a1 * s1 - a0 * s0) / 3.0 +
                  (a1 * a1 * s1 - a0 * a0 * s0) / 5.0;
    float scattered = lightRadius * (0.33 * once + 0.67 * twice) * density * volumeLightIntensity;
    return float4(lightColor.rgb * scattered, 1.0);
}
