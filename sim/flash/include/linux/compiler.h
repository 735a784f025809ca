/*
 * Host stand-in: the compiler barrier, here the place where the chip's
 * time passes.  The module's one barrier is the body of its busy-wait
 * loop, `while (loops--) barrier();`.  The host takes the rest of the
 * wait in one call, every iteration counted (the counter has already
 * counted the first one down), and ends the loop, so a wait never spins
 * for real.  A barrier with no `loops` counter in reach does not compile.
 */
#ifndef SIM_LINUX_COMPILER_H
#define SIM_LINUX_COMPILER_H

#ifdef __cplusplus
extern "C" {
#endif

void flashkm_host_spin(unsigned long loops);

#ifdef __cplusplus
}
#endif

#define barrier()	(flashkm_host_spin(loops + 1), loops = 0)

#endif
