/* /init has no C library; the kernel's own headers number ioctl calls. */
#ifndef INIT_SYS_IOCTL_H
#define INIT_SYS_IOCTL_H
#include <linux/ioctl.h>
#endif
