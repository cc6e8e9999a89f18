// Volumetric light: the light scattered toward the eye by fog inside a point light's sphere,
// added over every visible surface. Its fall-off is its own, not the attenuation map's: at a
// distance d from a light of radius r it is u (0.33 + 0.67 u) with u = 1 - (d / r)^2, a
// polynomial in the distance along the ray, so that its integral along the ray from the eye to
// the surface comes in closed form. Like the map it is 1 at the centre and 0 at the radius, but
// it falls off more slowly in between: 0.62 at half the radius where the map gives 0.57, 0.27
// at three quarters where the map gives 0.21. The integral is weighted by the fog density and
// the volumetric intensity. ps_main draws it over a surface; ps_screen over a whole target at
// once, from the distances the surfaces laid down (which spares drawing every surface again for
// the lights).
//
// One light per pass, or up to six in one pass when the renderer defines LIGHT_COUNT (light 0
// is "lightPosition", "lightColor", "lightRadius"; light n is "lightn", its position and radius
// in one vector, and "lightColorn").

#ifndef LIGHT_COUNT
#define LIGHT_COUNT 1
#endif

float4x4 matViewProjMatrix;
float4x4 matWorld;
float3 viewPosition;
float3 lightPosition;
float4 lightColor;
float lightRadius;
#if LIGHT_COUNT > 1
float4 light1; // position, radius
float4 lightColor1;
#endif
#if LIGHT_COUNT > 2
float4 light2; // position, radius
float4 lightColor2;
#endif
#if LIGHT_COUNT > 3
float4 light3; // position, radius
float4 lightColor3;
#endif
#if LIGHT_COUNT > 4
float4 light4; // position, radius
float4 lightColor4;
#endif
#if LIGHT_COUNT > 5
float4 light5; // position, radius
float4 lightColor5;
#endif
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

// The light one point light scatters toward the eye along the ray from the eye (`direction`,
// `rayLength` to the surface).
float3 scatter(float3 direction, float rayLength, float3 position, float4 color, float radius) {
    // In units of the radius, along the ray s = t + b with t the distance from the eye: the
    // squared distance to the light is s^2 + h^2, and the fall-off u (0.33 + 0.67 u) with
    // u = k - s^2, k = 1 - h^2, is a polynomial in s whose integral is exact.
    float3 fromLight = (viewPosition - position) / radius;
    float b = dot(fromLight, direction);
    float k = 1.0 - (dot(fromLight, fromLight) - b * b);
    if (k <= 0.0)
        return float3(0.0, 0.0, 0.0);
    float m = sqrt(k);
    float s0 = clamp(b, -m, m);
    float s1 = clamp(b + rayLength / radius, -m, m);
    float a0 = s0 * s0, a1 = s1 * s1;
    float once = k * (s1 - s0) - (a1 * s1 - a0 * s0) / 3.0;
    float twice = k * k * (s1 - s0) - 2.0 * k * (a1 * s1 - a0 * s0) / 3.0 +
                  (a1 * a1 * s1 - a0 * a0 * s0) / 5.0;
    return color.rgb * (radius * (0.33 * once + 0.67 * twice));
}

// The light of every light of the pass scattered along the ray.
float3 scatterAll(float3 direction, float rayLength) {
    float3 light = scatter(direction, rayLength, lightPosition, lightColor, lightRadius);
#if LIGHT_COUNT > 1
    light += scatter(direction, rayLength, light1.xyz, lightColor1, light1.w);
#endif
#if LIGHT_COUNT > 2
    light += scatter(direction, rayLength, light2.xyz, lightColor2, light2.w);
#endif
#if LIGHT_COUNT > 3
    light += scatter(direction, rayLength, light3.xyz, lightColor3, light3.w);
#endif
#if LIGHT_COUNT > 4
    light += scatter(direction, rayLength, light4.xyz, lightColor4, light4.w);
#endif
#if LIGHT_COUNT > 5
    light += scatter(direction, rayLength, light5.xyz, lightColor5, light5.w);
#endif
    return light * (density * volumeLightIntensity);
}

float4 ps_main(float3 world : TEXCOORD0) : COLOR0 {
    float3 ray = world - viewPosition;
    float rayLength = length(ray);
    return float4(scatterAll(ray / max(rayLength, 0.0001), rayLength), 1.0);
}

// The same light for a whole target at once, drawn with a screen quad: each pixel's ray leaves
// the eye through its screen position (the quad's coordinate u runs 0 ... 1 across the target,
// pixel centres at whole pixels), and its length is "distanceMap"'s texel there, where the
// surfaces laid down their distance from the eye (0 where there is none: no light).
float4x4 matProjectionInverse;
float4x4 matViewInverse;
sampler2D distanceMap;
float2 halfTexel;

float4 ps_screen(float4 color : COLOR0, float2 texCoord : TEXCOORD0) : COLOR0 {
    float rayLength = tex2D(distanceMap, texCoord + halfTexel).r;
    float4 nearPoint = mul(float4(texCoord.x * 2.0 - 1.0, 1.0 - texCoord.y * 2.0, 0.0, 1.0),
                           matProjectionInverse);
    nearPoint = mul(float4(nearPoint.xyz / nearPoint.w, 1.0), matViewInverse);
    float3 direction = normalize(nearPoint.xyz - viewPosition);
    return float4(scatterAll(direction, rayLength), 1.0);
}
