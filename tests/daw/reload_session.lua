-- SPDX-License-Identifier: GPL-3.0-or-later
-- Loads a saved session in a fresh process, prints every control of the
-- plug-in as Ardour shows it, and saves the session again as the snapshot
-- "reloaded" (the original snapshot stays as it was), so that the driver can
-- compare the plug-in's saved state before and after. Then, in the same
-- process, does the same with each further snapshot named, saving each as
-- "<snapshot>-reloaded" (the driver puts damaged copies of the plug-in's
-- state in such snapshots).
--
-- ardour7-lua reload_session.lua DIR NAME PLUGIN-NAME [SNAPSHOT...]

local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local common = dofile (here .. "ardour_common.lua")

local dir, name, plugin_name = arg[1], arg[2], arg[3]

local function check (save_as)
	local track = Session:route_by_name ("Signal")
	if track:isnil () then common.fail ("the session has no track called Signal") end
	local insert = common.find_insert (track, plugin_name)
	if insert == nil then common.fail ("the track holds no plug-in called " .. plugin_name) end

	-- Let the plug-in answer whatever Ardour asked it while loading.
	common.run_cycles (8)
	common.emit ("active", tostring (insert:active ()))
	common.emit ("latency", insert:signal_latency ())
	for control_name, control in pairs (common.controls (insert)) do
		common.emit ("value", control_name, string.format ("%.9g", control:get_value ()))
	end

	Session:save_state (save_as, false, false, false, false, false)
end

local function reload (snapshot, save_as)
	-- Everything printed from here on belongs to this snapshot.
	common.emit ("load", snapshot)
	if not load_session (dir, snapshot) then common.fail ("cannot load session " .. dir .. ", snapshot " .. snapshot) end
	check (save_as)
	-- Lua must drop its references to the session's routes and controls
	-- before the session goes: Ardour 7.3 crashes when the garbage collector
	-- frees a track of a session already closed (while loading the next one).
	collectgarbage ()
	close_session ()
end

reload (name, "reloaded")
for i = 4, #arg do
	reload (arg[i], arg[i] .. "-reloaded")
end
common.emit ("done")
