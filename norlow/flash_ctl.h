/* SPDX-License-Identifier: GPL-2.0 */
/*
 * flash_ctl: the ioctl numbers of the flashkm device, for the module and
 * for the programs that open it.
 *
 * The module answers commands 0 to 7 under two sets of numbers:
 *  - the bare numbers 0 to 7, as the board's kernel passes them on;
 *  - FLASHKM_IOC(0) to FLASHKM_IOC(7), encoded with a type byte of
 *    their own, which no kernel layer answers before the driver.
 * Current kernels take some bare numbers for themselves (2 is FIGETBSZ,
 * which the VFS answers for every file), so programs use the encoded set
 * when the module answers it (FLASHKM_IOC_SIZE gives a non-zero size) and
 * fall back to the bare numbers on an older module.
 * Arguments and results are the same in both sets.
 */
#ifndef FLASHKM_CTL_H
#define FLASHKM_CTL_H

#ifdef __KERNEL__
#include <linux/ioctl.h>
#else
#include <sys/ioctl.h>
#endif

/* The commands, by their bare numbers. */
enum flash_ctl_cmd {
	FLASHKM_SET_ADDR	= 0,
	FLASHKM_READ		= 1,
	FLASHKM_PROGRAM		= 2,
	FLASHKM_ERASE		= 3,
	FLASHKM_NOP		= 4,
	FLASHKM_SIZE		= 5,
	FLASHKM_TEST		= 6,
	FLASHKM_CHIP_ERASE	= 7,
};

#define FLASHKM_IOC_TYPE	0xB8
#define FLASHKM_LAST		FLASHKM_CHIP_ERASE
#define FLASHKM_IOC(n)		_IO(FLASHKM_IOC_TYPE, (n))

#define FLASHKM_IOC_SET_ADDR	FLASHKM_IOC(FLASHKM_SET_ADDR)
#define FLASHKM_IOC_READ	FLASHKM_IOC(FLASHKM_READ)
#define FLASHKM_IOC_PROGRAM	FLASHKM_IOC(FLASHKM_PROGRAM)
#define FLASHKM_IOC_ERASE	FLASHKM_IOC(FLASHKM_ERASE)
#define FLASHKM_IOC_NOP		FLASHKM_IOC(FLASHKM_NOP)
#define FLASHKM_IOC_SIZE	FLASHKM_IOC(FLASHKM_SIZE)
#define FLASHKM_IOC_TEST	FLASHKM_IOC(FLASHKM_TEST)
#define FLASHKM_IOC_CHIP_ERASE	FLASHKM_IOC(FLASHKM_CHIP_ERASE)

#endif
