/*
 * Wraps OpenSSL for signing a bundle. Signer and Sha256 hold raw OpenSSL objects behind unique_ptr
 * deleters, so every early return frees them. load_signer fills the Signer that sign_detached then
 * uses, and sha256_start, sha256_add and sha256_hex are called in that order, with hex finishing
 * the digest. Failures come back as text taken from OpenSSL's error queue.
 */
#include "swu_sign.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

struct Signer {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
};

struct Sha256 {
    EVP_MD_CTX *ctx = nullptr;
};

namespace
{

struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// OpenSSL's own reason for the last failure, or @fallback when it has none.
std::string openssl_reason(const char *fallback)
{
    // Takes the oldest queued error and clears the rest, so a stale entry cannot be reported for a
    // later failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

void SignerFree::operator()(Signer *signer) const
{
    // Either pointer is still null when loading stopped early, and both OpenSSL free calls accept
    // null.
    EVP_PKEY_free(signer->key);
    X509_free(signer->cert);
    delete signer;
}

SignerPtr load_signer(const std::string &key_path, const std::string &cert_path, std::string &error)
{
    SignerPtr signer(new Signer);
    BioPtr key_file(BIO_new_file(key_path.c_str(), "r"));
    // The key is stored in signer before the certificate is read, so a certificate failure still
    // frees the key through SignerFree.
    if (!key_file ||
        !(signer->key = PEM_read_bio_PrivateKey(key_file.get(), nullptr, nullptr, nullptr))) {
        error = key_path + ": no PEM private key (" + openssl_reason("unreadable") + ")";
        return nullptr;
    }
    BioPtr cert_file(BIO_new_file(cert_path.c_str(), "r"));
    if (!cert_file ||
        !(signer->cert = PEM_read_bio_X509(cert_file.get(), nullptr, nullptr, nullptr))) {
        error = cert_path + ": no PEM certificate (" + openssl_reason("unreadable") + ")";
        return nullptr;
    }
    // A mismatch leaves entries on the error queue; they are cleared because the fixed message
    // below replaces them.
    if (X509_check_private_key(signer->cert, signer->key) != 1) {
        ERR_clear_error();
        error = key_path + " is not the private key of the certificate " + cert_path;
        return nullptr;
    }
    return signer;
}

std::string sign_detached(const Signer &signer, std::string_view content, std::string &error)
{
    BioPtr in(BIO_new_mem_buf(content.data(), int(content.size())));
    // Binary: the bytes are signed as they are, with no line-end translation;
    // no S/MIME capabilities, which the agent has no use for.
    CMS_ContentInfo *cms = in ? CMS_sign(signer.cert, signer.key, nullptr, in.get(),
                                         CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP)
                              : nullptr;
    if (!cms) {
        error = "signing failed: " + openssl_reason("no reason given");
        return {};
    }
    unsigned char *der = nullptr;
    // Given a null pointer, i2d allocates the buffer itself; the ContentInfo is freed before the
    // length check so both paths release it.
    const int length = i2d_CMS_ContentInfo(cms, &der);
    CMS_ContentInfo_free(cms);
    if (length <= 0) {
        error = "encoding the signature failed: " + openssl_reason("no reason given");
        return {};
    }
    std::string out(reinterpret_cast<const char *>(der), size_t(length));
    OPENSSL_free(der);
    return out;
}

void Sha256Free::operator()(Sha256 *sha) const
{
    EVP_MD_CTX_free(sha->ctx);
    delete sha;
}

Sha256Ptr sha256_start()
{
    Sha256Ptr sha(new Sha256);
    sha->ctx = EVP_MD_CTX_new();
    // On a null return the deleter still frees whatever context was made.
    if (!sha->ctx || EVP_DigestInit_ex(sha->ctx, EVP_sha256(), nullptr) != 1)
        return nullptr;
    return sha;
}

void sha256_add(Sha256 &sha, std::string_view bytes)
{
    EVP_DigestUpdate(sha.ctx, bytes.data(), bytes.size());
}

std::string sha256_hex(Sha256 &sha)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(sha.ctx, digest, &length);
    std::string out;
    // For SHA-256 the length is 32, giving 64 hex characters.
    for (unsigned int i = 0; i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}
