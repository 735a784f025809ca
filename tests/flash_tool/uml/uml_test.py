#!/usr/bin/env python3
"""norflash and flashkm-sim in a user-mode Linux kernel, with power cuts of
the whole kernel (guest.py, cuts.py).

  uml_test.py BIN_DIR INIT [unittest options]

What keeps the chip's image durable is flashkm-sim's --sync-image: each
program or erase, as it ends, syncs the image's changed pages to the host
file the guest writes through (hostfs), as a NOR chip holds a finished
operation with no power at all. The journal's disk (/jdisk) gets no such
help: it is an ordinary ext4 disk behind the guest's page cache, and that
norflash's own syncs are enough there is what these cuts test.

Exits 77 when linux.uml or mke2fs is missing.
"""

import os
import re
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cuts    # noqa: E402
import guest   # noqa: E402

BIN_DIR = INIT = None


def scratch():
    # The host's tmpfs when there is one: the guest's syncs reach its files
    # at once, and the host never goes down, so its own fsync would only cost.
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    return tempfile.mkdtemp(prefix="orvkit-uml-", dir=shm)


class GuestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = scratch()
        guest.prepare(cls.work, INIT)
        cls.tools = cuts.Tools(BIN_DIR)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def shared(self, name):
        return os.path.join(self.work, "shared", name)

    def put(self, name, data):
        with open(self.shared(name), "wb") as f:
            f.write(data)

    def chip(self):
        with open(self.shared("chip.bin"), "rb") as f:
            return f.read()


class Control(GuestTest):
    def test_a_cut_drops_what_was_not_synced_and_keeps_what_was(self):
        cut, sizes = cuts.control(self.work)
        self.assertTrue(cut)
        self.assertEqual(sizes["kept"], 65536)
        self.assertIn(sizes["unsynced"], (None, 0))
        self.assertIn(sizes["unsynced.new"], (None, 0))

    def test_the_chip_keeps_what_norflash_wrote_only_with_sync_image(self):
        # hostfs writes a file's pages back when it is closed, so the cut
        # comes while flashkm-sim still has the image mapped: norflash has
        # written the first of three blocks and waits for the next one's
        # input on a pipe.
        data = cuts.sparse(0x30000, 11)
        for sim, kept in (("", False), ("--sync-image", True)):
            with self.subTest(sim=sim):
                self.put("chip.bin", b"\xff" * cuts.CHIP)
                self.put("data", data)
                flash = self.tools.flash(
                    f"--progress-fd 3 -l {len(data)} write - 0x10000").replace("--sync-image", sim)
                script = (
                    "mkfifo /tmp/in /tmp/progress\n"
                    f"{flash} </tmp/in 3>/tmp/progress &\n"
                    "exec 5>/tmp/in 4</tmp/progress\n"
                    "head -c 65536 /shared/data >&5\n"
                    "while read -r percent done total <&4 && [ \"$done\" -lt 65536 ]; do :; done\n"
                    "echo \"@@ written $done\"\nsleep 1000\n")
                boot = guest.boot(self.work, script,
                                  lambda b, line: 0 if line.startswith("written") else None)
                self.assertTrue(boot.cut, boot.text())
                self.assertEqual(boot.mark("written"), ["65536"], boot.text())
                held = self.chip()[0x10000:0x20000]
                self.assertEqual(held, data[:0x10000] if kept else b"\xff" * 0x10000)


class Rules(GuestTest):
    """What a process kill on the host cannot show, on this kernel."""

    def norflash_pid(self, var):
        return f"$(cat /proc/${var}/task/${var}/children)"

    def test_a_second_norflash_is_refused_and_one_that_waits_goes_after(self):
        first, second = cuts.sparse(0x20000, 12), cuts.sparse(0x1000, 13)
        self.put("chip.bin", b"\xff" * cuts.CHIP)
        self.put("first", first)
        self.put("second", second)
        f = self.tools.flash
        script = (
            "mkfifo /tmp/progress\n"
            f"{f('--progress-fd 3 write /shared/first 0')} 3>/tmp/progress &\nsim=$!\n"
            "exec 4</tmp/progress\nread -r line <&4\n"
            # The first holds the lock from before its first progress line;
            # stopped, it keeps it for as long as this takes.
            f"nf={self.norflash_pid('sim')}\nkill -STOP $nf\n"
            f"{f('write /shared/second 0x80000')} 2>/tmp/refused\n"
            "echo \"@@ second $? $(cat /tmp/refused)\"\n"
            f"{f('--wait write /shared/second 0x80000')} &\nwaiter=$!\n"
            "sleep 1\nkill -0 $waiter && echo '@@ waiting'\n"
            "kill -CONT $nf\ncat <&4 >/dev/null\n"
            "wait $sim\necho \"@@ first $?\"\nwait $waiter\necho \"@@ waited $?\"\n")
        boot = guest.boot(self.work, script)
        self.assertFalse(boot.cut)
        self.assertEqual(boot.mark("second"),
                         ["1", "norflash:", "the", "flash", "is", "in", "use", "by", "another",
                          "norflash"], boot.text())
        self.assertIsNotNone(boot.mark("waiting"), boot.text())
        self.assertEqual(boot.mark("first"), ["0"], boot.text())
        self.assertEqual(boot.mark("waited"), ["0"], boot.text())
        chip = self.chip()
        self.assertEqual(chip[:0x20000], first)
        self.assertEqual(chip[0x80000:0x81000], second)

    def test_sigterm_mid_write_stops_at_a_block_boundary_losing_nothing_beside(self):
        case = cuts.make_cases()[1]          # amid other data, across blocks 2 and 3
        self.put("chip.bin", case.start)
        self.put("range.in", case.data)
        script = (
            f"{self.tools.flash(cuts.write_args(case))} 2>/tmp/err &\nsim=$!\n"
            # The journal lives from before an erase to the end of its program-back.
            "while [ ! -e /jdisk/journal ] && kill -0 $sim 2>/dev/null; do sleep 0.01; done\n"
            f"kill -TERM {self.norflash_pid('sim')}\n"
            "wait $sim\necho \"@@ status $?\"\ncat /tmp/err\n"
            "[ -e /jdisk/journal ] && echo '@@ journal left'\n")
        boot = guest.boot(self.work, script)
        self.assertEqual(boot.mark("status"), ["130"], boot.text())
        m = re.search(r"norflash: stopped by SIGTERM before block 0x([0-9a-f]{6})-0x[0-9a-f]{6}; "
                      r"the range is written below 0x([0-9a-f]{6}), not from there on to "
                      r"0x([0-9a-f]{6})", boot.text())
        self.assertIsNotNone(m, boot.text())
        stop = int(m.group(1), 16)
        self.assertEqual(int(m.group(2), 16), stop)
        self.assertEqual(int(m.group(3), 16), case.end)
        self.assertTrue(case.offset < stop < case.end and stop % cuts.BLOCK == 0)
        self.assertIsNone(boot.mark("journal"))
        chip = self.chip()
        self.assertEqual(case.beside_lost(chip), 0)
        self.assertEqual(chip[case.offset:stop], case.data[:stop - case.offset])
        self.assertEqual(chip[stop:case.end], case.start[stop:case.end])


class PowerCuts(GuestTest):
    def test_cuts_of_the_whole_kernel_lose_nothing_beside_and_the_rerun_completes(self):
        sweep = cuts.run_sweep(self.work, BIN_DIR, count=8, seed=1)
        print(sweep.line(), dict(sweep.what), file=sys.stderr)
        self.assertEqual(sweep.failures, [])
        self.assertTrue(sweep.ok(), sweep.line())


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BIN_DIR, INIT = sys.argv[1], sys.argv[2]
    if guest.missing_tools():
        print("uml_test: missing " + ", ".join(guest.missing_tools()), file=sys.stderr)
        sys.exit(77)
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
