/*
 * Host stand-in: the ioctl number encoding (direction, size, type, number
 * from the top bit down), as the generic architectures lay it out.
 */
#ifndef SIM_LINUX_IOCTL_H
#define SIM_LINUX_IOCTL_H

#define _IOC_NRBITS	8
#define _IOC_TYPEBITS	8
#define _IOC_SIZEBITS	14
#define _IOC_NRSHIFT	0
#define _IOC_TYPESHIFT	(_IOC_NRSHIFT + _IOC_NRBITS)
#define _IOC_SIZESHIFT	(_IOC_TYPESHIFT + _IOC_TYPEBITS)
#define _IOC_DIRSHIFT	(_IOC_SIZESHIFT + _IOC_SIZEBITS)
#define _IOC_NONE	0U

#define _IOC(dir, type, nr, size)                                          \
	(((dir) << _IOC_DIRSHIFT) | ((type) << _IOC_TYPESHIFT) |           \
	 ((nr) << _IOC_NRSHIFT) | ((size) << _IOC_SIZESHIFT))
#define _IO(type, nr)	_IOC(_IOC_NONE, (type), (nr), 0)

#endif
