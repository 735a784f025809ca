-- SWUpdate image handler "norflash": puts a sizetag image from a bundle into
-- the NOR flash with `norflash write-image -`.
--
-- SWUpdate loads this file at start when it lies on Lua's package path as
-- swupdate_handlers.lua (for example /usr/share/lua/5.3/). An image entry of
-- sw-description selects it with type = "norflash"; its device attribute
-- names the flash node (default /dev/flash_ctl). norflash is found on PATH.
--
-- The artifact goes through a FIFO straight into norflash's standard input,
-- so no copy of it is made by the handler. image:read cannot carry it: this
-- SWUpdate refuses chunks larger than Lua's 8 KiB buffer, and its own copy
-- loop reads 16 KiB at a time, so every image above 8 KiB would fail.
require("swupdate")

local default_device = "/dev/flash_ctl"

local function quote(text)
    return "'" .. text:gsub("'", "'\\''") .. "'"
end

local function read_all(path)
    local file = io.open(path, "r")
    if not file then
        return ""
    end
    local text = file:read("a") or ""
    file:close()
    return text
end

local function each_line(text, fn)
    for line in text:gmatch("[^\n]+") do
        fn(line)
    end
end

-- A private folder for the FIFO, norflash's messages and its progress lines.
local function make_work_dir()
    local pipe = io.popen("mktemp -d 2> /dev/null")
    if not pipe then
        return nil
    end
    local dir = pipe:read("l")
    pipe:close()
    if not dir or dir == "" then
        return nil
    end
    if not os.execute("mkfifo " .. quote(dir .. "/image")) then
        os.remove(dir)
        return nil
    end
    return dir
end

local function remove_work_dir(dir)
    for _, name in ipairs({ "image", "progress", "out", "err", "ended", "timed-out" }) do
        os.remove(dir .. "/" .. name)
    end
    os.remove(dir)
end

-- How long an update waits for a flash that another norflash is using
-- (NORFLASH_HANDLER_WAIT seconds in SWUpdate's environment, else two
-- minutes) before it fails.
local function wait_seconds()
    local given = math.tointeger(tonumber(os.getenv("NORFLASH_HANDLER_WAIT") or ""))
    if given and given > 0 then
        return given
    end
    return 120
end

-- The shell that runs norflash on the FIFO. Whatever norflash leaves unread
-- (it stops at its first failure) is drained, so that SWUpdate never writes
-- into a pipe without a reader: that would end it by SIGPIPE. The last line
-- it prints is norflash's exit status, once the whole stream is consumed.
--
-- norflash --wait waits for the flash as long as another norflash holds
-- it. A watchdog bounds that wait: once the time is up it stops norflash's
-- process group (norflash in its own session), and if norflash has not
-- reported its start on the progress descriptor, which it does before it
-- changes anything, it sends it SIGTERM, which ends a wait for the lock at
-- once and a journal's restore once its words are back, and leaves the
-- file "timed-out"; otherwise norflash goes on. The watchdog gives up as soon as norflash has ended
-- or the shell is gone.
local function norflash_command(dir, device, seconds)
    local d = function(name)
        return quote(dir .. "/" .. name)
    end
    return table.concat({
        "exec 4< " .. d("image"),
        "setsid norflash -d " .. quote(device) .. " --wait --progress-fd 3 write-image - <&4 4<&- 3> "
            .. d("progress") .. " > " .. d("out") .. " 2> " .. d("err") .. " &",
        "pid=$!",
        "(",
        "  n=0",
        "  while [ $n -lt " .. seconds .. " ]; do",
        "    sleep 1",
        "    [ -e " .. d("ended") .. " ] && exit 0",
        "    kill -0 $$ 2> /dev/null || exit 0",
        "    n=$((n + 1))",
        "  done",
        "  [ -e " .. d("ended") .. " ] && exit 0",
        "  kill -s STOP -- -$pid 2> /dev/null || exit 0",
        "  while sed -n 's/^[0-9]* (.*) \\([A-Za-z]\\) [0-9]* \\([0-9]*\\) .*/\\1 \\2/p' /proc/[0-9]*/stat"
            .. " 2> /dev/null | grep -v '^[TtZX]' | grep -q \" $pid$\"; do :; done",
        "  if [ ! -s " .. d("progress") .. " ]; then",
        "    : > " .. d("timed-out"),
        "    kill -s TERM -- -$pid",
        "  fi",
        "  kill -s CONT -- -$pid",
        ") < /dev/null > /dev/null 2>&1 4<&- &",
        "wait $pid",
        "status=$?",
        ": > " .. d("ended"),
        "cat <&4 > /dev/null",
        "echo $status",
    }, "\n")
end

-- norflash's progress lines are "PERCENT DONE TOTAL"; the last one tells
-- how far the flash got. While the image streams, SWUpdate itself counts
-- the bytes norflash has taken, which norflash reads block by block as it
-- writes; norflash's own last word comes once it has ended, so that a bar
-- at 100 means the whole image is in the flash and verified.
local function last_percent(text)
    local percent
    each_line(text, function(line)
        percent = tonumber(line:match("^(%d+) %d+ %d+$")) or percent
    end)
    return percent
end

-- What norflash says goes into SWUpdate's log at the level a default run
-- shows; info and trace lines appear only with -v or -l 3 and above.
local function say(line)
    if swupdate.notify then
        swupdate.notify(swupdate.RECOVERY_STATUS.RUN, 0, line)
    else
        swupdate.info(line)
    end
end

local function install(image)
    local device = image.device
    if device == nil or device == "" then
        device = default_device
    end
    local dir = make_work_dir()
    if not dir then
        swupdate.error("norflash handler: cannot make a work folder with a FIFO")
        return 1
    end
    swupdate.info(string.format("norflash handler: %s (%d bytes) into %s", image.filename,
        math.tointeger(image.size) or 0, device))

    local seconds = wait_seconds()
    local shell = io.popen(norflash_command(dir, device, seconds), "r")
    if not shell then
        swupdate.error("norflash handler: cannot start a shell")
        remove_work_dir(dir)
        return 1
    end
    -- Blocks until the shell has opened the FIFO; returns once every byte
    -- is in the pipe (or the copy failed, and norflash sees a short stream).
    local copied = image:copy2file(dir .. "/image")
    if copied ~= 0 then
        -- A copy that failed before opening the FIFO would leave the shell
        -- waiting for a writer for ever. Opening it for reading and writing
        -- never blocks; closing it again gives norflash an end of stream
        -- where its prefix wants more, which it refuses.
        local fifo = io.open(dir .. "/image", "r+")
        if fifo then
            fifo:close()
        end
    end
    local status = tonumber(shell:read("a"):match("(%d+)%s*$"))
    shell:close()

    local percent = last_percent(read_all(dir .. "/progress"))
    if percent and swupdate.progress_update then
        swupdate.progress_update(percent)
    end
    local out, err = read_all(dir .. "/out"), read_all(dir .. "/err")
    local timed_out = io.open(dir .. "/timed-out", "r")
    if timed_out then
        timed_out:close()
    end
    remove_work_dir(dir)

    local failed = copied ~= 0 or status ~= 0
    each_line(out, say)
    each_line(err, failed and swupdate.error or say)
    if timed_out then
        swupdate.error(string.format("norflash handler: the flash was still in use by another "
            .. "norflash after %d seconds; the image is not installed", seconds))
        return 1
    end
    if copied ~= 0 then
        swupdate.error("norflash handler: the image could not be read from the bundle")
        return 1
    end
    if status == nil then
        swupdate.error("norflash handler: norflash did not run")
        return 1
    end
    if status == 127 then
        swupdate.error("norflash handler: norflash not found on PATH")
        return 1
    end
    if status ~= 0 then
        swupdate.error(string.format("norflash handler: norflash failed with status %d", status))
        return 1
    end
    if percent ~= 100 then
        swupdate.error("norflash handler: norflash ended without reporting the whole image")
        return 1
    end
    return 0
end

swupdate.register_handler("norflash", install, swupdate.HANDLER_MASK.IMAGE_HANDLER)
