/* SPDX-License-Identifier: GPL-2.0 */
/*
 * A stand-in for the header that this tree's asm/cmpxchg.h includes but
 * does not ship: a one-byte cmpxchg made of the four-byte one on the
 * aligned word that holds the byte.  asm/cmpxchg.h defines __cmpxchg_u32
 * after including this header and before it uses the macro.  Returns the
 * byte as it was; it changed only if that equals @old.
 */
#ifndef _LINUX_CMPXCHG_EMU_H
#define _LINUX_CMPXCHG_EMU_H

#ifdef __BIG_ENDIAN__
#define cmpxchg_emu_shift(off)	((3 - (off)) * 8)
#else
#define cmpxchg_emu_shift(off)	((off) * 8)
#endif

#define cmpxchg_emu_u8(ptr, old, new)					\
({									\
	unsigned long e_off = (unsigned long)(ptr) % 4;			\
	volatile void *e_word = (volatile void *)((unsigned long)(ptr) - e_off); \
	unsigned int e_shift = cmpxchg_emu_shift(e_off);		\
	u32 e_mask = 0xffU << e_shift;					\
	u32 e_cur, e_seen;						\
									\
	do {								\
		e_cur = *(volatile u32 *)e_word;			\
		if (((e_cur & e_mask) >> e_shift) != (u8)(old))		\
			break;						\
		e_seen = __cmpxchg_u32(e_word, e_cur, (e_cur & ~e_mask) | \
				       ((u32)(u8)(new) << e_shift));	\
	} while (e_seen != e_cur);					\
	(e_cur & e_mask) >> e_shift;					\
})

#endif
