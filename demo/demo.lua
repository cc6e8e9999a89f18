-- Copyright the project authors, licensed as the rest of this repository.
-- The bundled demo: seven shots over four generated scene files, 96 seconds, cut to the
-- music (120 beats a minute, a bar every 2 seconds). Scene file names are relative to this
-- folder; the scene's clock starts at 0 each shot, the file's animation runs from the start
-- to the end time given to SceneSetTime.

SetMusic("music.ogg")

-- Sync tracks (sync_*.track beside this script, made with a sync-tracker editor or by the
-- demo generator): 8 rows a beat at the music's 120 beats a minute, 16 rows a second.
SetSyncTempo(120, 8)

-- Shot 1 (0-16 s, bars 1-8): the corridor. Fade in from black, the light warming from a cold
-- blue to white, volumetric light around the moving lamps in a thin blue fog.
local s = CreateScene()
SceneLoadScene(s, "corridor.f3d", "dolly")
SceneSetTime(s, 16, 0, 16)
SceneSetFades(s, 3, 0.5)
SceneSetFog(s, 0, 0.02, 0.04, 0.08, 600)
SceneSetFog(s, 16, 0.03, 0.05, 0.09, 420)
SceneSetLightFilter(s, 0, 0.25, 0.35, 0.7)
SceneSetLightFilter(s, 6, 0.9, 0.9, 1.0)
SceneSetLightFilter(s, 16, 1.0, 0.95, 0.9)
SceneSetVolumeLightIntensity(s, 0, 0.0)
SceneSetVolumeLightIntensity(s, 4, 0.3)
SceneSetVolumeLightIntensity(s, 16, 0.4)
SceneSetGlow(s, 0, 0.9, 0.03, 0.2)
SceneSetGlow(s, 16, 1.1, 0.035, 0.25)
SceneSync(s, "volume", "corridor:volume")

-- Shot 2 (16-36 s, bars 9-18): the hall, circling the knot. The glow swells on every
-- second bar with the drums.
s = CreateScene()
SceneLoadScene(s, "hall.f3d", "orbit")
SceneSetTime(s, 20, 0, 20)
SceneSetFades(s, 0.5, 0)
SceneSetFog(s, 0, 0.05, 0.03, 0.06, 1400)
SceneSetFog(s, 20, 0.05, 0.03, 0.06, 1000)
SceneSetLightFilter(s, 0, 1.0, 1.0, 1.0)
SceneSetVolumeLightIntensity(s, 0, 0.2)
for bar = 0, 9 do
  local t = bar * 2
  SceneSetGlow(s, t, 1.3, 0.04, 0.25)
  SceneSetGlow(s, t + 1.5, 1.0, 0.03, 0.2)
end
SceneSetGlow(s, 20, 1.1, 0.035, 0.25)
-- The volumetric light pulses on every beat.
SceneSync(s, "volume", "hall:volume pulse")

-- Shot 3 (36-44 s, bars 19-22): close to the knot, same scene file (loaded once), other
-- camera. Warmer light, stronger glow.
s = CreateScene()
SceneLoadScene(s, "hall.f3d", "close")
SceneSetTime(s, 8, 20, 28)
SceneSetFades(s, 0, 1)
SceneSetLightFilter(s, 0, 1.0, 0.9, 0.75)
SceneSetLightFilter(s, 8, 1.1, 0.8, 0.6)
SceneSetGlow(s, 0, 1.1, 0.04, 0.25)
SceneSetGlow(s, 8, 1.4, 0.05, 0.3)
SceneSync(s, "glow.intensity", "glow:kick")

-- Shot 4 (44-62 s, bars 23-31): the gallery. The music breaks down; the fog thins.
s = CreateScene()
SceneLoadScene(s, "gallery.f3d", "track")
SceneSetTime(s, 18, 0, 18)
SceneSetFades(s, 1.5, 0)
SceneSetFog(s, 0, 0.06, 0.05, 0.04, 900)
SceneSetFog(s, 18, 0.06, 0.05, 0.04, 1600)
SceneSetLightFilter(s, 0, 0.95, 0.9, 0.85)
SceneSetVolumeLightIntensity(s, 0, 0.3)
SceneSetGlow(s, 0, 1.0, 0.03, 0.25)
SceneSync(s, "glow.intensity", "glow:kick")

-- Shot 5 (62-68 s, bars 32-34): pushing in on the animated screen; the build-up.
s = CreateScene()
SceneLoadScene(s, "gallery.f3d", "screen")
SceneSetTime(s, 6, 18, 24)
SceneSetFades(s, 0, 0.4)
SceneSetLightFilter(s, 0, 0.95, 0.9, 0.85)
SceneSetLightFilter(s, 6, 1.3, 1.3, 1.4)
SceneSetGlow(s, 0, 1.0, 0.03, 0.25)
SceneSetGlow(s, 6, 1.5, 0.05, 0.35)

-- Shot 6 (68-84 s, bars 35-42): the tunnel, full drums. The fog closes in and turns from
-- teal to violet; the volumetric light grows with it.
s = CreateScene()
SceneLoadScene(s, "tunnel.f3d", "fly")
SceneSetTime(s, 16, 0, 16)
SceneSetFades(s, 0.3, 0)
SceneSetFog(s, 0, 0.0, 0.08, 0.1, 1400)
SceneSetFog(s, 8, 0.04, 0.05, 0.12, 900)
SceneSetFog(s, 16, 0.1, 0.02, 0.12, 600)
SceneSetVolumeLightIntensity(s, 0, 0.25)
SceneSetVolumeLightIntensity(s, 16, 0.45)
SceneSetLightFilter(s, 0, 1.0, 1.0, 1.0)
SceneSetLightFilter(s, 16, 1.1, 0.9, 1.2)
for beat = 0, 31 do
  local t = beat * 0.5
  SceneSetGlow(s, t, 1.3, 0.045, 0.25)
  SceneSetGlow(s, t + 0.25, 1.0, 0.035, 0.2)
end
-- The fog breathes with the bars.
SceneSync(s, "fog.distance", "tunnel:fog breath")

-- Shot 7 (84-96 s, bars 43-48): back in the hall, rising above the knot; everything glows,
-- then fades to black with the last chord.
s = CreateScene()
SceneLoadScene(s, "hall.f3d", "finale")
SceneSetTime(s, 12, 28, 40)
SceneSetFades(s, 0.3, 4)
SceneSetFog(s, 0, 0.05, 0.03, 0.06, 1200)
SceneSetFog(s, 12, 0.02, 0.01, 0.03, 800)
SceneSetLightFilter(s, 0, 1.0, 1.0, 1.0)
SceneSetLightFilter(s, 12, 0.6, 0.5, 0.9)
SceneSetVolumeLightIntensity(s, 0, 0.25)
SceneSetVolumeLightIntensity(s, 12, 0.5)
SceneSetGlow(s, 0, 1.1, 0.04, 0.25)
SceneSetGlow(s, 8, 1.4, 0.05, 0.3)
SceneSetGlow(s, 12, 1.7, 0.06, 0.35)
SceneSync(s, "volume", "hall:volume pulse")
