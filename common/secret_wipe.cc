/*
 * Wipes n bytes at p through OpenSSL's cleanse routine, which survives optimisation.
 */
#include "secret_wipe.h"

#include <openssl/crypto.h>

void secret_wipe(void *p, size_t n)
{
    OPENSSL_cleanse(p, n);
}
