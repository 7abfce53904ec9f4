-- SPDX-License-Identifier: GPL-3.0-or-later
-- Helpers shared by the session scripts that tests/daw/ardour_test.py runs in
-- ardour7-lua. Every line a script prints for the driver starts with "@@ ".

local M = {}

-- Prints one tab-separated line for the driver.
function M.emit (...)
	local fields = { "@@" }
	for _, v in ipairs ({ ... }) do
		fields[#fields + 1] = tostring (v)
	end
	print (table.concat (fields, "\t"))
	io.stdout:flush ()
end

-- Stops the script with a message the driver reports; ardour7-lua exits
-- non-zero on an uncaught error.
function M.fail (message)
	M.emit ("error", message)
	error (message, 0)
end

-- Lets the engine run `cycles` process callbacks.
function M.run_cycles (cycles)
	for _ = 1, cycles do
		ARDOUR.LuaAPI.wait_for_process_callback (1, 10000)
	end
end

-- Plug-in type of a format name, as the driver passes it.
function M.plugin_type (format)
	if format == "lv2" then return ARDOUR.PluginType.LV2 end
	if format == "vst3" then return ARDOUR.PluginType.VST3 end
	M.fail ("unknown plug-in format " .. tostring (format))
end

-- The first plug-in insert on `route` whose plug-in is called `name`.
function M.find_insert (route, name)
	local i = 0
	while true do
		local proc = route:nth_plugin (i)
		if proc:isnil () then return nil end
		local insert = proc:to_insert ()
		if not insert:isnil () and insert:plugin (0):name () == name then
			return insert
		end
		i = i + 1
	end
end

-- The plug-in's controls as Ardour shows them, keyed by their names: a VST3's
-- parameters (normalised 0..1) and an LV2's input control ports (in the
-- parameters' own units), each named as the plug-in names it.
function M.controls (insert)
	local automatable = insert:to_automatable ()
	local result = {}
	for param in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (param, false)
		if not control:isnil () then
			result[control:name ()] = control
		end
	end
	return result
end

return M
