// The signature SWUpdate checks on a bundle: CMS, detached, over the bytes
// of sw-description, made with the signer's key and certificate (which it
// carries), in DER; and the SHA-256 of each artifact.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct Signer;
struct SignerFree {
    void operator()(Signer *signer) const;
};
using SignerPtr = std::unique_ptr<Signer, SignerFree>;

// Reads a PEM private key and a PEM certificate and checks that the key is
// the certificate's. Null with @error set when a file cannot be read or
// parsed, or when they do not belong together.
SignerPtr load_signer(const std::string &key_path, const std::string &cert_path,
                      std::string &error);

// The DER signature of @content; empty with @error set on failure.
std::string sign_detached(const Signer &signer, std::string_view content, std::string &error);

// SHA-256 fed piece by piece; hex() gives the lower-case digest and ends it.
struct Sha256;
struct Sha256Free {
    void operator()(Sha256 *sha) const;
};
using Sha256Ptr = std::unique_ptr<Sha256, Sha256Free>;
Sha256Ptr sha256_start();
void sha256_add(Sha256 &sha, std::string_view bytes);
std::string sha256_hex(Sha256 &sha);
