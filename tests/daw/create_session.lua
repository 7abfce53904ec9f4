-- SPDX-License-Identifier: GPL-3.0-or-later
-- Creates a 48 kHz session with one stereo track, records a few seconds from
-- the backend's inputs (the Dummy backend's are silent; the driver then puts
-- its test signal into the captured files), puts the plug-in on the track,
-- sets the given parameters through Ardour's controls and saves.
--
-- ardour7-lua create_session.lua DIR NAME FORMAT PLUGIN-ID SECONDS PRESET "Name=value"|"Name@value"...
-- PRESET names a preset of the plug-in that Ardour loads when it creates it
-- ("" for none).
-- "Name=value" sets the control; "Name@value" leaves it and automates it to
-- that value over the whole session, played back. Values are what the
-- control takes: plain units for LV2 control ports, normalised 0..1 for VST3
-- parameters.

local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local common = dofile (here .. "ardour_common.lua")

local dir, name, format, plugin_id, seconds, preset = arg[1], arg[2], arg[3], arg[4], tonumber (arg[5]), arg[6]
local rate = 48000

if not create_session (dir, name, rate) then common.fail ("cannot create session " .. dir) end
if Session:nominal_sample_rate () ~= rate then common.fail ("session rate is " .. Session:nominal_sample_rate ()) end

local track = Session:new_audio_track (2, 2, nil, 1, "Signal", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
if track == nil or track:n_inputs ():n_audio () ~= 2 then common.fail ("cannot add a stereo track") end

-- Record until the transport has passed the requested length.
track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record (false)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
local deadline = os.time () + 60
while Session:transport_sample () < seconds * rate do
	if os.time () > deadline then common.fail ("the transport did not reach " .. seconds .. " s") end
	ARDOUR.LuaAPI.usleep (50000)
end
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
while not Session:transport_stopped () or track:playlist ():n_regions () == 0 do
	if os.time () > deadline then common.fail ("the recording did not end in a region") end
	ARDOUR.LuaAPI.usleep (50000)
end
track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)

-- The test compares every sample of the region with an offline render: no fades.
local region
for r in track:playlist ():region_list ():iter () do region = r:to_audioregion () end
region:set_fade_in_active (false)
region:set_fade_out_active (false)
common.emit ("region", region:position ():samples (), region:length ():samples ())
for i = 0, region:n_channels () - 1 do
	common.emit ("source", i, region:source (i):name ())
end

local proc = ARDOUR.LuaAPI.new_plugin (Session, plugin_id, common.plugin_type (format), preset)
if proc:isnil () then common.fail ("Ardour cannot load the plug-in " .. plugin_id) end
if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then common.fail ("cannot add the plug-in to the track") end

local controls = common.controls (proc:to_insert ())
for i = 7, #arg do
	local control_name, kind, value = arg[i]:match ("^(.-)([=@])(.*)$")
	local control = controls[control_name]
	if control == nil then common.fail ("the plug-in shows no control called " .. tostring (control_name)) end
	if kind == "=" then
		control:set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
	else
		local list = control:alist ()
		list:add (Temporal.timepos_t (0), tonumber (value), false, true)
		list:add (Temporal.timepos_t (4 * seconds * rate), tonumber (value), false, true)
		control:set_automation_state (ARDOUR.AutoState.Play)
	end
end
common.run_cycles (4)
common.emit ("block", Session:get_block_size ())
for control_name, control in pairs (controls) do
	common.emit ("value", control_name, string.format ("%.9g", control:get_value ()))
end

Session:save_state ("", false, false, false, false, false)
close_session ()
common.emit ("done")
