#pragma once

struct lua_State;

namespace KAZ {

// Opens the libraries a demo script sees (base, io, string, math and table) and confines them:
// io only reads, and only regular files of the asset folder, each opened through the player's
// confined open (AssetFolder); dofile and loadfile the same, and only source text is loaded;
// no finalisers; the metatables of the libraries' own objects cannot be reached; print and
// io.write go to standard output, escaped when it is a terminal (io.stderr always); an xpcall
// message handler does not run once the player has stopped the script. Raises a Lua error on
// failure: call it inside a protected call, on the state of a DemoScript.
int openScriptLibraries(lua_State* state);

} // namespace KAZ
