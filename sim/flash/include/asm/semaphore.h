/* Host stand-in: a sleeping lock with a count, blocking across threads. */
#ifndef SIM_ASM_SEMAPHORE_H
#define SIM_ASM_SEMAPHORE_H

#ifdef __cplusplus
extern "C" {
#endif

struct semaphore {
	int count;
};

#define DECLARE_MUTEX(name) struct semaphore name = { .count = 1 }

void down(struct semaphore *sem);
void up(struct semaphore *sem);

#ifdef __cplusplus
}
#endif

#endif
