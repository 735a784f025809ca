/* Host stand-in: the kernel's fixed-size types and address-space marks. */
#ifndef SIM_LINUX_TYPES_H
#define SIM_LINUX_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>	/* loff_t, ssize_t */

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;

#define __iomem
#define __user

#endif
