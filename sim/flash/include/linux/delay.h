/*
 * Host stand-in: the architecture's counted delay loop.  Here a whole
 * wait is one call that advances the chip model's clock.
 */
#ifndef SIM_LINUX_DELAY_H
#define SIM_LINUX_DELAY_H

#ifdef __cplusplus
extern "C" {
#endif

void __delay(unsigned long loops);

#ifdef __cplusplus
}
#endif

#endif
