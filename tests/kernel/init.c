// SPDX-License-Identifier: GPL-2.0
/*
 * /init of the r2d test's initramfs: reports the flash chip's answers to
 * the CFI query, read through /dev/mem before anything else touches the
 * chip, then runs /scenario (tests/kernel/scenario.txt) step by step and
 * powers the board off.
 *
 * The scenario is a flashkm-sim script, and /init prints each step's
 * result in the form flashkm-sim gives it, so that r2d_test.sh can hold
 * the two runs against each other line by line.  Lines that begin with
 * "#@" are steps only a real kernel takes (the device node, the VFS):
 * comments to flashkm-sim, steps to /init.  "poke" lines set the image the
 * board starts with, which r2d_test.sh has written before the boot.
 *
 * No C library: Debian's sh4 C library is built by a compiler that
 * miscompiles it, so this file makes its system calls itself.
 */
#include "flash_ctl.h"

#define NR_EXIT			1
#define NR_READ			3
#define NR_WRITE		4
#define NR_OPEN			5
#define NR_CLOSE		6
#define NR_MKNOD		14
#define NR_MOUNT		21
#define NR_IOCTL		54
#define NR_REBOOT		88
#define NR_MUNMAP		91
#define NR_SYSLOG		103
#define NR_DELETE_MODULE	129
#define NR_MMAP2		192
#define NR_FINIT_MODULE		368

#define O_RDONLY		0
#define O_RDWR			2
#define O_NONBLOCK		04000
#define O_SYNC			04010000
#define S_IFCHR			0020000
#define PROT_READ		1
#define PROT_WRITE		2
#define MAP_SHARED		1
#define SYSLOG_READ_CLEAR	4
#define SYSLOG_CLEAR		5
#define SYSLOG_CONSOLE_LEVEL	8

#define FLASHKM_MAJOR		72

/* The scenario writes the encoded numbers out; they are these. */
_Static_assert(FLASHKM_IOC(0) == 0xB800 && FLASHKM_IOC(7) == 0xB807,
	       "encoded ioctl numbers");

/* trapa #31 takes any system call: number in r3, arguments from r4. */
static long sys6(long nr, long a, long b, long c, long d, long e, long f)
{
	register long r3 __asm__("r3") = nr;
	register long r4 __asm__("r4") = a;
	register long r5 __asm__("r5") = b;
	register long r6 __asm__("r6") = c;
	register long r7 __asm__("r7") = d;
	register long r0 __asm__("r0") = e;
	register long r1 __asm__("r1") = f;

	__asm__ volatile("trapa #31"
			 : "+r"(r0)
			 : "r"(r3), "r"(r4), "r"(r5), "r"(r6), "r"(r7), "r"(r1)
			 : "memory", "t");
	return r0;
}

static long sys(long nr, long a, long b, long c, long d, long e)
{
	return sys6(nr, a, b, c, d, e, 0);
}

static int same(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

#include "init_out.h"

/*
 * Word 0 as it reads, then what a bare 0x90 makes it and word 1 read, then
 * words 0x10-0x4f in CFI query mode; each mode is left with 0xf0 and 0xff.
 * flashkm-sim's --maker, --size and --boot follow from these answers.
 */
static void report_cfi(void)
{
	volatile unsigned short *flash;
	long fd, map;
	int i;

	sys(NR_MKNOD, (long)"/dev/mem", S_IFCHR | 0600, 1 << 8 | 1, 0, 0);
	fd = sys(NR_OPEN, (long)"/dev/mem", O_RDWR | O_SYNC, 0, 0, 0);
	map = fd < 0 ? fd : sys6(NR_MMAP2, 0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (map < 0 && map > -4096) {
		out("cfi: no access to the flash through /dev/mem: ");
		out_num(map, 0, 0);
		out("\n");
		return;
	}
	flash = (volatile unsigned short *)map;
	out("cfi: array ");
	out_num(flash[0], 1, 4);
	flash[0] = 0x9090;
	out(" bare-90 ");
	out_num(flash[0], 1, 4);
	out(" ");
	out_num(flash[1], 1, 4);
	flash[0] = 0xF0F0;
	flash[0] = 0xFFFF;
	flash[0x55] = 0x9898;
	out(" query");
	for (i = 0x10; i < 0x50; i++) {
		out(" ");
		out_num(flash[i], 1, 4);
	}
	flash[0] = 0xF0F0;
	flash[0] = 0xFFFF;
	out(" after ");
	out_num(flash[0], 1, 4);
	out("\n");
	sys(NR_MUNMAP, map, 4096, 0, 0, 0);
	sys(NR_CLOSE, fd, 0, 0, 0, 0);
}

/* A number as flashkm-sim reads one: decimal, or hexadecimal after 0x. */
static int number(const char *s, unsigned long *value)
{
	unsigned long v = 0;
	int base = 10, digits = 0;

	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && s[2]) {
		base = 16;
		s += 2;
	}
	for (; *s; s++, digits++) {
		int d = *s >= '0' && *s <= '9' ? *s - '0' :
			*s >= 'a' && *s <= 'f' ? *s - 'a' + 10 :
			*s >= 'A' && *s <= 'F' ? *s - 'A' + 10 : 99;

		if (d >= base)
			return 0;
		v = v * base + d;
	}
	*value = v;
	return digits > 0;
}

static const char *const ioctl_names[FLASHKM_LAST + 1] = {
	[FLASHKM_SET_ADDR] = "set_addr",	[FLASHKM_READ] = "read",
	[FLASHKM_PROGRAM] = "program",	[FLASHKM_ERASE] = "erase",
	[FLASHKM_NOP] = "nop",		[FLASHKM_SIZE] = "size",
	[FLASHKM_TEST] = "test",		[FLASHKM_CHIP_ERASE] = "chip_erase",
};

static int ioctl_number(const char *s, unsigned long *value)
{
	unsigned long n;

	for (n = 0; n < sizeof(ioctl_names) / sizeof(ioctl_names[0]); n++)
		if (same(s, ioctl_names[n])) {
			*value = n;
			return 1;
		}
	return number(s, value);
}

static char log_text[65536];
static char scenario[65536];
static int fd = -1;

/* The kernel log since the last "log", each record's <level> dropped. */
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

/* As flashkm-sim prints its log: C escapes, controls in octal. */
static void out_escaped(const char *p)
{
	for (; *p; p++) {
		unsigned char c = *p;
		char octal[5] = { '\\', '0' + (c >> 6), '0' + (c >> 3 & 7), '0' + (c & 7), 0 };

		if (c == '\n')
			out("\\n");
		else if (c == '\r')
			out("\\r");
		else if (c == '\t')
			out("\\t");
		else if (c == '\\' || c == '"')
			out(c == '\\' ? "\\\\" : "\\\"");
		else if (c < 0x20 || c >= 0x7F)
			out(octal);
		else
			out_n(p, 1);
	}
}

#define WORDS 4

/*
 * One step, its result printed as flashkm-sim prints it; the kernel's own
 * steps in the same form.  Returns 0 for a line /init cannot run.
 */
static int run(char **w, int n, int kernel_only, int *started)
{
	unsigned long cmd, arg;
	int slot = 0;
	long ret;

	if (same(w[0], "poke") && n == 3 && !kernel_only && !*started)
		return 1;	/* in the image before the boot */
	*started = 1;
	out("scenario: ");
	if (same(w[0], "ioctl") && n == 3 && ioctl_number(w[1], &cmd) && number(w[2], &arg)) {
		ret = sys(NR_IOCTL, fd, cmd, arg, 0, 0);
		out("ioctl ");
		out(w[1]);
		out(" ");
		out(w[2]);
		out(" = ");
		out_num(ret, 0, 0);
	} else if (same(w[0], "log") && n == 1 && !kernel_only) {
		take_log();
		out("log \"");
		out_escaped(log_text);
		out("\"");
	} else if (same(w[0], "load") && n == 1 && !kernel_only) {
		long ko = sys(NR_OPEN, (long)"/flashkm.ko", O_RDONLY, 0, 0, 0);

		ret = sys(NR_FINIT_MODULE, ko, (long)"", 0, 0, 0);
		sys(NR_CLOSE, ko, 0, 0, 0, 0);
		out("load = ");
		out_num(ret, 0, 0);
	} else if (same(w[0], "unload") && n == 1) {
		ret = sys(NR_DELETE_MODULE, (long)"flashkm", O_NONBLOCK, 0, 0, 0);
		out("unload");
		if (ret) {
			out(" = ");
			out_num(ret, 0, 0);
		}
	} else if (same(w[0], "open") && n == 1 && kernel_only) {
		ret = sys(NR_OPEN, (long)"/dev/flash_ctl", O_RDWR, 0, 0, 0);
		if (ret >= 0)
			fd = ret;
		out("open = ");
		out_num(ret < 0 ? ret : 0, 0, 0);
	} else if (same(w[0], "close") && n == 1 && kernel_only) {
		ret = sys(NR_CLOSE, fd, 0, 0, 0, 0);
		fd = -1;
		out("close = ");
		out_num(ret, 0, 0);
	} else if (same(w[0], "figetbsz") && n == 1 && kernel_only) {
		/* bare 2 with the address of a variable, for the VFS to fill */
		ret = sys(NR_IOCTL, fd, 2, (long)&slot, 0, 0);
		out("figetbsz = ");
		out_num(ret, 0, 0);
		out(" ");
		out_num(slot, 0, 0);
	} else {
		out("cannot run:");
		while (n--) {
			out(" ");
			out(*w++);
		}
		out("\n");
		return 0;
	}
	out("\n");
	return 1;
}

/* Runs the scenario's lines; returns the number of lines it could not run. */
static int run_scenario(void)
{
	long got, size = 0, sfd = sys(NR_OPEN, (long)"/scenario", O_RDONLY, 0, 0, 0);
	char *line, *p, *w[WORDS + 1];
	int bad = 0, started = 0;

	if (sfd < 0) {
		out("flashkm-r2d: no /scenario\n");
		return 1;
	}
	while ((got = sys(NR_READ, sfd, (long)scenario + size, sizeof(scenario) - 1 - size,
			  0, 0)) > 0)
		size += got;
	sys(NR_CLOSE, sfd, 0, 0, 0, 0);
	scenario[size] = 0;

	for (line = scenario; *line; line = p) {
		int n = 0, kernel_only = 0;
		char *q;

		for (p = line; *p && *p != '\n'; p++)
			;
		if (*p)
			*p++ = 0;
		if (line[0] == '#' && line[1] == '@') {
			kernel_only = 1;
			line += 2;
		}
		for (q = line; *q && *q != '#'; q++)
			;
		*q = 0;
		for (q = line; *q && n <= WORDS; ) {
			while (*q == ' ' || *q == '\t' || *q == '\r')
				*q++ = 0;
			if (!*q)
				break;
			w[n++] = q;
			while (*q && *q != ' ' && *q != '\t' && *q != '\r')
				q++;
		}
		if (n > 0 && (n > WORDS || !run(w, n, kernel_only, &started)))
			bad++;
	}
	return bad;
}

void _start(void) __attribute__((noreturn));

void _start(void)
{
	int bad;

	sys(NR_MOUNT, (long)"devtmpfs", (long)"/dev", (long)"devtmpfs", 0, 0);
	sys(NR_MKNOD, (long)"/dev/flash_ctl", S_IFCHR | 0600, FLASHKM_MAJOR << 8, 0, 0);
	/* The log goes out with the "log" steps, not onto the console. */
	sys(NR_SYSLOG, SYSLOG_CONSOLE_LEVEL, 0, 1, 0, 0);

	report_cfi();
	sys(NR_SYSLOG, SYSLOG_CLEAR, 0, 0, 0, 0);
	out("flashkm-r2d: scenario\n");
	bad = run_scenario();
	if (bad) {
		out("flashkm-r2d: ");
		out_num(bad, 0, 0);
		out(" lines of the scenario could not run\n");
	} else {
		out("flashkm-r2d: scenario done\n");
	}
	out("flashkm-r2d: powering off\n");
	sys(NR_REBOOT, 0xfee1dead, 672274793, 0x4321fedc, 0, 0);
	sys(NR_EXIT, 1, 0, 0, 0, 0);
	for (;;)
		;
}
