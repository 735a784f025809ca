/*
 * Host stand-in: the I/O memory accessors.  Every access is one bus cycle
 * routed to the chip model; the mapped window itself is address space
 * that faults when touched directly.
 */
#ifndef SIM_ASM_IO_H
#define SIM_ASM_IO_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

u16 readw(const volatile void __iomem *addr);
void writew(u16 value, volatile void __iomem *addr);

void __iomem *__ioremap(unsigned long phys_addr, size_t size, unsigned long flags,
			unsigned long align);
void __iounmap(void __iomem *addr);
#define iounmap(cookie) __iounmap(cookie)

#ifdef __cplusplus
}
#endif

#endif
