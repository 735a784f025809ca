// SHA-1 over parts, HMAC-SHA1 and PBKDF2-HMAC-SHA1 against published vectors
// and against OpenSSL's own HMAC and PBKDF2.
#include "sha1_hmac.h"

#include "test_bytes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstring>

using namespace test_bytes;

namespace
{

// Hashes the pieces of a part_list as one message: sha1_over_parts takes the count and the
// parallel address and length arrays, and the 20-byte digest comes back as lowercase hex.
std::string sha1_hex(const part_list &parts)
{
    uint8_t digest[20];
    sha1_over_parts(parts.count(), parts.addr.data(), parts.len.data(), digest);
    return hex(digest);
}

// HMAC-SHA1 of one contiguous buffer; every split form below is compared with this one.
std::string hmac_one_hex(const bytes &key, const bytes &data)
{
    uint8_t mac[20];
    hmac_sha1_one(key, data, mac);
    return hex(mac);
}

// HMAC over a part_list, which must equal hmac_one_hex of the parts joined together.
std::string hmac_parts_hex(const bytes &key, const part_list &parts)
{
    uint8_t mac[20];
    hmac_sha1_parts(key, parts.count(), parts.addr.data(), parts.len.data(), mac);
    return hex(mac);
}

std::string openssl_hmac_hex(const bytes &key, const bytes &data)
{
    // OpenSSL refuses null pointers, which empty vectors may hold.
    static const uint8_t none = 0;
    uint8_t mac[EVP_MAX_MD_SIZE];
    // HMAC sets mac_len to the digest size, 20 for SHA-1, so only those bytes reach the hex.
    unsigned mac_len = 0;
    HMAC(EVP_sha1(), key.empty() ? &none : key.data(), static_cast<int>(key.size()),
         data.empty() ? &none : data.data(), data.size(), mac, &mac_len);
    return hex({mac, mac_len});
}

// Reference PBKDF2: the password has an explicit length, so unlike a C string it may hold zero
// bytes. Exactly len bytes are produced, and every size is cast to int.
bytes openssl_pbkdf2(const bytes &password, const bytes &salt, int iterations, size_t len)
{
    bytes out(len);
    PKCS5_PBKDF2_HMAC_SHA1(
        reinterpret_cast<const char *>(password.data()), static_cast<int>(password.size()),
        salt.data(), static_cast<int>(salt.size()), iterations, static_cast<int>(len), out.data());
    return out;
}

} // namespace

// FIPS 180-2 appendix A (one block, two blocks) and the empty message.
TEST(Sha1OverParts, FipsVectorsWhateverTheSplit)
{
    struct Case {
        std::string message;
        std::string digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const auto &c : cases) {
        const bytes m = text(c.message);
        EXPECT_EQ(sha1_hex(part_list(m, {m.size()})), c.digest) << c.message;
        // cut runs from 0 up to the full length, so the first and last splits leave an empty part
        // at one end; for "abc" the splits are {0,3}, {1,2}, {2,1} and {3,0}.
        for (size_t cut = 0; cut <= m.size(); cut++) {
            EXPECT_EQ(sha1_hex(part_list(m, {cut, m.size() - cut})), c.digest) << cut;
            // Empty parts at the start, middle and end must add nothing to the hash.
            EXPECT_EQ(sha1_hex(part_list(m, {0, cut, 0, m.size() - cut, 0})), c.digest) << cut;
        }
    }
}

TEST(Sha1OverParts, CountZeroIsTheEmptyMessage)
{
    uint8_t digest[20];
    // The 0xa5 fill means the expected digest can only come from a real write.
    memset(digest, 0xa5, sizeof digest);
    sha1_over_parts(0, nullptr, nullptr, digest);
    EXPECT_EQ(hex(digest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1OverParts, ManyPartsAcrossBlockBoundaries)
{
    // 300 bytes fill four 64-byte blocks and 44 bytes of a fifth.
    const bytes m = pattern(300);
    const std::string whole = sha1_hex(part_list(m, {m.size()}));
    // Three hundred one-byte parts, so every block is filled a byte at a time.
    std::vector<size_t> ones(m.size(), 1);
    EXPECT_EQ(sha1_hex(part_list(m, ones)), whole);
    // The sizes add up to 300 and end parts at 63, 64, 128 and 193: one byte short of a block,
    // exactly on two boundaries, and a 65-byte part that crosses the boundary at 192, with an
    // empty part after it.
    EXPECT_EQ(sha1_hex(part_list(m, {63, 1, 64, 65, 0, 107})), whole);
}

// RFC 2202 section 3: HMAC-SHA1 test cases 1 to 7 (6 and 7 with an 80-byte key).
TEST(HmacSha1, Rfc2202)
{
    struct Case {
        bytes key;
        bytes data;
        std::string mac;
    };
    const Case cases[] = {
        {repeat(0x0b, 20), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {text("Jefe"), text("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {repeat(0xaa, 20), repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeat(0xcd, 50),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {repeat(0x0c, 20), text("Test With Truncation"),
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {repeat(0xaa, 80), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {repeat(0xaa, 80),
         text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hmac_one_hex(c.key, c.data), c.mac);
        const size_t n = c.data.size();
        // The split {1, n/3, 0, n/3, rest} always sums to n; for "Hi There" (n = 8) it is {1, 2,
        // 0, 2, 3}. The rest needs n of at least 1, which every case has.
        EXPECT_EQ(
            hmac_parts_hex(c.key, part_list(c.data, {1, n / 3, 0, n / 3, n - 1 - 2 * (n / 3)})),
            c.mac);
    }
}

TEST(HmacSha1, KeyOfOneBlockIsPaddedLongerIsHashed)
{
    const bytes data = text("message");
    for (size_t key_len : {0, 1, 20, 63, 64, 65, 100, 200}) {
        const bytes key = pattern(key_len, static_cast<uint32_t>(key_len));
        EXPECT_EQ(hmac_one_hex(key, data), openssl_hmac_hex(key, data)) << key_len;

        uint8_t hashed[20];
        const uint8_t *addr[1] = {key.data()};
        const uint32_t len[1] = {static_cast<uint32_t>(key.size())};
        // The key's own SHA-1, taken through the single-part path.
        sha1_over_parts(1, addr, len, hashed);
        const bytes hashed_key(hashed, hashed + 20);
        // A key longer than 64 bytes is replaced by its digest, so both keys give one MAC; a key
        // of 64 bytes or fewer is only zero-padded, so its digest as key must give a different
        // MAC.
        if (key_len > 64)
            EXPECT_EQ(hmac_one_hex(key, data), hmac_one_hex(hashed_key, data)) << key_len;
        else
            EXPECT_NE(hmac_one_hex(key, data), hmac_one_hex(hashed_key, data)) << key_len;
    }
}

TEST(HmacSha1, DataAroundBlockSizesMatchesOpenSsl)
{
    const bytes key = pattern(20, 7);
    // The inner hash starts with a 64-byte pad block, so n mod 64 decides the padding: at 55 the
    // 0x80 byte and 8-byte length still fit one more block, at 56 they need two; 119 and 120
    // repeat this a block later.
    for (size_t n : {0, 1, 19, 20, 21, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
        const bytes data = pattern(n, static_cast<uint32_t>(n));
        EXPECT_EQ(hmac_one_hex(key, data), openssl_hmac_hex(key, data)) << n;
        // Halves with an empty middle part; for n = 0 every part is empty.
        EXPECT_EQ(hmac_parts_hex(key, part_list(data, {n / 2, 0, n - n / 2})),
                  openssl_hmac_hex(key, data))
            << n;
    }
}

TEST(HmacSha1, PartCountLimits)
{
    const bytes key = text("key");
    uint8_t mac[20];

    memset(mac, 0xa5, sizeof mac);
    // Zero parts with null arrays must give the MAC of empty data.
    hmac_sha1_parts(key, 0, nullptr, nullptr, mac);
    EXPECT_EQ(hex(mac), openssl_hmac_hex(key, {}));

    const bytes data = pattern(50);
    const part_list five(data, {10, 10, 10, 10, 10});
    hmac_sha1_parts(key, 5, five.addr.data(), five.len.data(), mac);
    EXPECT_EQ(hex(mac), openssl_hmac_hex(key, data));

    const part_list six(data, {10, 10, 10, 10, 5, 5});
    // With six parts the 0xa5 fill must survive, so no MAC is written for this count.
    memset(mac, 0xa5, sizeof mac);
    hmac_sha1_parts(key, 6, six.addr.data(), six.len.data(), mac);
    EXPECT_EQ(hex(mac), hex(repeat(0xa5, 20)));
}

TEST(HmacSha1, MacMayBeTheData)
{
    const bytes key = text("key");
    std::array<uint8_t, 20> buf;
    for (size_t i = 0; i < buf.size(); i++)
        buf[i] = static_cast<uint8_t>(i);
    const std::string expected = openssl_hmac_hex(key, bytes(buf.begin(), buf.end()));
    // buf is both data and output, so all of its input must be consumed before the first MAC byte
    // lands in it.
    hmac_sha1_one(key, buf, buf);
    EXPECT_EQ(hex(buf), expected);
}

// RFC 6070 section 2, the cases whose password has no zero byte (the
// 16777216-iteration case is left out for its running time).
TEST(Pbkdf2HmacSha1, Rfc6070)
{
    struct Case {
        std::string password;
        std::string salt;
        int iterations;
        std::string key;
    };
    const Case cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    };
    for (const auto &c : cases) {
        // The output length comes from the expected hex: 20 bytes for the first three cases, 25
        // for the last, which needs a second block cut to 5 bytes.
        bytes out(c.key.size() / 2);
        pbkdf2_hmac_sha1(c.password.c_str(), text(c.salt), c.iterations, out);
        EXPECT_EQ(hex(out), c.key) << c.password << " " << c.iterations;
    }
}

// IEEE 802.11i annex H.4: passphrase-to-PSK mapping.
TEST(Pbkdf2HmacSha1, Ieee80211iPassphraseToPsk)
{
    struct Case {
        std::string passphrase;
        std::string ssid;
        std::string psk;
    };
    const Case cases[] = {
        {"password", "IEEE", "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
        {"ThisIsAPassword", "ThisIsASSID",
         "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
        {std::string(32, 'a'), std::string(32, 'Z'),
         "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
    };
    for (const auto &c : cases) {
        // A 32-byte PSK is one full 20-byte block plus 12 bytes of a second.
        bytes psk(32);
        pbkdf2_hmac_sha1(c.passphrase.c_str(), text(c.ssid), 4096, psk);
        EXPECT_EQ(hex(psk), c.psk) << c.ssid;
    }
}

TEST(Pbkdf2HmacSha1, OutputLengthsAroundTheBlockWriteExactlyThatMuch)
{
    const bytes salt = text("salt");
    for (size_t len : {0, 1, 19, 20, 21, 32, 39, 40, 41, 100}) {
        // Eight 0xa5 guard bytes follow the len bytes handed over.
        bytes out(len + 8, 0xa5);
        pbkdf2_hmac_sha1("password", salt, 7, std::span(out).first(len));
        const bytes expected = openssl_pbkdf2(text("password"), salt, 7, len);
        EXPECT_EQ(hex(std::span(out).first(len)), hex(expected)) << len;
        // The guard must be intact, so a partial last block is cut to len rather than written
        // whole; with len 0 nothing is written.
        EXPECT_EQ(hex(std::span(out).subspan(len)), hex(repeat(0xa5, 8))) << len;
    }
}

TEST(Pbkdf2HmacSha1, IterationCountsBelowTwoAreOne)
{
    bytes one(32), zero(32), negative(32);
    pbkdf2_hmac_sha1("password", text("salt"), 1, one);
    pbkdf2_hmac_sha1("password", text("salt"), 0, zero);
    pbkdf2_hmac_sha1("password", text("salt"), -5, negative);
    EXPECT_EQ(hex(one), hex(openssl_pbkdf2(text("password"), text("salt"), 1, 32)));
    EXPECT_EQ(hex(zero), hex(one));
    EXPECT_EQ(hex(negative), hex(one));
}

TEST(Pbkdf2HmacSha1, SsidIsRawBytesPassphraseEndsAtItsNul)
{
    // The SSID is raw bytes with zeros inside and at the end, and all seven count as salt.
    const bytes ssid = unhex("00410042000000");
    bytes out(32);
    pbkdf2_hmac_sha1("passphrase", ssid, 4096, out);
    EXPECT_EQ(hex(out), hex(openssl_pbkdf2(text("passphrase"), ssid, 4096, 32)));

    const char with_nul[] = "pass\0phrase";
    bytes cut(32);
    // with_nul holds "pass", a zero byte and "phrase"; read as a C string only "pass" becomes the
    // key, which the reference is given explicitly.
    pbkdf2_hmac_sha1(with_nul, ssid, 3, cut);
    EXPECT_EQ(hex(cut), hex(openssl_pbkdf2(text("pass"), ssid, 3, 32)));
}

TEST(Pbkdf2HmacSha1, LongPassphraseIsHashedAsHmacKey)
{
    const std::string passphrase(100, 'p');
    bytes out(32);
    pbkdf2_hmac_sha1(passphrase.c_str(), text("ssid"), 50, out);
    EXPECT_EQ(hex(out), hex(openssl_pbkdf2(text(passphrase), text("ssid"), 50, 32)));
}

// The pads' states are taken once and the iterations compress hand-padded
// blocks: checked against OpenSSL for keys and salts around the block size.
TEST(Pbkdf2HmacSha1, MatchesOpenSslAroundTheBlockSize)
{
    for (size_t key_len : {1, 8, 55, 56, 63, 64, 65, 100})
        for (size_t salt_len : {0, 1, 51, 52, 55, 56, 64, 119, 120})
            for (int iterations : {1, 2, 3}) {
                const std::string passphrase(key_len, static_cast<char>('a' + key_len % 26));
                const bytes salt = pattern(salt_len, static_cast<uint32_t>(key_len));
                // 41 bytes are two full blocks and one byte of a third.
                bytes out(41);
                pbkdf2_hmac_sha1(passphrase.c_str(), salt, iterations, out);
                // ASSERT_EQ ends the test at the first mismatch rather than reporting all 216
                // combinations.
                ASSERT_EQ(hex(out), hex(openssl_pbkdf2(text(passphrase), salt, iterations, 41)))
                    << key_len << " " << salt_len << " " << iterations;
            }
}
