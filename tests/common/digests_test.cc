// MD5 and MD4 over parts and HMAC-MD5 against published vectors and OpenSSL's HMAC.
#include "digests.h"

#include "test_bytes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

using namespace test_bytes;

namespace
{

using digest_fn = void (*)(size_t, const uint8_t *const[], const uint32_t[],
                           std::span<uint8_t, 16>);

// Passes the parts as two parallel arrays, one of addresses and one of lengths, with their count.
// fn writes the 16-byte digest, which is returned as hex.
std::string digest_hex(digest_fn fn, const part_list &parts)
{
    uint8_t digest[16];
    fn(parts.count(), parts.addr.data(), parts.len.data(), std::span<uint8_t, 16>(digest));
    return hex(digest);
}

struct DigestCase {
    std::string message;
    std::string digest;
};

// Every split of the message into three parts (zero-length ones included)
// gives the published digest.
void check_any_split(digest_fn fn, const DigestCase &c)
{
    const bytes m = text(c.message);
    // First the whole message goes in as a single part. Then a and b cut it into three parts, with
    // b stepping by 7 to keep the split count down. For "abc", a = 1 and b = 1 gives parts of 1, 0
    // and 2 bytes.
    EXPECT_EQ(digest_hex(fn, part_list(m, {m.size()})), c.digest) << c.message;
    for (size_t a = 0; a <= m.size(); a++)
        for (size_t b = a; b <= m.size(); b += 7)
            ASSERT_EQ(digest_hex(fn, part_list(m, {a, b - a, m.size() - b})), c.digest)
                << c.message << " split at " << a << "," << b;
}

const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string digits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

std::string hmac_one_hex(const bytes &key, const bytes &data)
{
    uint8_t mac[16];
    hmac_md5_one(key, data, mac);
    return hex(mac);
}

std::string openssl_hmac_md5_hex(const bytes &key, const bytes &data)
{
    // OpenSSL refuses null pointers, which empty vectors may hold.
    static const uint8_t none = 0;
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned mac_len = 0;
    // HMAC takes the key length as an int but the data length as a size_t.
    HMAC(EVP_md5(), key.empty() ? &none : key.data(), static_cast<int>(key.size()),
         data.empty() ? &none : data.data(), data.size(), mac, &mac_len);
    return hex({mac, mac_len});
}

} // namespace

// RFC 1321 appendix A.5: the MD5 test suite.
TEST(Md5OverParts, Rfc1321AnySplit)
{
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {alnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
        {digits80, "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases)
        check_any_split(md5_over_parts, c);
}

// RFC 1320 appendix A.5: the MD4 test suite.
TEST(Md4OverParts, Rfc1320AnySplit)
{
    const DigestCase cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {alnum, "043f8582f241db351ce627e153e7f0e4"},
        {digits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto &c : cases)
        check_any_split(md4_over_parts, c);
}

TEST(DigestsOverParts, CountZeroIsTheEmptyMessage)
{
    uint8_t digest[16];
    // Filling the output with 0xa5 first shows that a count of zero with null arrays still writes
    // the empty-message digest.
    memset(digest, 0xa5, sizeof digest);
    md5_over_parts(0, nullptr, nullptr, digest);
    EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
    memset(digest, 0xa5, sizeof digest);
    md4_over_parts(0, nullptr, nullptr, digest);
    EXPECT_EQ(hex(digest), "31d6cfe0d16ae931b73c59d7e0c089c0");
}

TEST(DigestsOverParts, NoLimitOnTheCount)
{
    const bytes m = text(digits80);
    // One part per character gives 80 parts.
    const std::vector<size_t> ones(m.size(), 1);
    EXPECT_EQ(digest_hex(md5_over_parts, part_list(m, ones)), "57edf4a22be3c955ac49da2e2107b67a");
    EXPECT_EQ(digest_hex(md4_over_parts, part_list(m, ones)), "e33b4ddc9c38f2199c3e7b164fcc0536");
}

// RFC 2202 section 2: HMAC-MD5 test cases 1 to 7 (6 and 7 with an 80-byte key).
TEST(HmacMd5, Rfc2202)
{
    struct Case {
        bytes key;
        bytes data;
        std::string mac;
    };
    const Case cases[] = {
        {repeat(0x0b, 16), text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {text("Jefe"), text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {repeat(0xaa, 16), repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeat(0xcd, 50),
         "697eaf0aca3a3aea3a75164746ffaa79"},
        {repeat(0x0c, 16), text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {repeat(0xaa, 80), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {repeat(0xaa, 80),
         text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hmac_one_hex(c.key, c.data), c.mac);
        const size_t n = c.data.size();
        // The five parts sum to n and include two empty ones. For "Hi There" (n = 8) the split is
        // 4, 0, 1, 0 and 3 bytes.
        const part_list parts(c.data, {n / 2, 0, 1, 0, n - n / 2 - 1});
        uint8_t mac[16];
        hmac_md5_parts(c.key, parts.count(), parts.addr.data(), parts.len.data(), mac);
        EXPECT_EQ(hex(mac), c.mac);
    }
}

TEST(HmacMd5, KeysAndDataAroundTheBlockMatchOpenSsl)
{
    // Key lengths sit around the 64-byte MD5 block, including an empty key and keys over two
    // blocks. Data lengths sit around one digest (16 bytes) and one block (64 bytes).
    for (size_t key_len : {0, 16, 63, 64, 65, 130})
        for (size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 200}) {
            const bytes key = pattern(key_len, static_cast<uint32_t>(key_len));
            const bytes data = pattern(n, static_cast<uint32_t>(n + 99));
            EXPECT_EQ(hmac_one_hex(key, data), openssl_hmac_md5_hex(key, data))
                << key_len << " " << n;
        }

    // A 64-byte key is padded as it is, a 65-byte key is first hashed to 16 bytes.
    const bytes data = text("data");
    for (size_t key_len : {64, 65}) {
        const bytes key = pattern(key_len);
        uint8_t hashed[16];
        const uint8_t *addr[1] = {key.data()};
        const uint32_t len[1] = {static_cast<uint32_t>(key.size())};
        md5_over_parts(1, addr, len, hashed);
        // The MAC under the key and the MAC under the key's MD5 match only when the key is longer
        // than 64 bytes, because only then is it replaced by its digest.
        const bool same = hmac_one_hex(key, data) == hmac_one_hex(bytes(hashed, hashed + 16), data);
        EXPECT_EQ(same, key_len == 65) << key_len;
    }
}

TEST(HmacMd5, PartCountLimits)
{
    const bytes key = text("key");
    const bytes data = pattern(30);
    uint8_t mac[16];

    memset(mac, 0xa5, sizeof mac);
    // Zero parts with null arrays gives the MAC of empty data.
    hmac_md5_parts(key, 0, nullptr, nullptr, mac);
    EXPECT_EQ(hex(mac), openssl_hmac_md5_hex(key, {}));

    const part_list five(data, {6, 6, 6, 6, 6});
    hmac_md5_parts(key, 5, five.addr.data(), five.len.data(), mac);
    EXPECT_EQ(hex(mac), openssl_hmac_md5_hex(key, data));

    const part_list six(data, {5, 5, 5, 5, 5, 5});
    memset(mac, 0xa5, sizeof mac);
    // The output is refilled with 0xa5 before the call. With six parts the call must leave mac
    // untouched, so five parts is the largest count accepted.
    hmac_md5_parts(key, 6, six.addr.data(), six.len.data(), mac);
    EXPECT_EQ(hex(mac), hex(repeat(0xa5, 16)));
}
