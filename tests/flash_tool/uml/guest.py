"""Boots user-mode Linux with the kit's /init, and cuts its power.

The guest's root is a small read-only ext4 image made on the host with
`mke2fs -d`: /init (init.c), mount points, and links (usr, bin, lib, ...)
into /host, where /init mounts the host's root read-only. So the host's
own shell, tools and shared libraries run in the guest as they are, and so
do norflash and flashkm-sim from the build tree with its preloaded library,
under /host + their host path.

The second disk is an ext4 file system of its own (made with a journal)
that /init mounts on /jdisk, for norflash's journal: an ordinary disk
behind the guest's page cache, which keeps only what the guest synced.
A host folder is mounted read-write on /shared; each boot runs the script
/shared/boot.sh there.

A power cut is SIGKILL to the guest's whole process group: the kernel
stops between two instructions, and whatever its page cache held that had
not reached a disk is gone.
"""

import os
import selectors
import shutil
import signal
import subprocess
import time

TOOLS = ("linux.uml", "mke2fs")
MARK = "@@ "                        # lines the scripts print for the host


def missing_tools():
    return [t for t in TOOLS if not shutil.which(t)]


def host_path(path):
    """What the guest calls host file @path."""
    return "/host" + os.path.abspath(path)


def prepare(work, init, disk_mib=32):
    """root.img, jdisk.img and the folder shared/ in @work, for boot()."""
    root = os.path.join(work, "root")
    os.makedirs(root)
    for d in ("proc", "dev", "host", "shared", "jdisk", "tmp"):
        os.mkdir(os.path.join(root, d))
    for name, target in (("usr", "host/usr"), ("etc", "host/etc"), ("bin", "usr/bin"),
                         ("sbin", "usr/sbin"), ("lib", "usr/lib"), ("lib64", "usr/lib64")):
        os.symlink(target, os.path.join(root, name))
    shutil.copy(init, os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext4", "-d", root,
                    os.path.join(work, "root.img"), "16M"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext4", "-j",
                    os.path.join(work, "jdisk.img"), f"{disk_mib}M"], check=True,
                   stdout=subprocess.DEVNULL)
    os.makedirs(os.path.join(work, "shared"))


class Boot:
    """What one boot printed: every console line, the marked lines apart."""

    def __init__(self):
        self.lines = []
        self.marks = []
        self.cut = False            # ended by a power cut, not by /init

    def mark(self, word):
        """The words after '@@ WORD' of the last such line, or None."""
        for m in reversed(self.marks):
            parts = m.split()
            if parts and parts[0] == word:
                return parts[1:]
        return None

    def text(self):
        return "\n".join(self.lines)


def _gone(pgid):
    """Whether no process of group @pgid runs any more (zombies aside)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid and fields[0] != "Z":
            return False
    return True


def cut_power(proc):
    """SIGKILL to every process of the guest started as @proc (the leader
    of its group); returns once none is left."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()
    while not _gone(proc.pid):
        time.sleep(0.01)


def boot(work, script, cut=None, timeout=900, mem="128M"):
    """Boots the guest of @work to run @script (shell text).

    @cut(boot, line) is asked after each marked line (without '@@ '): None
    goes on, a number of seconds cuts the power that long after it (0: at
    once). Without a cut the guest powers itself off when the script ends.
    """
    shared = os.path.join(work, "shared")
    with open(os.path.join(shared, "boot.sh"), "w") as f:
        f.write("set -u\n" + script)
    argv = ["linux.uml", f"ubd0={work}/root.img", f"ubd1={work}/jdisk.img", "root=/dev/ubda",
            "ro", "init=/init", f"mem={mem}", "con=null", "con0=fd:0,fd:1", "quiet",
            f"orvshared={os.path.abspath(shared)}", "orvscript=/shared/boot.sh"]
    # A session of its own, so that its group is the guest's and not ours.
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    result = Boot()
    deadline = time.monotonic() + timeout
    cut_at = None
    pending = b""
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    try:
        while True:
            now = time.monotonic()
            if cut_at is not None and now >= cut_at:
                cut_power(proc)
                result.cut = True
                break
            if now >= deadline:
                raise TimeoutError("the guest ran longer than %d s:\n%s" % (timeout, result.text()))
            wait = min(deadline, cut_at if cut_at is not None else deadline) - now
            if not sel.select(wait):
                continue
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            pending += chunk
            *complete, pending = pending.split(b"\n")
            for raw in complete:
                line = raw.decode(errors="replace").rstrip("\r")
                result.lines.append(line)
                if not line.startswith(MARK):
                    continue
                result.marks.append(line[len(MARK):])
                after = cut(result, line[len(MARK):]) if cut else None
                if after is not None:
                    at = time.monotonic() + after
                    cut_at = at if cut_at is None else min(cut_at, at)
            if cut_at is not None and cut_at <= time.monotonic():
                cut_power(proc)
                result.cut = True
                break
    finally:
        sel.close()
        if not result.cut:
            cut_power(proc)     # nothing of it outlives us, whatever happened
        proc.stdout.close()
    return result
