-- SPDX-License-Identifier: GPL-3.0-or-later
-- Creates the plug-in once for each preset named, by that name, as Ardour's
-- Lua API creates a plug-in with a preset, and prints the values its controls
-- then hold. No recording: a session with one stereo track is enough.
--
-- ardour7-lua preset_values.lua DIR NAME FORMAT PLUGIN-ID PRESET...

local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local common = dofile (here .. "ardour_common.lua")

local dir, name, format, plugin_id = arg[1], arg[2], arg[3], arg[4]

if not create_session (dir, name, 48000) then common.fail ("cannot create session " .. dir) end
local track = Session:new_audio_track (2, 2, nil, 1, "Presets", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
if track == nil then common.fail ("cannot add a stereo track") end

for i = 5, #arg do
	local preset = arg[i]
	local proc = ARDOUR.LuaAPI.new_plugin (Session, plugin_id, common.plugin_type (format), preset)
	if proc:isnil () then common.fail ("Ardour cannot load the plug-in " .. plugin_id) end
	if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then common.fail ("cannot add the plug-in to the track") end
	common.run_cycles (2)
	local insert = proc:to_insert ()
	common.emit ("loaded", preset, insert:plugin (0):last_preset ().label)
	for control_name, control in pairs (common.controls (insert)) do
		common.emit ("value", preset, control_name, string.format ("%.9g", control:get_value ()))
	end
	if track:remove_processor (proc, nil, true) ~= 0 then common.fail ("cannot remove the plug-in") end
end

close_session ()
common.emit ("done")
