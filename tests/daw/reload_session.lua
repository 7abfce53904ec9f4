-- SPDX-License-Identifier: GPL-3.0-or-later
-- Loads a saved session in a fresh process, prints every control of the
-- plug-in as Ardour shows it, and saves the session again as the snapshot
-- "reloaded" (the original snapshot stays as it was), so that the driver can
-- compare the plug-in's saved state before and after.
--
-- ardour7-lua reload_session.lua DIR NAME PLUGIN-NAME

local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local common = dofile (here .. "ardour_common.lua")

local dir, name, plugin_name = arg[1], arg[2], arg[3]

if not load_session (dir, name) then common.fail ("cannot load session " .. dir) end
local track = Session:route_by_name ("Signal")
if track:isnil () then common.fail ("the session has no track called Signal") end
local insert = common.find_insert (track, plugin_name)
if insert == nil then common.fail ("the track holds no plug-in called " .. plugin_name) end

-- Let the plug-in answer whatever Ardour asked it while loading.
common.run_cycles (8)
common.emit ("latency", insert:signal_latency ())
for control_name, control in pairs (common.controls (insert)) do
	common.emit ("value", control_name, string.format ("%.9g", control:get_value ()))
end

Session:save_state ("reloaded", false, false, false, false, false)
close_session ()
common.emit ("done")
