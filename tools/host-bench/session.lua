-- Runs the product and the plain peer side by side in one Ardour session (Dummy backend, no window)
-- and prints Ardour's per-plug-in DSP statistics. Called by tools/host-bench.sh, which sets:
--   HB_DIR      a fresh folder for the session
--   HB_RATE     sample rate
--   HB_BLOCK    block size
--   HB_SECONDS  seconds measured (after as long again of warm-up)
--   HB_FIRST    the plug-in whose track is made first: "Vornelle" (the default) or "VornellePeer"
--   HB_SAME     "1": the product's track runs the peer too (the two tracks' own difference);
--               "product": the peer's track runs the product too (what the track order makes of the product)
local dir = os.getenv ("HB_DIR")
local rate = tonumber (os.getenv ("HB_RATE") or "48000")
local block = tonumber (os.getenv ("HB_BLOCK") or "512")
local seconds = tonumber (os.getenv ("HB_SECONDS") or "20")
-- Ardour measures a plug-in on the track made first as slower than the same plug-in on the other
-- track (most of all at large blocks): tools/host-bench.sh runs both orders in turn.
local order = { "Vornelle", "VornellePeer" }
if os.getenv ("HB_FIRST") == "VornellePeer" then order = { "VornellePeer", "Vornelle" } end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no Dummy backend")
AudioEngine:set_device_name ("Silence")
AudioEngine:set_sample_rate (rate)
AudioEngine:set_buffer_size (block)
assert (AudioEngine:start (false) == 0, "engine did not start")

local s = create_session (dir, "hostbench", rate)
assert (s, "no session")

local function find (name, kind)
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.name == name and p.type == kind then return true end
	end
	return false
end
assert (find ("Vornelle", ARDOUR.PluginType.VST3), "Vornelle.vst3 was not found")
assert (find ("VornellePeer", ARDOUR.PluginType.VST3), "VornellePeer.vst3 was not found")

-- Each track's name in the report, and the plug-in it runs.
local runs = { Vornelle = "Vornelle", VornellePeer = "VornellePeer" }
if os.getenv ("HB_SAME") == "1" then runs.Vornelle = "VornellePeer" end
if os.getenv ("HB_SAME") == "product" then runs.VornellePeer = "Vornelle" end

local inserts = {}
local counters = {}   -- notes that came out of each plug-in
for _, name in ipairs (order) do
	local tl = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
	                                   ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
	                                   false, ARDOUR.PluginInfo (), nil, nil, 1, name .. " track",
	                                   ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	for track in tl:iter () do
		local pattern = ARDOUR.LuaAPI.new_plugin (Session, "Vornelle Pad Pattern", ARDOUR.PluginType.Lua, "")
		assert (not pattern:isnil (), "no pad pattern generator")
		track:add_processor_by_index (pattern, 0, nil, true)
		local plugin = ARDOUR.LuaAPI.new_plugin (Session, runs[name], ARDOUR.PluginType.VST3, "")
		assert (not plugin:isnil (), "could not create " .. runs[name])
		track:add_processor_by_index (plugin, 1, nil, true)
		inserts[name] = plugin:to_insert ()
		local counter = ARDOUR.LuaAPI.new_plugin (Session, "Vornelle Note Counter", ARDOUR.PluginType.Lua, "")
		assert (not counter:isnil (), "no note counter")
		track:add_processor_by_index (counter, 2, nil, true)
		counters[name] = counter:to_insert ():plugin (0):to_luaproc ()
	end
end

Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)

-- Two periods: from the plug-ins' creation through a warm-up (their first blocks included), then as
-- long again in steady state. Statistics in microseconds: min, max, average, standard deviation.
local function report (period)
	for _, name in ipairs ({ "Vornelle", "VornellePeer" }) do
		local ok, st = inserts[name]:get_stats (0, 0, 0, 0)
		if ok then
			print (string.format ("HOSTBENCH %s %s block=%d min=%d max=%d avg=%.1f dev=%.1f notes=%d",
			                      period, name, block, st[1], st[2], st[3], st[4], counters[name]:shmem ():atomic_get_int (0)))
		else
			print (string.format ("HOSTBENCH %s %s block=%d no statistics", period, name, block))
		end
	end
end

ARDOUR.LuaAPI.usleep (math.floor (seconds * 1000000))
report ("start")
for _, pi in pairs (inserts) do pi:clear_stats () end
ARDOUR.LuaAPI.usleep (math.floor (seconds * 1000000))
report ("steady")

Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
close_session ()
AudioEngine:stop (false)
