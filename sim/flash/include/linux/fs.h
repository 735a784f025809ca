/*
 * Host stand-in: the operations table as 2.6.12 has it, legacy ioctl entry
 * included, and the character device registry.
 */
#ifndef SIM_LINUX_FS_H
#define SIM_LINUX_FS_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct module;
struct inode;
struct file;
struct vm_area_struct;

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
	int (*mmap)(struct file *, struct vm_area_struct *);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};

/* 0 when @major is now ours, a negative error number when it is taken. */
int register_chrdev(unsigned int major, const char *name, struct file_operations *fops);
/* Gives up @major whoever registered it, as 2.6.12 does. */
int unregister_chrdev(unsigned int major, const char *name);

#ifdef __cplusplus
}
#endif

#endif
