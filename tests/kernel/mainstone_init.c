// SPDX-License-Identifier: GPL-2.0
/*
 * /init of the 2.6.12 boot test's initramfs on QEMU's mainstone board:
 * loads /flashkm.ko, makes the node, calls the module under encoded and
 * bare ioctl numbers, tries to unload it while the node is open and after
 * it is closed, loads and unloads it once more, and restarts the board.
 * Each step prints one line "flashkm-mainstone: STEP = RESULT" (a system
 * call's result, negative error numbers as they come) for
 * mainstone_test.sh to hold against what the kernel should answer.
 *
 * The flash at that board's physical 0 speaks the Intel command set, so
 * the calls are those that only read or write nothing: what is proved is
 * the kernel side (loader, symbols, version magic, mapping, the legacy
 * ioctl entry, reference counts), not the chip logic.
 *
 * No C library, and the old ARM system call ABI of 2.6.12: each call goes
 * through the kernel's indirect system call, whose number the swi names.
 */
#include "flash_ctl.h"

#define NR_BASE			0x900000
#define NR_READ			3
#define NR_WRITE		4
#define NR_OPEN			5
#define NR_CLOSE		6
#define NR_MKNOD		14
#define NR_IOCTL		54
#define NR_REBOOT		88
#define NR_INIT_MODULE		128
#define NR_DELETE_MODULE	129

#define O_RDONLY		0
#define O_RDWR			2
#define O_NONBLOCK		04000
#define S_IFCHR			0020000

#define FLASHKM_MAJOR		72

static long sys(long nr, long a, long b, long c, long d, long e)
{
	register long r0 __asm__("r0") = NR_BASE + nr;
	register long r1 __asm__("r1") = a;
	register long r2 __asm__("r2") = b;
	register long r3 __asm__("r3") = c;
	register long r4 __asm__("r4") = d;
	register long r5 __asm__("r5") = e;

	__asm__ volatile("swi %[indirect]"
			 : "+r"(r0)
			 : "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5),
			   [indirect] "i"(NR_BASE + 113)
			 : "memory");
	return r0;
}

/* The divisions out_num asks of the compiler's run-time library. */
unsigned long __udivsi3(unsigned long n, unsigned long d);
unsigned long __umodsi3(unsigned long n, unsigned long d);

static unsigned long divide(unsigned long n, unsigned long d, unsigned long *rest)
{
	unsigned long q = 0;
	int bit;

	*rest = 0;
	for (bit = 31; bit >= 0; bit--) {
		*rest = *rest << 1 | (n >> bit & 1);
		if (*rest >= d) {
			*rest -= d;
			q |= 1UL << bit;
		}
	}
	return q;
}

unsigned long __udivsi3(unsigned long n, unsigned long d)
{
	unsigned long rest;

	return divide(n, d, &rest);
}

unsigned long __umodsi3(unsigned long n, unsigned long d)
{
	unsigned long rest;

	divide(n, d, &rest);
	return rest;
}

#include "init_out.h"

/* An /init whose only writable data is .bss stops this kernel at exec. */
static const char *volatile step_prefix = "flashkm-mainstone: ";
static char image[1 << 20];

static long report(const char *name, const char *how, long result)
{
	out(step_prefix);
	out(name);
	out(how);
	out(" = ");
	out_num(result, 0, 0);
	out("\n");
	return result;
}

static long step(const char *name, long result)
{
	return report(name, "", result);
}

static long load(void)
{
	long got, size = 0, fd = sys(NR_OPEN, (long)"/flashkm.ko", O_RDONLY, 0, 0, 0);

	if (fd < 0)
		return fd;
	while ((got = sys(NR_READ, fd, (long)image + size, sizeof(image) - size, 0, 0)) > 0)
		size += got;
	sys(NR_CLOSE, fd, 0, 0, 0, 0);
	return sys(NR_INIT_MODULE, (long)image, size, (long)"", 0, 0);
}

static long unload(void)
{
	return sys(NR_DELETE_MODULE, (long)"flashkm", O_NONBLOCK, 0, 0, 0);
}

static long call(long fd, unsigned long cmd, unsigned long arg)
{
	return sys(NR_IOCTL, fd, cmd, arg, 0, 0);
}

/* Each command that changes nothing on the chip, under both numbers. */
static void calls(long fd)
{
	static const struct {
		const char *name;
		unsigned long bare, arg;
	} table[] = {
		{ "size", FLASHKM_SIZE, 0 },
		{ "nothing", FLASHKM_NOP, 0 },
		{ "set-address", FLASHKM_SET_ADDR, 0x40000 },
		{ "read 0", FLASHKM_READ, 0 },
		{ "read 0x10001", FLASHKM_READ, 0x10001 },
		{ "read outside", FLASHKM_READ, 0x1000000 },
		{ "erase beyond", FLASHKM_ERASE, 0xffffffff },
		{ "unknown", FLASHKM_LAST + 1, 0 },
	};
	unsigned int i;

	for (i = 0; i < sizeof(table) / sizeof(table[0]); i++) {
		report(table[i].name, "", call(fd, table[i].bare, table[i].arg));
		report(table[i].name, " enc", call(fd, FLASHKM_IOC(table[i].bare), table[i].arg));
	}
}

void _start(void) __attribute__((noreturn));

void _start(void)
{
	long fd;

	out("flashkm-mainstone: start\n");
	if (step("load", load()) == 0) {
		step("mknod", sys(NR_MKNOD, (long)"/dev/flash_ctl", S_IFCHR | 0600,
				  FLASHKM_MAJOR << 8, 0, 0));
		fd = sys(NR_OPEN, (long)"/dev/flash_ctl", O_RDWR, 0, 0, 0);
		step("open", fd < 0 ? fd : 0);
		if (fd >= 0) {
			calls(fd);
			step("unload while open", unload());
			step("size after", call(fd, FLASHKM_IOC_SIZE, 0));
			step("close", sys(NR_CLOSE, fd, 0, 0, 0, 0));
		}
		step("unload", unload());
		fd = sys(NR_OPEN, (long)"/dev/flash_ctl", O_RDWR, 0, 0, 0);
		step("open after unload", fd);
		step("load again", load());
		step("unload again", unload());
	}
	out("flashkm-mainstone: done\n");
	sys(NR_REBOOT, 0xfee1dead, 672274793, 0x01234567, 0, 0);
	for (;;)
		;
}
