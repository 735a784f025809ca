// DES under a 7-byte key and the AES wrappers, against published examples and
// libcrypto's DES under a key expanded here bit by bit.
#include "libcrypto_legacy.h"

#include "ciphers.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace test_bytes;

namespace
{

// Bit i of the 56 key bits (most significant first) becomes bit 7 - i % 7 of
// output byte i / 7; every byte's lowest bit is 1.
bytes expand_by_bits(const bytes &key7)
{
    // Every output byte starts as 0x01, and the loop never clears that low bit because it only ORs
    // in masks from 0x80 down to 0x02 (i % 7 runs 0 to 6).
    bytes out(8, 0x01);
    for (int i = 0; i < 56; i++) {
        // Reads key bit i most significant first. For i = 9 it tests bit 6 of key7[1], and if that
        // bit is set it ORs 0x80 >> 2 = 0x20 into out[1].
        const int bit = (key7[i / 8] >> (7 - i % 8)) & 1;
        if (bit != 0)
            out[i / 7] |= static_cast<uint8_t>(0x80 >> (i % 7));
    }
    return out;
}

// Encrypts one 8-byte block with libcrypto's single-block ECB DES. The unchecked key setup accepts
// any 8 bytes, so parity is never enforced.
bytes des_oracle(const bytes &clear, const bytes &key8)
{
    // Both clear and key8 must hold at least 8 bytes, since exactly 8 are copied from each into
    // libcrypto's fixed block types.
    DES_cblock key, in, out;
    memcpy(key, key8.data(), 8);
    memcpy(in, clear.data(), 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
    return bytes(out, out + 8);
}

// The fixed-extent span needs key7 to hold exactly 7 bytes.
bytes expand(const bytes &key7)
{
    uint8_t out[8];
    des_expand_key7(std::span<const uint8_t, 7>(key7), out);
    return bytes(out, out + 8);
}

// Here too, clear must be exactly 8 bytes and key7 exactly 7, to match the fixed-extent spans.
bytes des7(const bytes &clear, const bytes &key7)
{
    uint8_t out[8];
    des_encrypt_block7(std::span<const uint8_t, 8>(clear), std::span<const uint8_t, 7>(key7), out);
    return bytes(out, out + 8);
}

} // namespace

TEST(DesKey7, ZeroKeyKeepsOnlyTheLowestBits)
{
    // With no key bits set, only the forced low bits remain. With every key bit set, every output
    // bit is 1, so the forced bits cannot be told apart from key bits.
    EXPECT_EQ(hex(expand(bytes(7, 0))), "0101010101010101");
    EXPECT_EQ(hex(expand(bytes(7, 0xff))), "ffffffffffffffff");
}

TEST(DesKey7, EachKeyBitLandsInItsPlace)
{
    // Each pass sets a single key bit and checks where it lands. For i = 9 the key is key[1] =
    // 0x40 and byte 1 is expected to be 0x01 | 0x20 = 0x21.
    for (int i = 0; i < 56; i++) {
        bytes key(7, 0);
        key[i / 8] = static_cast<uint8_t>(0x80 >> (i % 8));
        bytes expected(8, 0x01);
        expected[i / 7] |= static_cast<uint8_t>(0x80 >> (i % 7));
        EXPECT_EQ(hex(expand(key)), hex(expected)) << "key bit " << i;
    }
    // Keys with many bits set at once are compared against the bit-by-bit expansion, which catches
    // bits that land in the right place alone but interfere with each other.
    for (uint32_t seed = 1; seed < 50; seed++) {
        const bytes key = pattern(7, seed);
        EXPECT_EQ(hex(expand(key)), hex(expand_by_bits(key))) << hex(key);
    }
}

TEST(DesEncryptBlock7, MatchesLibcryptoDesUnderTheExpandedKey)
{
    // Seeds for the clear block are offset by 1000 so that key and block never come from the same
    // pattern.
    for (uint32_t seed = 1; seed < 50; seed++) {
        const bytes key = pattern(7, seed);
        const bytes clear = pattern(8, seed + 1000);
        EXPECT_EQ(hex(des7(clear, key)), hex(des_oracle(clear, expand_by_bits(key)))) << hex(key);
    }
    EXPECT_EQ(hex(des7(pattern(8), bytes(7, 0))),
              hex(des_oracle(pattern(8), unhex("0101010101010101"))));
}

// The worked DES example with key 133457799bbcdff1 (whose parity bits DES
// ignores), given here as its 56 key bits.
TEST(DesEncryptBlock7, ClassicWorkedExample)
{
    EXPECT_EQ(hex(des7(unhex("0123456789abcdef"), unhex("12695bc9b7b7f8"))), "85e813540f0ab405");
}

// RFC 2759 section 9.2: ChallengeResponse, three DES blocks under the
// 16-byte password hash padded with zeros to 21 bytes.
TEST(DesEncryptBlock7, Rfc2759ChallengeResponse)
{
    // The 21 bytes split into three 7-byte keys at offsets 0, 7 and 14. The third key holds the
    // hash's last two bytes and then five zero bytes.
    const bytes hash = unhex("44ebba8d5312b8d611474411f56989ae0000000000");
    const bytes challenge = unhex("d02e4386bce91226");
    std::string response;
    // The same 8-byte challenge is encrypted under each key, and the three 8-byte results are
    // joined into the 24-byte response.
    for (int i = 0; i < 3; i++)
        response += hex(des7(challenge, bytes(hash.begin() + 7 * i, hash.begin() + 7 * i + 7)));
    EXPECT_EQ(response, "82309ecd8d708b5ea08faa3981cd83544233114a3d85d6df");
}

// FIPS-197 appendix C.1 to C.3, and appendix B.
TEST(Aes, Fips197)
{
    struct Case {
        std::string key;
        std::string plain;
        std::string cipher;
    };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const auto &c : cases) {
        const bytes key = unhex(c.key);
        const bytes plain = unhex(c.plain);
        uint8_t out[16];

        aes_enc_handle enc = aes_enc_open(key);
        // ASSERT_NE ends the test at once on a null handle, so a refused key never reaches the
        // block functions.
        ASSERT_NE(enc, nullptr) << c.key;
        aes_enc_block(enc, std::span<const uint8_t, 16>(plain), out);
        EXPECT_EQ(hex(out), c.cipher) << c.key;
        aes_enc_close(enc);

        aes_dec_handle dec = aes_dec_open(key);
        ASSERT_NE(dec, nullptr) << c.key;
        const bytes cipher = unhex(c.cipher);
        aes_dec_block(dec, std::span<const uint8_t, 16>(cipher), out);
        EXPECT_EQ(hex(out), c.plain) << c.key;
        aes_dec_close(dec);
    }
}

TEST(Aes, OnlySixteenTwentyFourAndThirtyTwoByteKeys)
{
    // Lengths from 0 to 40 cover each valid size and its neighbours. Refused lengths give null
    // handles, and those are still passed to the close functions.
    for (size_t len = 0; len <= 40; len++) {
        const bytes key = pattern(len);
        const bool valid = len == 16 || len == 24 || len == 32;
        aes_enc_handle enc = aes_enc_open(key);
        aes_dec_handle dec = aes_dec_open(key);
        EXPECT_EQ(enc != nullptr, valid) << len;
        EXPECT_EQ(dec != nullptr, valid) << len;
        // The sanitizer build's leak check shows that a refused key leaves nothing behind.
        aes_enc_close(enc);
        aes_dec_close(dec);
    }
}

TEST(Aes, DecryptionUndoesEncryption)
{
    // For each key size, 20 different blocks go through encryption and back through decryption
    // with a handle opened separately from the same key.
    for (size_t len : {16, 24, 32}) {
        const bytes key = pattern(len, 4);
        aes_enc_handle enc = aes_enc_open(key);
        aes_dec_handle dec = aes_dec_open(key);
        ASSERT_NE(enc, nullptr);
        ASSERT_NE(dec, nullptr);
        for (uint32_t seed = 0; seed < 20; seed++) {
            const bytes plain = pattern(16, seed);
            uint8_t cipher[16], back[16];
            aes_enc_block(enc, std::span<const uint8_t, 16>(plain), cipher);
            // The plain array converts directly to the 16-byte fixed-extent span the call expects.
            aes_dec_block(dec, cipher, back);
            EXPECT_NE(hex(cipher), hex(plain));
            EXPECT_EQ(hex(back), hex(plain));
        }
        aes_enc_close(enc);
        aes_dec_close(dec);
    }
}
