// SPDX-License-Identifier: GPL-2.0
/*
 * flashkm: the board's NOR flash as the character device "flash_ctl".
 *
 * The chip sits on a 16-bit bus in a 16 MiB window at physical address 0
 * and speaks the AMD command set.  User space drives it with ioctl calls
 * that take plain values and return plain values: success flags, words or
 * sizes, never error numbers.  What went wrong is told in the kernel log.
 */

#include <linux/version.h>
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/types.h>
#include <linux/fs.h>
#include <linux/compiler.h>
#include <asm/io.h>

#include "flash_ctl.h"

static int flash_ioctl(struct inode *ip, struct file *fp, unsigned int cmd,
		       unsigned long arg);

/*
 * The board runs 2.6.12, which calls the legacy ioctl entry with the big
 * kernel lock held and maps I/O memory with __ioremap.  Current kernels
 * have neither, their ioctl path takes no lock at all, and a progress dot
 * there is a log record of its own unless it says it continues a line.
 */
#if LINUX_VERSION_CODE < KERNEL_VERSION(2, 6, 36)
#include <asm/semaphore.h>

static DECLARE_MUTEX(flash_lock);
#define flashkm_lock_take()	down(&flash_lock)
#define flashkm_lock_give()	up(&flash_lock)
#define flashkm_map(phys, len)	__ioremap((phys), (len), 0, 1)
#define FLASHKM_IOCTL_OP	.ioctl = flash_ioctl
#define FLASHKM_DOT		"."
#else
#include <linux/mutex.h>

static DEFINE_MUTEX(flash_lock);
#define flashkm_lock_take()	mutex_lock(&flash_lock)
#define flashkm_lock_give()	mutex_unlock(&flash_lock)
#define flashkm_map(phys, len)	ioremap((phys), (len))
#define FLASHKM_IOCTL_OP	.unlocked_ioctl = flash_unlocked_ioctl
#define FLASHKM_DOT		KERN_CONT "."

static long flash_unlocked_ioctl(struct file *fp, unsigned int cmd,
				 unsigned long arg)
{
	return flash_ioctl(file_inode(fp), fp, cmd, arg);
}
#endif

#define FLASHKM_NAME		"flash_ctl"
#define FLASHKM_MAJOR		72
#define FLASHKM_PHYS		0x00000000UL
#define FLASHKM_WINDOW		0x01000000UL	/* bytes */

#define FLASHKM_ERASED		0xFFFF
#define FLASHKM_KEY		0xABAB		/* integrity test pattern */
#define FLASHKM_INTEL		0x0089		/* Intel's manufacturer code */

/* Busy-wait iterations and poll limits; see nor_poll(). */
#define FLASHKM_PROGRAM_SPIN	1000
#define FLASHKM_PROGRAM_TRIES	100000
#define FLASHKM_ERASE_SETTLE	100000
#define FLASHKM_ERASE_SPIN	10000
#define FLASHKM_ERASE_TRIES	100000
#define FLASHKM_CHIP_ERASE_TRIES	10000000
#define FLASHKM_CHIP_ERASE_DOT	100000
#define FLASHKM_SCAN_DOT	102400

static volatile u16 __iomem *membase;
static u32 flash_size;
static int Nor_IntelFlash;
static unsigned long current_addr;
static int flash_registered;

static struct file_operations flash_ctl_ops = {
	.owner		= THIS_MODULE,
	FLASHKM_IOCTL_OP,
};

/*
 * Every wait for the chip goes through here: a counted loop of the
 * module's own, as not every kernel exports its delay loop to modules
 * (ARM 2.6.12 does not).  The compiler barrier in each round keeps any
 * compiler from dropping the loop as empty or folding it.
 */
static void nor_spin(unsigned long loops)
{
	while (loops--)
		barrier();
}

static u16 nor_read(unsigned long word)
{
	return readw(membase + word);
}

static void nor_write(unsigned long word, u16 value)
{
	writew(value, membase + word);
}

/* Only the window is mapped; a chip that claims more cannot be reached. */
static int nor_in_window(unsigned long address)
{
	if (address < FLASHKM_WINDOW)
		return 1;
	printk("\nAddress %lx is outside the flash window!\n", address);
	return 0;
}

static void nor_unlock(void)
{
	nor_write(0x555, 0xAAAA);
	nor_write(0x2AA, 0x5555);
}

/*
 * An operation that ran out of time leaves the chip showing its status
 * instead of the array, and only the reset command brings the array back.
 */
static void nor_reset(void)
{
	nor_write(0, 0xF0F0);
}

/*
 * Wait for @word to read @done: one read, then at most @tries + 1 more,
 * each after a busy-wait of @spin.  A non-zero @dot prints a progress
 * mark every @dot further reads.  Returns 1 once the word showed @done;
 * otherwise resets the chip, so that the next reader sees the array and
 * not a status word that might happen to equal what it waits for.
 */
static int nor_poll(unsigned long word, u16 done, unsigned long spin,
		    unsigned long tries, unsigned long dot)
{
	unsigned long count = 0;

	if (nor_read(word) == done)
		return 1;
	while (count <= tries) {
		count++;
		if (dot && count % dot == 0)
			printk(FLASHKM_DOT);
		nor_spin(spin);
		if (nor_read(word) == done)
			return 1;
	}
	nor_reset();
	return 0;
}

/* Program one word; bits can only go from 1 to 0. */
static int WriteFlashBlock(unsigned long address, u16 data)
{
	unsigned long word = address >> 1;

	if (!nor_in_window(address))
		return 0;
	nor_unlock();
	nor_write(0x555, 0xA0A0);
	nor_write(word, data);
	if (nor_poll(word, data, FLASHKM_PROGRAM_SPIN, FLASHKM_PROGRAM_TRIES, 0))
		return 1;
	printk("\nError programming at %lx!\n", address);
	return 0;
}

/*
 * Erase the block holding @address.  The lowest and the highest 64 KiB
 * may be split into 8 KiB boot sectors, so starting either of them erases
 * the seven further sectors too; all are tried, and the block counts as
 * erased only when every one of them is.
 */
static int EraseFlashBlock(unsigned long address)
{
	unsigned long word = address >> 1;
	unsigned long k;
	int erased = 1;

	if (address >= flash_size)
		return 1;
	if (!nor_in_window(address))
		return 0;
	nor_unlock();
	nor_write(0x555, 0x8080);
	nor_unlock();
	nor_write(word, 0x3030);
	nor_spin(FLASHKM_ERASE_SETTLE);
	if (!nor_poll(word, FLASHKM_ERASED, FLASHKM_ERASE_SPIN, FLASHKM_ERASE_TRIES, 0)) {
		printk("\nError erasing at %lx!\n", address);
		return 0;
	}
	if (address + 0x10000 == flash_size)
		for (k = 1; k < 8; k++)
			erased &= EraseFlashBlock(address + k * 0x2000);
	if (address == 0)
		for (k = 1; k < 8; k++)
			erased &= EraseFlashBlock(k * 0x2000);
	return erased;
}

/*
 * Erase the whole chip.  Block 0 is erased and given the key value first,
 * so that word 0 reads erased only once the chip erase has really run.
 */
static int ChipErase(void)
{
	printk("\nErasing chip:\n");
	if (!EraseFlashBlock(0))
		return 0;
	if (!WriteFlashBlock(0, FLASHKM_KEY))
		return 0;
	nor_unlock();
	nor_write(0x555, 0x8080);
	nor_unlock();
	nor_write(0x555, 0x1010);
	nor_spin(FLASHKM_ERASE_SETTLE);
	if (!nor_poll(0, FLASHKM_ERASED, FLASHKM_ERASE_SPIN, FLASHKM_CHIP_ERASE_TRIES,
		      FLASHKM_CHIP_ERASE_DOT)) {
		printk("\nError erasing chip!\n");
		return 0;
	}
	printk("\nDone.\n");
	return 1;
}

/*
 * Identify the maker and read the size from the CFI data, leaving the
 * chip in read-array mode.  A size code that no int result can carry
 * counts as unreadable, like an all-ones word.
 */
static int Nor_GetSize(int print)
{
	unsigned int code;
	int NorFlashSize;

	nor_write(0, 0xFFFF);
	nor_write(0, 0x9090);
	Nor_IntelFlash = nor_read(0) == FLASHKM_INTEL;
	if (print) {
		if (Nor_IntelFlash)
			printk("\nIntel NOR flash found.\n");
		else
			printk("\nAMD NOR flash found\n");
	}

	nor_write(0, 0xFFFF);
	nor_write(0, 0xF0F0);
	nor_write(0, 0xFFFF);
	nor_write(0x55, 0x9898);
	code = nor_read(0x27) & 0xFF;
	nor_write(0, 0xF0F0);
	NorFlashSize = code < 31 ? 1 << code : 0x100000;
	nor_write(0, 0xFFFF);

	if (print)
		printk("NOR Flash (%s) size: %d MB total\n",
		       Nor_IntelFlash ? "Intel" : "AMD",
		       NorFlashSize / 0x100000);
	return NorFlashSize;
}

/*
 * Check the detected size: the key value programmed at address 0 must
 * not show up below the size and must show up again at it, where the
 * chip's addressing wraps.  Only what lies in the window can be checked.
 */
static int integrity_test(void)
{
	unsigned long size = Nor_GetSize(0);
	unsigned long end = size < FLASHKM_WINDOW ? size : FLASHKM_WINDOW;
	unsigned long addr;

	printk("\nStarting NOR integrity test:\n");
	WriteFlashBlock(0, FLASHKM_KEY);
	for (addr = 2; addr < end; addr += 2) {
		if (nor_read(addr >> 1) == FLASHKM_KEY) {
			printk("\nNOR integrity test failed.\n");
			printk("Read key value at address %lx\n", addr);
			return 0;
		}
		if (addr % FLASHKM_SCAN_DOT == 0)
			printk(FLASHKM_DOT);
	}
	if (size >= FLASHKM_WINDOW) {
		printk("\nNOR integrity test incomplete.\n");
		printk("Size not checked: address %lx is outside the flash window.\n",
		       size);
		return 0;
	}
	if (nor_read(size >> 1) == FLASHKM_KEY) {
		printk("\nNOR integrity test passed.\n");
		return 1;
	}
	printk("\nNOR integrity test failed.\n");
	printk("Wrong size detected.\n");
	return 0;
}

/*
 * One command on the chip at a time: a sequence and its poll must not
 * meet another caller's, and all callers share the current address.
 * The encoded numbers of flash_ctl.h name the same commands as the bare
 * ones, for kernels that answer some bare numbers themselves.
 */
static int flash_ioctl(struct inode *ip, struct file *fp, unsigned int cmd,
		       unsigned long arg)
{
	int ret = 0;

	if (cmd >= FLASHKM_IOC(0) && cmd <= FLASHKM_IOC(FLASHKM_LAST))
		cmd -= FLASHKM_IOC(0);
	if (cmd > FLASHKM_CHIP_ERASE)
		return 0;

	flashkm_lock_take();
	switch (cmd) {
	case FLASHKM_SET_ADDR:
		current_addr = arg;
		break;
	case FLASHKM_READ:
		if (nor_in_window(arg))
			ret = nor_read(arg >> 1);
		break;
	case FLASHKM_PROGRAM:
		ret = WriteFlashBlock(current_addr, arg & 0xFFFF);
		break;
	case FLASHKM_ERASE:
		ret = EraseFlashBlock(arg);
		break;
	case FLASHKM_SIZE:
		ret = Nor_GetSize(0);
		break;
	case FLASHKM_TEST:
		ret = integrity_test();
		break;
	case FLASHKM_CHIP_ERASE:
		ret = ChipErase();
		break;
	case FLASHKM_NOP:
		break;
	}
	flashkm_lock_give();
	return ret;
}

/*
 * The device is usable even before the chip is sized, so the lock is held
 * from registration until flash_size is known.  A failed registration
 * does not stop the load; major 72 then belongs to somebody else.
 */
int init_module(void)
{
	current_addr = 0;
	flash_registered = 0;

	membase = flashkm_map(FLASHKM_PHYS, FLASHKM_WINDOW);
	if (!membase) {
		printk("Bad NOR flash window at %X (already in use)\r\n",
		       (unsigned int)FLASHKM_PHYS);
		return -1;
	}

	flashkm_lock_take();
	if (register_chrdev(FLASHKM_MAJOR, FLASHKM_NAME, &flash_ctl_ops) == 0)
		flash_registered = 1;
	else
		printk("Unable to initialize char device\r\n");
	flash_size = Nor_GetSize(1);
	flashkm_lock_give();
	return 0;
}

void cleanup_module(void)
{
	if (flash_registered)
		unregister_chrdev(FLASHKM_MAJOR, FLASHKM_NAME);
	iounmap((void __iomem *)membase);
}

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("NOR flash in the 16 MiB window at physical 0, major 72");
