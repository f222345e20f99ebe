ardour {
	["type"]    = "dsp",
	name        = "Vornelle Pad Pattern",
	category    = "Utility",
	license     = "MIT",
	author      = "Quenmark Software",
	description = [[Plays a fixed pattern of Launchpad pad presses and releases, the same in every instance: four pads pressed every 1024 samples and released 512 samples later, walking over the grid.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

local position = 0   -- samples since this instance started
local step = 0       -- presses so far

function dsp_run (_, _, n_samples)
	local cnt = 1
	local function tx (time, data)
		midiout[cnt] = { time = time, data = data }
		cnt = cnt + 1
	end

	-- Every 512 samples: a press of four pads (even half-periods) or their release (odd ones).
	local first = position
	local last = position + n_samples
	local t = math.ceil (first / 512) * 512
	while t < last do
		local half = t // 512
		local chord = half // 2
		local velocity = (half % 2 == 0) and 127 or 0
		for k = 0, 3 do
			local pad = (chord * 4 + k) % 64
			local note = 81 + (pad % 8) - 10 * (pad // 8)
			tx (t - first + 1, { 0x90, note, velocity })   -- times count from 1
		end
		t = t + 512
	end
	position = last
end
