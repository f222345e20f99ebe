ardour {
	["type"]    = "dsp",
	name        = "Vornelle Note Counter",
	category    = "Utility",
	license     = "MIT",
	author      = "Quenmark Software",
	description = [[Counts the note-on messages with a velocity that reach it, for the session script to read; passes all MIDI on.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 }, }
end

function dsp_init (rate)
	self:shmem ():allocate (1)
	self:shmem ():atomic_set_int (0, 0)
end

function dsp_run (_, _, n_samples)
	local count = 0
	local cnt = 1
	for _, e in pairs (midiin) do
		local d = e["data"]
		if #d == 3 and (d[1] & 0xf0) == 0x90 and d[3] > 0 then count = count + 1 end
		midiout[cnt] = e
		cnt = cnt + 1
	end
	if count > 0 then
		self:shmem ():atomic_set_int (0, self:shmem ():atomic_get_int (0) + count)
	end
end
