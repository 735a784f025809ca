/* SPDX-License-Identifier: GPL-2.0 */
/*
 * flash_ctl: the ioctl numbers of the flashkm device, for the module and
 * for the programs that open it.
 *
 * The module answers commands 0 to 7 under two sets of numbers:
 *  - the bare numbers 0 to 7, as the board's kernel passes them on;
 *  - FLASH_CTL_IOC(0) to FLASH_CTL_IOC(7), encoded with a type byte of
 *    their own, which no kernel layer answers before the driver.
 * Current kernels take some bare numbers for themselves (2 is FIGETBSZ,
 * which the VFS answers for every file), so programs use the encoded set
 * when the module answers it (FLASH_CTL_SIZE gives a non-zero size) and
 * fall back to the bare numbers on an older module.
 * Arguments and results are the same in both sets.
 */
#ifndef FLASH_CTL_H
#define FLASH_CTL_H

#ifdef __KERNEL__
#include <linux/ioctl.h>
#else
#include <sys/ioctl.h>
#endif

/* The commands, by their bare numbers. */
enum flash_ctl_cmd {
	FLASH_SET_ADDR		= 0,
	FLASH_READ		= 1,
	FLASH_PROGRAM		= 2,
	FLASH_ERASE		= 3,
	FLASH_NOP		= 4,
	FLASH_SIZE		= 5,
	FLASH_TEST		= 6,
	FLASH_CHIP_ERASE	= 7,
};

#define FLASH_CTL_TYPE		0xB8
#define FLASH_CTL_LAST		FLASH_CHIP_ERASE
#define FLASH_CTL_IOC(n)	_IO(FLASH_CTL_TYPE, (n))

#define FLASH_CTL_SET_ADDR	FLASH_CTL_IOC(FLASH_SET_ADDR)
#define FLASH_CTL_READ		FLASH_CTL_IOC(FLASH_READ)
#define FLASH_CTL_PROGRAM	FLASH_CTL_IOC(FLASH_PROGRAM)
#define FLASH_CTL_ERASE		FLASH_CTL_IOC(FLASH_ERASE)
#define FLASH_CTL_NOP		FLASH_CTL_IOC(FLASH_NOP)
#define FLASH_CTL_SIZE		FLASH_CTL_IOC(FLASH_SIZE)
#define FLASH_CTL_TEST		FLASH_CTL_IOC(FLASH_TEST)
#define FLASH_CTL_CHIP_ERASE	FLASH_CTL_IOC(FLASH_CHIP_ERASE)

#endif
