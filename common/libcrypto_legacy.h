// The one place that reaches libcrypto's low-level digest and cipher calls
// (SHA1_Transform, MD4, DES, AES_encrypt, ...). OpenSSL 3 marks them
// deprecated; asking for the 1.1.1 API level here keeps them declared without
// the deprecation mark, for the files that include this header and no others.
#pragma once

#if defined(OPENSSL_MACROS_H) && !defined(OPENSSL_API_COMPAT)
#error "include libcrypto_legacy.h before any other OpenSSL header"
#endif
#ifndef OPENSSL_API_COMPAT
#define OPENSSL_API_COMPAT 0x10101000L
#endif

#include <openssl/aes.h>
#include <openssl/des.h>
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
