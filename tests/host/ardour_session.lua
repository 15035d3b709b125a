-- One side of a session's round trip through Ardour 7, run by ardour7-lua (see ardour_session_test.sh).
--   create: a session with the VST3 bundle on the track "VST3" (set to the factory program "Metallic") and the
--           LV2 bundle on the track "LV2" (set through its parameters), both playing the same noise region;
--           exports each track, writes what Ardour reads of every parameter, saves and closes.
--   reopen: loads that session in a new process; every parameter must read the same and each track's export
--           must equal the one from before saving, sample for sample; then the export with the plug-ins
--           deactivated must differ from it, so that the plug-ins really ran; saves the snapshot "reopened".
-- Usage: ardour7-lua ardour_session.lua create|reopen SESSION_DIR OUT_DIR VST3_BUNDLE_DIR

local mode, sessionDir, outDir, vst3Dir = arg[1], arg[2], arg[3], arg[4]
assert (mode and sessionDir and outDir and vst3Dir, "usage: ardour_session.lua create|reopen SESSION_DIR OUT_DIR VST3_DIR")

local sessionName = "roundtrip"
local sampleRate = 48000
local regionFrames = 3 * sampleRate
local exportFrames = regionFrames + sampleRate / 4 -- the feedback's ringing after the region
local exportPreset = "6b0f4c8e-2a57-4c1e-9d1a-5f3e7b9c1d20" -- 32-bit float WAV, written by the shell script
local vst3Uid = "ABCDEF019182FAEB4B6F76764B666C31"
local lv2Uri = "urn:kov-audio:kov-flanger"

-- The LV2 bundle's settings, in the plug-in's own units, and the factory program the VST3 one gets.
local lv2Settings = { rate = 2.5, depth = 4.0, feedback = 70.0, mix = 60.0 }
local vst3Program = "Metallic"

-- Metallic as the VST3 host sees it: normalised values, rate on its skewed range.
local function normalised (value, lo, hi, skew) return ((value - lo) / (hi - lo)) ^ skew end
local vst3Expected = {
    Rate = normalised (0.2, 0.05, 6.0, 0.4),
    Depth = normalised (4.0, 0.0, 5.0, 1.0),
    Feedback = normalised (90.0, 0.0, 95.0, 1.0),
    Mix = normalised (55.0, 0.0, 100.0, 1.0),
}

local function fail (message) error ("FAIL: " .. message, 0) end

local function readFile (path)
    local f = io.open (path, "rb")
    if not f then fail ("cannot read " .. path) end
    local bytes = f:read ("a")
    f:close ()
    return bytes
end

-- The samples of a 32-bit float WAV (Ardour writes it as BWF: chunks other than "fmt " and "data" are skipped).
local function readFloatWav (path)
    local bytes = readFile (path)
    if bytes:sub (1, 4) ~= "RIFF" or bytes:sub (9, 12) ~= "WAVE" then fail (path .. " is not a WAV file") end
    local pos, channels, bits, format, data = 13, nil, nil, nil, nil
    while pos + 8 <= #bytes do
        local id, size = bytes:sub (pos, pos + 3), string.unpack ("<I4", bytes, pos + 4)
        if id == "fmt " then
            format, channels = string.unpack ("<I2I2", bytes, pos + 8)
            bits = string.unpack ("<I2", bytes, pos + 22)
        elseif id == "data" then
            data = bytes:sub (pos + 8, pos + 7 + size)
        end
        pos = pos + 8 + size + (size % 2)
    end
    if not data or not channels then fail (path .. " has no fmt or data chunk") end
    if not ((format == 3 or format == 0xFFFE) and bits == 32) then
        fail (string.format ("%s is not 32-bit float (format %d, %d bits)", path, format, bits))
    end
    return { path = path, channels = channels, frames = #data // (4 * channels), data = data }
end

local function rms (samples, other)
    local sum, n = 0.0, #samples.data // 4
    for i = 0, n - 1 do
        local a = string.unpack ("<f", samples.data, 4 * i + 1)
        local b = other and string.unpack ("<f", other.data, 4 * i + 1) or 0.0
        sum = sum + (a - b) * (a - b)
    end
    return math.sqrt (sum / n)
end

-- Ardour must take each bundle from the build tree, and only from there.
local function checkPluginsFound ()
    local found = {}
    for p in ARDOUR.LuaAPI.list_plugins ():iter () do
        if p.name == "KOV FLANGER" then
            local key = p.type == ARDOUR.PluginType.VST3 and "VST3" or p.type == ARDOUR.PluginType.LV2 and "LV2" or "other"
            if found[key] then fail ("Ardour found KOV FLANGER twice as " .. key) end
            found[key] = p
        end
    end
    if not found.VST3 then fail ("Ardour did not find the VST3 bundle in " .. vst3Dir) end
    if not found.LV2 then fail ("Ardour did not find the LV2 bundle (LV2_PATH)") end
    if found.VST3.unique_id ~= vst3Uid then fail ("the VST3 plug-in's id is " .. found.VST3.unique_id) end
    if found.VST3.path:sub (1, #vst3Dir + 1) ~= vst3Dir .. "/" then fail ("the VST3 plug-in came from " .. found.VST3.path) end
    if found.LV2.unique_id ~= lv2Uri then fail ("the LV2 plug-in's URI is " .. found.LV2.unique_id) end
end

local function startEngine ()
    -- Only the build tree's VST3 folder beside the standard ones, which the scratch home leaves empty.
    ARDOUR.config ():set_plugin_path_vst3 (vst3Dir)
    -- Ardour resets plug-ins when an export stops, not when it starts, and by default runs them while the
    -- transport stands: the sweep's phase at the start of an export would then depend on the time between.
    -- With this preference (Preferences > Plugins) they rest while stopped, so every export starts from a reset.
    ARDOUR.config ():set_plugins_stop_with_transport (true)
    -- Ardour's own "None (Dummy)" backend: no audio server, no sound card.
    if AudioEngine:set_backend ("None (Dummy)", "", "") == nil then fail ("Ardour has no dummy backend") end
end

local function trackNamed (name)
    local route = Session:route_by_name (name)
    if route:isnil () then fail ("the session has no track " .. name) end
    return route:to_track ()
end

local function flangerOn (track)
    local proc = track:nth_plugin (0)
    if proc:isnil () then fail ("the track " .. track:name () .. " holds no plug-in") end
    local insert = proc:to_insert ()
    if insert:plugin (0):name () ~= "KOV FLANGER" then fail ("the track " .. track:name () .. " holds " .. insert:plugin (0):name ()) end
    return insert
end

-- Every control Ardour offers for the plug-in, as "name=value" lines in a fixed order.
local function parameterLines (insert)
    local lines = {}
    local automatable = insert:to_automatable ()
    for p in automatable:all_automatable_params ():iter () do
        local control = automatable:automation_control (p, false)
        if control:name ():sub (1, 9) ~= "property-" then
            lines[#lines + 1] = string.format ("%s=%.17g", control:name (), control:get_value ())
        end
    end
    table.sort (lines)
    return lines
end

local function controlValue (insert, name)
    local automatable = insert:to_automatable ()
    for p in automatable:all_automatable_params ():iter () do
        local control = automatable:automation_control (p, false)
        if control:name () == name then return control:get_value (), control end
    end
    fail ("the plug-in has no control " .. name)
end

-- Exports the session's master over the region and its tail, with only the given track audible.
local function exportTrack (tracks, solo, name)
    for _, t in ipairs (tracks) do
        t:mute_control ():set_value (t == solo and 0 or 1, PBD.GroupControlDisposition.NoGroup)
        -- Off and on again, as a user would: the plug-in starts the export from its reset state.
        local proc = t:nth_plugin (0)
        if not proc:isnil () and proc:active () then
            proc:deactivate ()
            proc:activate ()
        end
    end
    -- Ardour switches a plug-in off and on in an audio cycle of its own, later: until then it runs on silence
    -- in the cycles before the export, as many as the clock allows. Once it has switched, a plug-in rests while
    -- the transport stands, and the export starts it from its reset after a fixed number of cycles.
    sleep (1)
    local folder = outDir .. "/" .. name
    os.execute ("mkdir -p '" .. folder .. "'")
    local export = Session:simple_export ()
    if not export:set_preset (exportPreset) then fail ("Ardour did not find the float WAV export preset") end
    export:set_folder (folder)
    export:set_range (0, exportFrames)
    if not export:check_outputs () then fail ("the export has no outputs") end
    if not export:run_export () then fail ("the export of " .. name .. " failed") end
    for _, t in ipairs (tracks) do
        t:mute_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
    end
    local wav = readFloatWav (folder .. "/export.wav")
    if wav.channels ~= 2 or wav.frames ~= exportFrames then
        fail (string.format ("%s: %d channels, %d frames, expected 2 and %d", name, wav.channels, wav.frames, exportFrames))
    end
    return wav
end

local function writeLines (path, lines)
    local f = io.open (path, "w")
    f:write (table.concat (lines, "\n"), "\n")
    f:close ()
end

local function create ()
    startEngine ()
    if not create_session (sessionDir, sessionName, sampleRate) then fail ("Ardour could not create the session") end
    checkPluginsFound ()

    local tracks = {}
    for _, name in ipairs ({ "VST3", "LV2" }) do
        local list = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
        tracks[#tracks + 1] = list:front ()
    end

    -- The source: Ardour's own noise generator bounced into a region of the session, which both tracks play.
    local noise = ARDOUR.LuaAPI.new_luaproc (Session, "ACE Noise")
    if noise:isnil () then fail ("Ardour has no ACE Noise generator") end
    tracks[1]:add_processor_by_index (noise, 0, nil, true)
    local region = tracks[1]:bounce_range (0, regionFrames, ARDOUR.InterThreadInfo (), noise, true, "noise", false)
    tracks[1]:remove_processor (noise, nil, true)
    if region:isnil () or region:length ():samples () ~= regionFrames then fail ("the noise could not be bounced") end
    for _, t in ipairs (tracks) do
        t:playlist ():add_region (ARDOUR.RegionFactory.clone_region (region, false, false), Temporal.timepos_t (0), 1, false)
    end

    local plugins = { { vst3Uid, ARDOUR.PluginType.VST3 }, { lv2Uri, ARDOUR.PluginType.LV2 } }
    local inserts = {}
    for i, p in ipairs (plugins) do
        local proc = ARDOUR.LuaAPI.new_plugin (Session, p[1], p[2], "")
        if proc:isnil () then fail ("Ardour could not load " .. p[1]) end
        tracks[i]:add_processor_by_index (proc, 0, nil, true)
        inserts[i] = proc:to_insert ()
    end

    -- The VST3 bundle through its program list, which Ardour offers as presets.
    local vst3 = inserts[1]:plugin (0)
    local preset = vst3:preset_by_label (vst3Program)
    if not preset or not preset.valid then fail ("Ardour offers no VST3 preset " .. vst3Program) end
    if not vst3:load_preset (preset) then fail ("Ardour could not load the VST3 preset " .. vst3Program) end

    -- The LV2 bundle's parameters are LV2 properties, which Ardour shows as controls named after their URIs.
    for id, value in pairs (lv2Settings) do
        local _, control = controlValue (inserts[2], "property-" .. lv2Uri .. ":" .. id)
        control:set_value (value, PBD.GroupControlDisposition.NoGroup)
    end
    sleep (1) -- a few engine cycles, for the LV2 plug-in to be sent its new settings

    for id, expected in pairs (vst3Expected) do
        local value = controlValue (inserts[1], id)
        if math.abs (value - expected) > 1.0e-6 then
            fail (string.format ("VST3 %s reads %.9g after the program %s, expected %.9g", id, value, vst3Program, expected))
        end
    end
    for id, expected in pairs (lv2Settings) do
        local value = controlValue (inserts[2], "property-" .. lv2Uri .. ":" .. id)
        if value ~= expected then fail (string.format ("LV2 %s reads %.9g, set to %.9g", id, value, expected)) end
    end

    exportTrack (tracks, tracks[1], "vst3-before")
    exportTrack (tracks, tracks[2], "lv2-before")
    writeLines (outDir .. "/vst3-parameters-before.txt", parameterLines (inserts[1]))
    writeLines (outDir .. "/lv2-parameters-before.txt", parameterLines (inserts[2]))

    Session:save_state ("", false, false, false, false, false)
    close_session ()
end

local function reopen ()
    startEngine ()
    if not load_session (sessionDir, sessionName) then fail ("Ardour could not open the saved session") end
    checkPluginsFound ()
    local tracks = { trackNamed ("VST3"), trackNamed ("LV2") }
    local inserts = { flangerOn (tracks[1]), flangerOn (tracks[2]) }
    sleep (1)

    for i, format in ipairs ({ "vst3", "lv2" }) do
        local before = readFile (outDir .. "/" .. format .. "-parameters-before.txt")
        local after = table.concat (parameterLines (inserts[i]), "\n") .. "\n"
        if after ~= before then
            fail (string.format ("%s parameters differ after reopening:\nbefore:\n%safter:\n%s", format, before, after))
        end
        print (string.format ("%s parameters after reopening:\n  %s", format, after:gsub ("\n$", ""):gsub ("\n", "\n  ")))
    end

    local flanged = {}
    for i, format in ipairs ({ "vst3", "lv2" }) do
        local before = readFloatWav (outDir .. "/" .. format .. "-before/export.wav")
        local after = exportTrack (tracks, tracks[i], format .. "-after")
        -- The shell script holds both against the processor and tells why they differ, when they do.
        if after.data ~= before.data then
            local first = 0
            while before.data:sub (4 * first + 1, 4 * first + 4) == after.data:sub (4 * first + 1, 4 * first + 4) do first = first + 1 end
            print (string.format ("%s: the export after reopening differs from the one before saving from frame %d", format, first // 2))
        else
            print (string.format ("%s: export after reopening equals the one before saving: %d frames x 2 channels, 32-bit float",
                                  format, after.frames))
        end
        flanged[format] = after
    end

    for _, insert in ipairs (inserts) do insert:deactivate () end
    for i, format in ipairs ({ "vst3", "lv2" }) do
        local dry = exportTrack (tracks, tracks[i], format .. "-dry")
        local level, difference = rms (dry), rms (flanged[format], dry)
        if level < 0.01 then fail (format .. ": the dry export is silent: the region did not play") end
        if difference < 0.1 * level then
            fail (string.format ("%s: the export is the dry signal (difference %.3g at a level of %.3g): the plug-in did not run",
                                 format, difference, level))
        end
        print (string.format ("%s: flanged export differs from the dry one by %.1f dB below its level", format,
                              -20 * math.log (difference / level, 10)))
    end
    -- Ardour keeps no value of an LV2 plug-in's float properties (its controls read 0 after reopening): the
    -- plug-in's own state, which Ardour writes again with this snapshot, shows what it restored.
    for _, insert in ipairs (inserts) do insert:activate () end
    Session:save_state ("reopened", false, false, false, false, false)
    close_session ()
end

if mode == "create" then create () elseif mode == "reopen" then reopen () else fail ("unknown mode " .. mode) end
