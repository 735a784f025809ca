// The four PRFs against published vectors and independent oracles: OpenSSL's
// HMAC and TLS1-PRF key derivation, and a SHA-1 compression written here.
#include "prf.h"

#include "test_bytes.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstring>

using namespace test_bytes;

namespace
{

// Returns only mac_len bytes: 20 for SHA-1 and 16 for MD5.
bytes openssl_hmac(const EVP_MD *md, const bytes &key, const bytes &data)
{
    // OpenSSL refuses null pointers, which empty vectors may hold.
    static const uint8_t none = 0;
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned mac_len = 0;
    HMAC(md, key.empty() ? &none : key.data(), static_cast<int>(key.size()),
         data.empty() ? &none : data.data(), data.size(), mac, &mac_len);
    return bytes(mac, mac + mac_len);
}

bytes cat(std::initializer_list<bytes> pieces)
{
    bytes out;
    for (const auto &p : pieces)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Appends the single zero byte that the 802.11i and RFC 4851 definitions place after the label.
bytes with_nul(const std::string &label)
{
    bytes out = text(label);
    out.push_back(0);
    return out;
}

// The 802.11i PRF from its definition: HMAC-SHA1(K, A || 0 || B || i), i from 0.
bytes prf_80211_oracle(const bytes &key, const std::string &label, const bytes &data, size_t len)
{
    bytes out;
    for (uint8_t i = 0; out.size() < len; i++) {
        const bytes block = openssl_hmac(EVP_sha1(), key, cat({with_nul(label), data, {i}}));
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(len);
    return out;
}

// RFC 4851 section 5.5 from its definition.
bytes tprf_oracle(const bytes &key, const std::string &label, const bytes &seed, size_t len)
{
    const bytes s = cat({with_nul(label), seed});
    // The output length goes in as two big-endian bytes, so len 100 gives 00 64. Every block's
    // HMAC input includes it.
    const bytes l = {static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    bytes out, prev;
    // Each block is HMAC(key, previous block || s || l || i), with an empty previous block and i
    // starting at 1.
    for (uint8_t i = 1; out.size() < len; i++) {
        prev = openssl_hmac(EVP_sha1(), key, cat({prev, s, l, {i}}));
        out.insert(out.end(), prev.begin(), prev.end());
    }
    out.resize(len);
    return out;
}

// OpenSSL's own TLS 1.0 PRF (MD5-SHA1 digest); it takes label and seed as one seed.
bytes tls1_prf_openssl(const bytes &secret, const std::string &label, const bytes &seed, size_t len)
{
    bytes out(len);
    bytes full_seed = cat({text(label), seed});
    // With the MD5-SHA1 digest, OpenSSL's TLS1-PRF XORs P_MD5 under one half of the secret with
    // P_SHA1 under the other half, as TLS 1.0 defines.
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "MD5-SHA1";
    // The parameter constructors take non-const pointers, hence the writable copies of the secret
    // and the digest name.
    bytes secret_copy = secret;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, secret_copy.data(),
                                          secret_copy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, full_seed.data(), full_seed.size()),
        OSSL_PARAM_construct_end()};
    const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    // A failed derivation throws, so no comparison is made against an unfilled output.
    if (ok != 1)
        throw std::runtime_error("TLS1-PRF derivation failed");
    return out;
}

// P_hash of RFC 2246 section 5, straight from its definition.
bytes p_hash(const EVP_MD *md, const bytes &secret, const bytes &seed, size_t len)
{
    bytes out;
    // a starts as A(0) = seed, and each pass computes A(i) = HMAC(secret, A(i-1)). The block
    // appended is HMAC(secret, A(i) || seed), and the output is trimmed to len at the end.
    bytes a = seed;
    while (out.size() < len) {
        a = openssl_hmac(md, secret, a);
        const bytes block = openssl_hmac(md, secret, cat({a, seed}));
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(len);
    return out;
}

// SHA-1 compression function (FIPS 180-2 section 6.1.2) from the standard
// initial value over one 64-byte block, written out here so that the FIPS
// 186-2 oracle does not share libcrypto's.
std::array<uint8_t, 20> sha1_compress_from_iv(const uint8_t block[64])
{
    // Only shifts of 1, 5 and 30 are used, so x >> (32 - n) never shifts by 32.
    auto rol = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    const uint32_t iv[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    uint32_t w[80];
    // Loads the block's 16 words big-endian.
    for (int t = 0; t < 16; t++)
        w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 |
               uint32_t(block[4 * t + 2]) << 8 | block[4 * t + 3];
    for (int t = 16; t < 80; t++)
        w[t] = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = iv[0], b = iv[1], c = iv[2], d = iv[3], e = iv[4];
    // Rounds run in four groups of 20, each with its own function and constant: choose, parity,
    // majority, parity.
    for (int t = 0; t < 80; t++) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        const uint32_t tmp = rol(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = tmp;
    }
    // Adds the initial value back in, then writes the words big-endian. No length padding is
    // applied: the raw 64-byte block is compressed once, as the FIPS 186-2 G function uses it.
    const uint32_t h[5] = {iv[0] + a, iv[1] + b, iv[2] + c, iv[3] + d, iv[4] + e};
    std::array<uint8_t, 20> out;
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++)
            out[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
    return out;
}

// FIPS 186-2 change notice 1, general-purpose generator with b = 160: the
// 64-byte block holds XKEY in its first 20 bytes; XKEY = XKEY + 1 + w mod 2^160.
bytes fips186_oracle(const bytes &seed, size_t len)
{
    uint8_t block[64] = {};
    // Seed bytes past 64 are dropped and a shorter seed is zero-filled. Only the first 20 bytes
    // (XKEY) change between outputs, so bytes 20 to 63 keep the seed's values for every output.
    std::copy_n(seed.begin(), std::min<size_t>(seed.size(), 64), block);
    bytes out;
    // Produces 20-byte outputs only up to the largest multiple of 40 not above len. len 100 gives
    // 80 bytes, and len 39 gives none.
    while (out.size() + 20 <= len / 40 * 40) {
        const auto w = sha1_compress_from_iv(block);
        out.insert(out.end(), w.begin(), w.end());
        // Computes XKEY + w + 1 byte by byte from the last byte, with the +1 entering as the
        // starting carry. Each carry is at most (1 + 255 + 255) >> 8 = 1, and the carry out of
        // byte 0 is dropped, which gives mod 2^160.
        unsigned carry = 1;
        for (int k = 19; k >= 0; k--) {
            carry += block[k] + w[k];
            block[k] = static_cast<uint8_t>(carry);
            carry >>= 8;
        }
    }
    return out;
}

} // namespace

// IEEE 802.11i annex H, PRF test cases 1 to 3 (PRF-512).
TEST(Prf80211Sha1, Ieee80211iVectors)
{
    struct Case {
        bytes key;
        std::string label;
        bytes data;
        std::string prf;
    };
    const Case cases[] = {
        {repeat(0x0b, 20), "prefix", text("Hi There"),
         "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee"
         "75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a"},
        {text("Jefe"), "prefix-2", text("what do ya want for nothing?"),
         "47c4908e30c947521ad20be9053450ecbea23d3aa604b77326d8b3825ff7475c"
         "06f51fb9c5313d1e9f90d897d134b72e090fc23150bc8414382043418678e700"},
        {repeat(0xaa, 80), "prefix-3",
         text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "0ab6c33ccf70d0d736f4b04c8a7373255511abc5073713163bd0b8c9eeb7e195"
         "6fa066820a73ddee3f6d3bd407e0682a8b21b58b67358e7a423c3a7b02f154f3"},
    };
    for (const auto &c : cases) {
        // PRF-512 yields 64 bytes, which is the size of out.
        bytes out(64);
        prf_80211_sha1(c.key, c.label.c_str(), c.data, out);
        EXPECT_EQ(hex(out), c.prf) << c.label;
    }
}

TEST(Prf80211Sha1, OutputLengthsWriteExactlyThatMuch)
{
    const bytes key = pattern(32);
    const bytes data = pattern(76, 3);
    for (size_t len : {0, 1, 19, 20, 21, 40, 45, 48, 64, 100}) {
        // Eight 0xa5 bytes after the requested length must survive, showing that nothing is
        // written past len. The lengths sit around the 20-byte block size.
        bytes out(len + 8, 0xa5);
        prf_80211_sha1(key, "Pairwise key expansion", data, std::span(out).first(len));
        EXPECT_EQ(hex(std::span(out).first(len)),
                  hex(prf_80211_oracle(key, "Pairwise key expansion", data, len)))
            << len;
        EXPECT_EQ(hex(std::span(out).subspan(len)), hex(repeat(0xa5, 8))) << len;
    }
}

TEST(TprfSha1, MatchesItsDefinition)
{
    const bytes seed = pattern(32, 5);
    // Key lengths include an empty key and a 65-byte key longer than the HMAC block. Output
    // lengths sit around one and two 20-byte blocks.
    for (size_t key_len : {0, 20, 40, 64, 65})
        for (size_t len : {0, 1, 19, 20, 21, 39, 40, 41, 60, 100}) {
            const bytes key = pattern(key_len, 9);
            bytes out(len + 8, 0xa5);
            tprf_sha1(key, "Session Key Generating Function", seed, std::span(out).first(len));
            EXPECT_EQ(hex(std::span(out).first(len)),
                      hex(tprf_oracle(key, "Session Key Generating Function", seed, len)))
                << key_len << " " << len;
            EXPECT_EQ(hex(std::span(out).subspan(len)), hex(repeat(0xa5, 8)));
        }
}

TEST(TprfSha1, OneBlockIsLabelNulSeedLengthCounter)
{
    const bytes key = text("key");
    const bytes seed = text("seed");
    bytes out(20);
    tprf_sha1(key, "label", seed, out);
    // The HMAC input pieces are, in order: the label with its zero byte, the seed, the length 20
    // as two bytes (the size of out), and counter 1. Being the first block, no previous block
    // comes before them.
    EXPECT_EQ(hex(out), hex(openssl_hmac(EVP_sha1(), key,
                                         unhex("6c6162656c00"
                                               "73656564"
                                               "0014"
                                               "01"))));
}

TEST(PrfTls10, MatchesOpenSslTls1Prf)
{
    // Only even secret lengths are used, since odd ones are refused. The lengths include one past
    // the 64-byte block size.
    for (size_t secret_len : {2, 16, 20, 48, 128, 130, 200})
        for (size_t len : {1, 15, 16, 17, 20, 21, 32, 40, 48, 80, 104}) {
            const bytes secret = pattern(secret_len, static_cast<uint32_t>(secret_len));
            const bytes seed = pattern(64, 11);
            bytes out(len + 8, 0xa5);
            ASSERT_EQ(prf_tls10(secret, "key expansion", seed, std::span(out).first(len)), 0);
            EXPECT_EQ(hex(std::span(out).first(len)),
                      hex(tls1_prf_openssl(secret, "key expansion", seed, len)))
                << secret_len << " " << len;
            EXPECT_EQ(hex(std::span(out).subspan(len)), hex(repeat(0xa5, 8)));
        }
}

TEST(PrfTls10, EmptySecretUsesTwoEmptyKeys)
{
    const bytes seed = text("seed");
    bytes out(50);
    ASSERT_EQ(prf_tls10({}, "master secret", seed, out), 0);
    // No zero byte separates label and seed here, unlike the 802.11i PRF and T-PRF.
    const bytes ls = cat({text("master secret"), seed});
    // An empty secret splits into two empty halves, so the expected output is P_MD5 and P_SHA1,
    // both under an empty key, XORed byte by byte.
    const bytes md5 = p_hash(EVP_md5(), {}, ls, 50);
    const bytes sha1 = p_hash(EVP_sha1(), {}, ls, 50);
    bytes expected(50);
    for (size_t i = 0; i < expected.size(); i++)
        expected[i] = md5[i] ^ sha1[i];
    EXPECT_EQ(hex(out), hex(expected));
}

TEST(PrfTls10, OddSecretIsRefusedAndOutputUntouched)
{
    for (size_t secret_len : {1, 3, 47})
        for (size_t len : {0, 12}) {
            bytes out(16, 0xa5);
            // Odd secret lengths return -1 even when the output length is 0, and all 16 bytes keep
            // 0xa5.
            EXPECT_EQ(
                prf_tls10(pattern(secret_len), "label", text("seed"), std::span(out).first(len)),
                -1);
            EXPECT_EQ(hex(out), hex(repeat(0xa5, 16))) << secret_len << " " << len;
        }
}

TEST(PrfTls10, LengthZeroSucceedsWithoutWriting)
{
    bytes out(4, 0xa5);
    // A zero-length output with a valid secret returns 0 and leaves the neighbouring bytes alone.
    EXPECT_EQ(prf_tls10(pattern(48), "label", text("seed"), std::span(out).first(0)), 0);
    EXPECT_EQ(hex(out), "a5a5a5a5");
}

// The worked example of the FIPS 186-2 general-purpose generator (change
// notice 1): XKEY bd029bbe..., outputs w0 and w1 without XSEED.
TEST(PrfFips1862, PublishedExample)
{
    // 40 bytes hold the example's two 20-byte outputs, w0 followed by w1.
    bytes out(40);
    EXPECT_EQ(prf_fips186_2(unhex("bd029bbe7f51960bcf9edb2b61f06f0feb5a38b6"), out), 0);
    EXPECT_EQ(hex(out), "2070b3223dba372fde1c0ffc7b2e3b498b260614"
                        "3c6c18bacb0f6c55babb13788e20d737a3275116");
}

TEST(PrfFips1862, MatchesIndependentGenerator)
{
    // Seed lengths sit around the 20-byte XKEY and the 64-byte block, and every output length is a
    // whole number of 40-byte blocks.
    for (size_t seed_len : {0, 1, 16, 20, 21, 40, 64, 65, 100})
        for (size_t len : {40, 80, 160, 200}) {
            const bytes seed = pattern(seed_len, static_cast<uint32_t>(seed_len + 1));
            bytes out(len);
            EXPECT_EQ(prf_fips186_2(seed, out), 0);
            EXPECT_EQ(hex(out), hex(fips186_oracle(seed, len))) << seed_len << " " << len;
        }
}

TEST(PrfFips1862, SeedBytesPastTheKeyTakePartPastTheBlockDoNot)
{
    // A 70-byte seed has bytes both inside and beyond the 64-byte block, so one flip at byte 30
    // must change the output and a later flip at byte 66 must not.
    bytes seed = pattern(70);
    bytes a(40), b(40), c(40);
    prf_fips186_2(seed, a);
    seed[30] ^= 1; // inside the 64-byte block, beyond XKEY
    prf_fips186_2(seed, b);
    seed[66] ^= 1; // beyond the block
    prf_fips186_2(seed, c);
    EXPECT_NE(hex(a), hex(b));
    EXPECT_EQ(hex(b), hex(c));
}

TEST(PrfFips1862, OnlyWholeFortyByteBlocksAreWritten)
{
    const bytes seed = pattern(20);
    for (size_t len : {0, 1, 39, 41, 79, 100}) {
        // For len 41 only 40 bytes are written and the last keeps 0xa5. For len 100, 80 are
        // written and 20 keep 0xa5. The oracle also returns only the written bytes.
        bytes out(len, 0xa5);
        EXPECT_EQ(prf_fips186_2(seed, out), 0);
        const size_t written = len / 40 * 40;
        EXPECT_EQ(hex(std::span(out).first(written)), hex(fips186_oracle(seed, len))) << len;
        EXPECT_EQ(hex(std::span(out).subspan(written)), hex(repeat(0xa5, len - written))) << len;
    }
}
