/*
 * Console output for an /init without a C library: the file that includes
 * this defines NR_WRITE and sys(nr, a, b, c, d, e) first.
 */
#ifndef INIT_OUT_H
#define INIT_OUT_H

static unsigned long len(const char *s)
{
	unsigned long n = 0;

	while (s[n])
		n++;
	return n;
}

static void out_n(const char *s, unsigned long n)
{
	sys(NR_WRITE, 1, (long)s, n, 0, 0);
}

static void out(const char *s)
{
	out_n(s, len(s));
}

static void out_num(long value, int hex, int digits)
{
	char text[24];
	int at = sizeof(text) - 1;
	unsigned long v = value < 0 && !hex ? -(unsigned long)value : (unsigned long)value;

	text[at] = 0;
	do {
		text[--at] = "0123456789abcdef"[v % (hex ? 16 : 10)];
		v /= hex ? 16 : 10;
	} while (v || sizeof(text) - 1 - at < (unsigned long)digits);
	if (!hex && value < 0)
		text[--at] = '-';
	out(text + at);
}

#endif
