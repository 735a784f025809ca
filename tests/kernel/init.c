// SPDX-License-Identifier: GPL-2.0
/*
 * /init of the r2d test's initramfs: loads flashkm.ko, makes the device
 * node, runs the steps of the table below on it, each with its expected
 * result and what its kernel log must show, prints that log, unloads the
 * module and powers the board off.
 *
 * No C library: Debian's sh4 C library is built by a compiler that
 * miscompiles it, so this file makes its system calls itself.
 */
#include "flash_ctl.h"

#define NR_EXIT			1
#define NR_WRITE		4
#define NR_OPEN			5
#define NR_CLOSE		6
#define NR_MKNOD		14
#define NR_MOUNT		21
#define NR_IOCTL		54
#define NR_REBOOT		88
#define NR_SYSLOG		103
#define NR_DELETE_MODULE	129
#define NR_FINIT_MODULE		368

#define O_RDONLY		0
#define O_RDWR			2
#define O_NONBLOCK		04000
#define S_IFCHR			0020000
#define SYSLOG_READ_CLEAR	4
#define SYSLOG_CLEAR		5
#define SYSLOG_CONSOLE_LEVEL	8

#define EAGAIN			11
#define ENXIO			6
#define EFAULT			14

#define FLASH_MAJOR		72
#define BARE(n)			(n)
#define ENC(n)			FLASH_CTL_IOC(n)

/* trapa #31 takes any system call: number in r3, arguments from r4. */
static long sys(long nr, long a, long b, long c, long d, long e)
{
	register long r3 __asm__("r3") = nr;
	register long r4 __asm__("r4") = a;
	register long r5 __asm__("r5") = b;
	register long r6 __asm__("r6") = c;
	register long r7 __asm__("r7") = d;
	register long r0 __asm__("r0") = e;

	__asm__ volatile("trapa #31"
			 : "+r"(r0)
			 : "r"(r3), "r"(r4), "r"(r5), "r"(r6), "r"(r7)
			 : "memory", "t");
	return r0;
}

static unsigned long len(const char *s)
{
	unsigned long n = 0;

	while (s[n])
		n++;
	return n;
}

static int has(const char *text, const char *part)
{
	unsigned long i, k, n = len(part);

	for (i = 0; text[i]; i++) {
		for (k = 0; k < n && text[i + k] == part[k]; k++)
			;
		if (k == n)
			return 1;
	}
	return n == 0;
}

static void out(const char *s)
{
	sys(NR_WRITE, 1, (long)s, len(s), 0, 0);
}

static void out_num(long value, int hex)
{
	char text[24];
	int at = sizeof(text) - 1;
	unsigned long v = value < 0 && !hex ? -(unsigned long)value : (unsigned long)value;

	text[at] = 0;
	do {
		text[--at] = "0123456789abcdef"[v % (hex ? 16 : 10)];
		v /= hex ? 16 : 10;
	} while (v);
	if (hex) {
		text[--at] = 'x';
		text[--at] = '0';
	} else if (value < 0) {
		text[--at] = '-';
	}
	out(text + at);
}

enum kind { LOAD, OPEN, IOCTL, FIGETBSZ, CLOSE, UNLOAD, OPEN_GONE };

#define LOGS 3

struct step {
	const char *what;
	enum kind kind;
	unsigned int cmd;
	unsigned long arg;
	long expect;
	const char *log[LOGS];	/* must all be in the step's kernel log */
};

/* 163 progress dots: one every 102400 bytes of the 16 MiB window. */
#define DOTS10	".........."
#define DOTS163	DOTS10 DOTS10 DOTS10 DOTS10 DOTS10 DOTS10 DOTS10 DOTS10 \
		DOTS10 DOTS10 DOTS10 DOTS10 DOTS10 DOTS10 DOTS10 DOTS10 "..."

static const struct step steps[] = {
	{ "load flashkm.ko", LOAD, 0, 0, 0,
	  { "AMD NOR flash found", "NOR Flash (AMD) size: 16 MB total" } },
	{ "open /dev/flash_ctl", OPEN, 0, 0, 0, { 0 } },
	{ "size, encoded", IOCTL, ENC(FLASH_SIZE), 0, 0x1000000, { 0 } },
	{ "size, bare", IOCTL, BARE(FLASH_SIZE), 0, 0x1000000, { 0 } },
	{ "read a zero word, bare", IOCTL, BARE(FLASH_READ), 0x20000, 0, { 0 } },
	{ "erase its block, encoded", IOCTL, ENC(FLASH_ERASE), 0x20000, 1, { 0 } },
	{ "read it erased, encoded", IOCTL, ENC(FLASH_READ), 0x20000, 0xFFFF, { 0 } },
	{ "read the block's last zero word erased", IOCTL, ENC(FLASH_READ), 0x2000E, 0xFFFF, { 0 } },
	{ "set the address, bare", IOCTL, BARE(FLASH_SET_ADDR), 0x20000, 0, { 0 } },
	{ "bare 2 with the address of a variable", FIGETBSZ, BARE(FLASH_PROGRAM), 0, 0, { 0 } },
	{ "bare 2 with a data word", IOCTL, BARE(FLASH_PROGRAM), 0x1234, -EFAULT, { 0 } },
	{ "nothing was programmed", IOCTL, BARE(FLASH_READ), 0x20000, 0xFFFF, { 0 } },
	{ "program, encoded", IOCTL, ENC(FLASH_PROGRAM), 0x1234, 1, { 0 } },
	{ "read it back, bare", IOCTL, BARE(FLASH_READ), 0x20000, 0x1234, { 0 } },
	{ "program 0x5678 over it: bits only clear", IOCTL, ENC(FLASH_PROGRAM), 0x5678, 0,
	  { "Error programming at 20000!" } },
	{ "it holds 0x1234 & 0x5678", IOCTL, ENC(FLASH_READ), 0x20000, 0x1230, { 0 } },
	{ "read outside the window", IOCTL, ENC(FLASH_READ), 0x1000000, 0,
	  { "Address 1000000 is outside the flash window!" } },
	{ "set an address outside the window", IOCTL, ENC(FLASH_SET_ADDR), 0x1000000, 0, { 0 } },
	{ "program there", IOCTL, ENC(FLASH_PROGRAM), 0, 0,
	  { "Address 1000000 is outside the flash window!" } },
	{ "erase beyond the chip's size", IOCTL, ENC(FLASH_ERASE), 0x1000000, 1, { 0 } },
	{ "command 4, encoded", IOCTL, ENC(FLASH_NOP), 0, 0, { 0 } },
	{ "a number beyond the encoded set", IOCTL, ENC(FLASH_CTL_LAST + 1), 0, 0, { 0 } },
	{ "integrity test, encoded", IOCTL, ENC(FLASH_TEST), 0, 0,
	  { "Starting NOR integrity test:", DOTS163, "NOR integrity test incomplete." } },
	{ "the key value stays at 0", IOCTL, BARE(FLASH_READ), 0, 0xABAB, { 0 } },
	{ "chip erase, bare", IOCTL, BARE(FLASH_CHIP_ERASE), 0, 1, { "Erasing chip:", "Done." } },
	{ "word 0 erased", IOCTL, ENC(FLASH_READ), 0, 0xFFFF, { 0 } },
	{ "0x20000 erased", IOCTL, ENC(FLASH_READ), 0x20000, 0xFFFF, { 0 } },
	{ "set 0x40000", IOCTL, ENC(FLASH_SET_ADDR), 0x40000, 0, { 0 } },
	{ "program 0xc0de", IOCTL, ENC(FLASH_PROGRAM), 0xC0DE, 1, { 0 } },
	{ "set 0x40002", IOCTL, BARE(FLASH_SET_ADDR), 0x40002, 0, { 0 } },
	{ "program 0xa55a, upper bits ignored", IOCTL, ENC(FLASH_PROGRAM), 0x7777A55A, 1, { 0 } },
	{ "set the window's last word", IOCTL, ENC(FLASH_SET_ADDR), 0xFFFFFE, 0, { 0 } },
	{ "program 0x0f0f", IOCTL, ENC(FLASH_PROGRAM), 0x0F0F, 1, { 0 } },
	{ "read 0x40000", IOCTL, BARE(FLASH_READ), 0x40000, 0xC0DE, { 0 } },
	{ "read 0x40002", IOCTL, ENC(FLASH_READ), 0x40002, 0xA55A, { 0 } },
	{ "read 0xffffff, an odd address", IOCTL, ENC(FLASH_READ), 0xFFFFFF, 0x0F0F, { 0 } },
	{ "unload while the device is open", UNLOAD, 0, 0, -EAGAIN, { 0 } },
	{ "close the device", CLOSE, 0, 0, 0, { 0 } },
	{ "unload", UNLOAD, 0, 0, 0, { 0 } },
	{ "open after unloading", OPEN_GONE, 0, 0, -ENXIO, { 0 } },
};

/* A step whose log names none of these has no message of the module. */
static const char *const module_words[] = { "NOR", "flash", "Error", "Address" };

static char log_text[65536];
static int fd = -1;
static int block_size_slot;

static long run(const struct step *s)
{
	long ret;

	switch (s->kind) {
	case LOAD:
		fd = sys(NR_OPEN, (long)"/flashkm.ko", O_RDONLY, 0, 0, 0);
		ret = sys(NR_FINIT_MODULE, fd, (long)"", 0, 0, 0);
		sys(NR_CLOSE, fd, 0, 0, 0, 0);
		fd = -1;
		return ret;
	case OPEN:
		fd = sys(NR_OPEN, (long)"/dev/flash_ctl", O_RDWR, 0, 0, 0);
		return fd < 0 ? fd : 0;
	case IOCTL:
		return sys(NR_IOCTL, fd, s->cmd, s->arg, 0, 0);
	case FIGETBSZ:
		block_size_slot = 0;
		return sys(NR_IOCTL, fd, s->cmd, (long)&block_size_slot, 0, 0);
	case CLOSE:
		return sys(NR_CLOSE, fd, 0, 0, 0, 0);
	case UNLOAD:
		return sys(NR_DELETE_MODULE, (long)"flashkm", O_NONBLOCK, 0, 0, 0);
	case OPEN_GONE:
		ret = sys(NR_OPEN, (long)"/dev/flash_ctl", O_RDWR, 0, 0, 0);
		if (ret >= 0)
			sys(NR_CLOSE, ret, 0, 0, 0, 0);
		return ret;
	}
	return -1;
}

/* The kernel log since the last step, each record's <level> dropped. */
static void take_log(void)
{
	long n = sys(NR_SYSLOG, SYSLOG_READ_CLEAR, (long)log_text, sizeof(log_text) - 1, 0, 0);
	long i, k = 0;
	int line_start = 1;

	if (n < 0)
		n = 0;
	for (i = 0; i < n; i++) {
		if (line_start && log_text[i] == '<') {
			while (i < n && log_text[i] != '>')
				i++;
			continue;
		}
		line_start = log_text[i] == '\n';
		log_text[k++] = log_text[i];
	}
	log_text[k] = 0;
}

static void show_log(void)
{
	const char *p = log_text;

	while (*p) {
		out("    | ");
		while (*p && *p != '\n') {
			char c[2] = { *p++, 0 };

			out(c);
		}
		out("\n");
		if (*p)
			p++;
	}
}

static int check(const struct step *s, long ret)
{
	int ok = ret == s->expect;
	unsigned int i;

	take_log();
	for (i = 0; i < LOGS && s->log[i]; i++)
		if (!has(log_text, s->log[i])) {
			out("    missing in the log: \"");
			out(s->log[i]);
			out("\"\n");
			ok = 0;
		}
	if (!s->log[0])
		for (i = 0; i < sizeof(module_words) / sizeof(module_words[0]); i++)
			if (has(log_text, module_words[i])) {
				out("    unexpected message of the module in the log\n");
				ok = 0;
				break;
			}
	if (s->kind == FIGETBSZ) {
		out("    the VFS took it as FIGETBSZ and wrote ");
		out_num(block_size_slot, 0);
		out(" (the block size) at the argument's address\n");
		if (block_size_slot != 4096)
			ok = 0;
	}
	return ok;
}

void _start(void) __attribute__((noreturn));

void _start(void)
{
	unsigned int i, failed = 0;

	sys(NR_MOUNT, (long)"devtmpfs", (long)"/dev", (long)"devtmpfs", 0, 0);
	sys(NR_MKNOD, (long)"/dev/flash_ctl", S_IFCHR | 0600, FLASH_MAJOR << 8, 0, 0);
	/* The log goes out once per step, below it, not onto the console. */
	sys(NR_SYSLOG, SYSLOG_CONSOLE_LEVEL, 0, 1, 0, 0);
	sys(NR_SYSLOG, SYSLOG_CLEAR, 0, 0, 0, 0);

	out("flashkm-r2d: steps\n");
	for (i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
		const struct step *s = &steps[i];
		long ret = run(s);

		out("step ");
		out_num(i + 1, 0);
		out(" ");
		out(s->what);
		if (s->kind == IOCTL || s->kind == FIGETBSZ) {
			out(": ioctl(");
			out_num(s->cmd, 1);
			out(", ");
			out_num(s->kind == FIGETBSZ ? (long)&block_size_slot : (long)s->arg, 1);
			out(")");
		}
		out(" = ");
		out_num(ret, 0);
		out("\n");
		if (check(s, ret)) {
			out("    ok\n");
		} else {
			out("    FAILED, expected ");
			out_num(s->expect, 0);
			out("\n");
			failed++;
		}
		show_log();
	}

	if (failed) {
		out("flashkm-r2d: ");
		out_num(failed, 0);
		out(" steps failed\n");
	} else {
		out("flashkm-r2d: every step passed\n");
	}
	out("flashkm-r2d: powering off\n");
	sys(NR_REBOOT, 0xfee1dead, 672274793, 0x4321fedc, 0, 0);
	sys(NR_EXIT, 1, 0, 0, 0, 0);
	for (;;)
		;
}
