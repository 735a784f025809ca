/*
 * Host stand-in: the compiler barrier, here the place where the chip's
 * time passes.  The module's one barrier is the body of its busy-wait
 * loop, `while (loops--) barrier();`: the host takes the rest of the wait
 * in one call (the counter has already counted its first round down),
 * with every iteration counted, and ends the loop, so a wait
 * never spins for real.  A barrier anywhere without a `loops` counter in
 * reach does not compile.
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
