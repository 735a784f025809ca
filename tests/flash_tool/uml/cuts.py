"""Power cuts of a whole user-mode Linux guest while norflash writes in it.

Two writes on a 1 MiB chip model (flashkm-sim's device mode, default boot
sectors), each with other data beside its range:

- "image": write-image of image B (its payload odd, so it ends on the odd
  byte of a word inside block 1) over an older, shorter image A, with other
  data after B's end in block 1 and in block 2;
- "range": write of a file whose range starts inside block 2 and ends
  inside block 3, amid other data in blocks 0 to 4.

Data everywhere is sparse (most words erased, one in 16 holding a pattern
word), so that a write programs a few thousand words: every word program
and erase is synced to the chip's disk as it ends (--sync-image), which in
the guest costs a few hundred microseconds each.

Each cut stops the guest by SIGKILL to its process group, in one of two ways:

- "chip" and "erase": flashkm-sim --power-cut N in the guest leaves the
  operation that write cycle N starts part done and kills norflash, and the
  host kills the guest the moment the guest says so; N is spread over the
  write's cycles, or (erase) is one that starts an erase.
- "kernel": the host kills the guest at a moment spread over the time the
  write takes in the guest, while norflash runs; the chip's operations are
  then whole or not begun.

The next boot runs a norflash command on the same chip and disks (read-image,
or read of the range; either restores a journal first), then the host
checks the data beside the range, what the command gave, and that the write
run again completes and reads back right.

Boots are chained: each one checks the previous cut, then sets up the next
one and is cut in it.
"""

import collections
import os
import random
import re
import time

import guest

CHIP = 0x100000
BLOCK = 0x10000


def sparse(size, seed):
    """Mostly erased bytes, a pattern word in about one word of 16."""
    rng = random.Random(seed)
    out = bytearray(b"\xff" * size)
    for w in range(0, size - 1, 2):
        if rng.randrange(16) == 0:
            out[w:w + 2] = rng.randrange(0xFFFF).to_bytes(2, "little")
    return bytes(out)


def sized(payload):
    return len(payload).to_bytes(4, "little") + payload


class Case:
    """A write over a chip: where, what, and what the chip held before."""

    def __init__(self, name, offset, data, start, commits):
        self.name, self.offset, self.data, self.start = name, offset, data, start
        self.commits = commits              # a write-image: read-image must give old or new
        self.end = offset + len(data)

    def beside_lost(self, chip):
        """Bytes outside the range that differ from what was there."""
        return sum(1 for i, (x, y) in enumerate(zip(chip, self.start))
                   if x != y and not self.offset <= i < self.end)


def make_cases():
    a = sized(sparse(0x6000, 1))
    b = sized(sparse(0x11001, 2))
    start = bytearray(b"\xff" * CHIP)
    start[len(b):0x30000] = sparse(0x30000 - len(b), 3)
    start[len(a):len(b)] = sparse(len(b) - len(a), 4)
    start[:len(a)] = a
    image = Case("image", 0, b, bytes(start), commits=True)
    image.old, image.new = a[4:], b[4:]

    start = bytearray(sparse(0x50000, 7) + b"\xff" * (CHIP - 0x50000))
    rng = Case("range", 0x24802, sparse(0x13ffe, 5), bytes(start), commits=False)
    rng.old, rng.new = rng.start[rng.offset:rng.end], rng.data
    return [image, rng]


class Tools:
    def __init__(self, bin_dir):
        self.sim = guest.host_path(os.path.join(bin_dir, "flashkm-sim"))
        self.norflash = guest.host_path(os.path.join(bin_dir, "norflash"))

    def flash(self, args, sim=""):
        """A norflash command line on the chip, as the guest runs it."""
        return (f"{self.sim} --image /shared/chip.bin --sync-image {sim} -- "
                f"{self.norflash} -q -j /jdisk/journal {args}")


def write_args(case):
    if case.commits:
        return f"write-image /shared/{case.name}.in"
    return f"write /shared/{case.name}.in 0x{case.offset:x}"


def read_args(case, out):
    if case.commits:
        return f"read-image {out}"
    return f"read 0x{case.offset:x} {len(case.data)} {out}"


def setup(work, cases):
    """The cases' inputs and start images in the shared folder."""
    shared = os.path.join(work, "shared")
    for c in cases:
        with open(os.path.join(shared, c.name + ".in"), "wb") as f:
            f.write(c.data)
        with open(os.path.join(shared, c.name + ".start"), "wb") as f:
            f.write(c.start)


def reset_script(case):
    return (f"cp /shared/{case.name}.start /shared/chip.bin && "
            "rm -f /jdisk/journal /jdisk/journal.new && sync\n")


def check_script(tools, case):
    """The next boot's command, a copy of the chip after it, the rerun."""
    back = "/tmp/back"
    rerun = (f"{tools.flash('verify-image /shared/image.in')}" if case.commits else
             f"{tools.flash(read_args(case, back))} && cmp -s /shared/{case.name}.in {back}")
    return (f"{tools.flash(read_args(case, '/shared/out.bin'))}\necho \"@@ next $?\"\n"
            "cp /shared/chip.bin /shared/after.bin\n"
            f"{tools.flash(write_args(case))}\nr=$?\n{rerun}\necho \"@@ rerun $r $?\"\n"
            "sync\n")


def cut_script(tools, case, sim=""):
    return (reset_script(case) + "echo '@@ go'\n" +
            f"{tools.flash(write_args(case), sim)}\n"
            "echo \"@@ cut $?\"\nsleep 1000\n")


def read_shared(work, name):
    with open(os.path.join(work, "shared", name), "rb") as f:
        return f.read()


def calibrate(work, tools, cases):
    """Each write run through in the guest: its bus write cycles and time."""
    script = ""
    for c in cases:
        script += (reset_script(c) + f"echo '@@ go {c.name}'\n" +
                   tools.flash(write_args(c), f"--stats /shared/{c.name}.stats") +
                   f"\necho \"@@ done {c.name} $?\"\ncp /shared/chip.bin /shared/{c.name}.clean\n")
    times = {}
    began = {}

    def note(boot, line):
        word, *rest = line.split()
        if word in ("go", "done"):
            (began if word == "go" else times)[rest[0]] = time.monotonic()
        return None

    boot = guest.boot(work, script + "sync\n", note)
    for c in cases:
        clean = read_shared(work, c.name + ".clean")
        want = c.start[:c.offset] + c.data + c.start[c.end:]
        if not any(m == f"done {c.name} 0" for m in boot.marks) or clean != want:
            raise RuntimeError(f"the clean {c.name} write failed in the guest:\n"
                               + boot.text())
        stats = read_shared(work, c.name + ".stats").decode()
        c.cycles = int(re.search(r"^bus_writes (\d+)$", stats, re.M).group(1))
        c.erases = [int(n) for n in re.search(r"^erase_cycles(.*)$", stats, re.M).group(1).split()]
        c.seconds = times[c.name] - began[c.name]


CUT_LINE = re.compile(r"power cut after bus write (\d+) \((.*)\)")
ERASE = re.compile(r"in the erase of 0x([0-9a-f]+)-0x([0-9a-f]+)")
PROGRAM = re.compile(r"in the program of the word at 0x([0-9a-f]+)")
RESTORED = re.compile(r"norflash: restored (\d+) words of block")


def interrupted(case, what):
    """What a chip cut interrupted, and the documented window it fell in (or None)."""
    m = ERASE.fullmatch(what)
    if m:
        first = int(m.group(1), 16)
        return "an erase", ("first block's erase" if case.commits and first < BLOCK else None)
    m = PROGRAM.fullmatch(what)
    if m:
        at = int(m.group(1), 16)
        inside = case.offset <= at < case.end
        return ("a word program in the range" if inside else "a program-back beside the range",
                "length word" if case.commits and at < 4 else None)
    return "no erase or program", None


class Sweep:
    """The counts the bench prints and the test checks."""

    def __init__(self):
        self.cuts = 0
        self.outcomes = collections.Counter()   # old, new, refused, torn, partly written
        self.by_case = collections.Counter()    # (case, outcome)
        self.windows = collections.Counter()
        self.what = collections.Counter()       # what the cuts interrupted
        self.journals = 0                       # next boots that restored a journal
        self.lost = 0
        self.reruns = 0
        self.torn_outside = 0
        self.failures = []

    def line(self):
        o = self.outcomes
        return (f"cuts {self.cuts}: old {o['old']}, new {o['new']}, refused {o['refused']}, "
                f"torn {self.torn_outside} outside the windows, bytes beside lost {self.lost}, "
                f"reruns completed {self.reruns}")

    def ok(self):
        return (not self.failures and self.torn_outside == 0 and self.lost == 0
                and self.reruns == self.cuts)


def plan(cases, count, seed):
    """(case, kind, point) for each cut, the cases and kinds in turn: "chip"
    at a bus write spread over the write (a random place in each stretch),
    "erase" at the bus write that starts one of its erases (which the clean
    run listed), "kernel" at a moment spread over its time in the guest."""
    rng = random.Random(seed)
    kinds = [(c, k) for k in ("chip", "erase", "kernel") for c in cases]
    per = collections.Counter(kinds[i % len(kinds)] for i in range(count))
    erases = {c.name: rng.sample(c.erases, len(c.erases)) for c in cases}
    seen = collections.Counter()
    out = []
    for i in range(count):
        c, kind = kinds[i % len(kinds)]
        j = seen[c, kind]
        seen[c, kind] += 1
        share = (j + rng.random()) / per[c, kind]
        if kind == "chip":
            point = 1 + int(share * (c.cycles - 1))
        elif kind == "erase":
            point = erases[c.name][j % len(c.erases)]
        else:
            point = share * c.seconds
        out.append((c, kind, point))
    return out


def cut_boot(work, tools, script, cut):
    """A boot that runs @script and the cut of @cut = (case, kind, point)."""
    case, kind, point = cut
    sim = "" if kind == "kernel" else f"--power-cut {point}"

    def when(boot, line):
        if line.startswith("cut "):
            return 0
        if line == "go" and kind == "kernel":
            return point
        return None

    return guest.boot(work, script + cut_script(tools, case, sim), when)


def judge(sweep, work, cut, cut_boot_, next_boot):
    """Counts the cut @cut from the boot it ended and the boot after it."""
    case, kind, point = cut
    name = f"{case.name} {kind} cut at {point:.6g}"
    sweep.cuts += 1
    window = None
    status = cut_boot_.mark("cut")
    if kind != "kernel":
        m = CUT_LINE.search(cut_boot_.text())
        if status != ["137"] or not m or not cut_boot_.cut:
            sweep.failures.append(f"{name}: the write ended with {status}, not cut")
            return
        what, window = interrupted(case, m.group(2))
        sweep.what["chip cut in " + what] += 1
    elif status is None:
        sweep.what["kernel cut while norflash wrote"] += 1
    else:
        sweep.what["kernel cut after the write ended"] += 1
    if window:
        sweep.windows[window] += 1
    if RESTORED.search(next_boot.text()):
        sweep.journals += 1

    nxt = next_boot.mark("next")
    try:
        after = read_shared(work, "after.bin")
        got = read_shared(work, "out.bin") if nxt == ["0"] else None
    except OSError as e:
        sweep.failures.append(f"{name}: the next boot left no {e.filename}:\n"
                              + next_boot.text()[-2000:])
        return
    lost = case.beside_lost(after)
    sweep.lost += lost
    if lost:
        sweep.failures.append(f"{name}: {lost} bytes beside lost")
    if nxt == ["0"]:
        outcome = ("old" if got == case.old else "new" if got == case.new else
                   "torn" if case.commits else "partly written")
    elif nxt == ["1"] and case.commits:
        outcome = "refused"
    else:
        outcome = "failed"
        sweep.failures.append(f"{name}: the next command ended with {nxt}:\n"
                              + next_boot.text()[-2000:])
    sweep.outcomes[outcome] += 1
    sweep.by_case[case.name, outcome] += 1
    if outcome == "torn" and not window:
        sweep.torn_outside += 1
        sweep.failures.append(f"{name}: torn image outside the windows")
    if next_boot.mark("rerun") == ["0", "0"]:
        sweep.reruns += 1
    else:
        sweep.failures.append(f"{name}: rerun {next_boot.mark('rerun')}:\n"
                              + next_boot.text()[-2000:])


def run_sweep(work, bin_dir, count, seed, say=lambda text: None):
    """@count cuts in a prepared guest @work; returns the Sweep."""
    tools = Tools(bin_dir)
    cases = make_cases()
    setup(work, cases)
    calibrate(work, tools, cases)
    for c in cases:
        say(f"{c.name}: {c.cycles} bus write cycles, {c.seconds:.1f} s in the guest")
    sweep = Sweep()
    cuts = plan(cases, count, seed)
    last = cut_boot(work, tools, "", cuts[0])
    for i, cut in enumerate(cuts):
        nxt = cuts[i + 1] if i + 1 < len(cuts) else None
        check = check_script(tools, cut[0])
        boot = (cut_boot(work, tools, check, nxt) if nxt else
                guest.boot(work, check))
        judge(sweep, work, cut, last, boot)
        for name in ("out.bin", "after.bin"):    # so that no boot finds the last one's
            path = os.path.join(work, "shared", name)
            if os.path.exists(path):
                os.remove(path)
        say(f"cut {i + 1}/{len(cuts)}: {sweep.line()}")
        last = boot
    return sweep


def control(work):
    """A file written and renamed with no sync just before a cut, and one
    written and synced: what the next boot finds of each, as (size or None)."""
    script = ("printf '%65536s' x > /jdisk/kept && sync /jdisk/kept && sync\n"
              "printf '%65536s' y > /jdisk/unsynced.new && mv /jdisk/unsynced.new /jdisk/unsynced\n"
              "echo '@@ written'\nsleep 1000\n")
    cut = guest.boot(work, script, lambda boot, line: 0 if line == "written" else None)
    look = ("for f in kept unsynced unsynced.new; do\n"
            "  if [ -e /jdisk/$f ]; then echo \"@@ size $f $(wc -c < /jdisk/$f)\";"
            " else echo \"@@ size $f none\"; fi\ndone\nrm -f /jdisk/kept /jdisk/unsynced*\nsync\n")
    after = guest.boot(work, look)
    sizes = {}
    for m in after.marks:
        parts = m.split()
        if parts[0] == "size":
            sizes[parts[1]] = None if parts[2] == "none" else int(parts[2])
    return cut.cut, sizes
