-- SPDX-License-Identifier: GPL-3.0-or-later
-- Loads a saved session and exports its session range with the export preset
-- that the driver put in $XDG_CONFIG_HOME/ardour7/export/.
--
-- ardour7-lua export_session.lua DIR NAME PRESET-UUID OUT-FOLDER OUT-NAME

local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local common = dofile (here .. "ardour_common.lua")

local dir, name, preset, folder, out_name = arg[1], arg[2], arg[3], arg[4], arg[5]

if not load_session (dir, name) then common.fail ("cannot load session " .. dir) end
local range = Session:locations ():session_range_location ()
if range == nil then common.fail ("the session has no session range") end

local export = Session:simple_export ()
if not export:set_preset (preset) then common.fail ("Ardour does not know the export preset " .. preset) end
export:set_folder (folder)
export:set_name (out_name)
export:set_range (range:start ():samples (), range:_end ():samples ())
if not export:check_outputs () then common.fail ("the export has no outputs") end
if not export:run_export () then common.fail ("the export failed") end
common.emit ("range", range:start ():samples (), range:_end ():samples ())

close_session ()
common.emit ("done")
