/*
 * Host stand-in: module identity and entry points.  The entry points get
 * host names, as the C library already has functions called init_module
 * and cleanup_module.
 */
#ifndef SIM_LINUX_MODULE_H
#define SIM_LINUX_MODULE_H

#ifdef __cplusplus
extern "C" {
#endif

struct module {
	const char *name;
};

extern struct module __this_module;
#define THIS_MODULE (&__this_module)

#define init_module	flashkm_init_module
#define cleanup_module	flashkm_cleanup_module
int init_module(void);
void cleanup_module(void);

#define MODULE_LICENSE(text) \
	static const char module_license[] __attribute__((unused)) = text
#define MODULE_DESCRIPTION(text) \
	static const char module_description[] __attribute__((unused)) = text

#ifdef __cplusplus
}
#endif

#endif
