/*
 * Checks the hashing helpers against published vectors and against each other. The one-shot `hash`
 * functions are first pinned to known digests, and the incremental `update` and `finish` are then
 * compared with those one-shot results. Further tests cover the text forms of a digest, the
 * comparison of byte strings and the random source.
 */
#include "foundation/Digest.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "foundation/Base64.h"

namespace norv {
namespace {

// 56 bytes long: with the padding byte and the 8-byte length that makes 65, one more than a
// 64-byte SHA-256 block, so a second block is needed.
const std::string fipsTwoBlock256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for SHA-512: 112 bytes, one padding byte and a 16-byte length make 129, just over
// its 128-byte block.
const std::string fipsTwoBlock512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// FIPS 180-4 examples (with the empty message).
TEST(DigestTest, Sha256MatchesTheStandardExamples) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {fipsTwoBlock256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Names the failing row by its first 16 characters, so the million-letter message does not
        // flood the output.
        SCOPED_TRACE(c.message.substr(0, 16));
        EXPECT_EQ(hexLowercase(Sha256::hash(asBytes(c.message))), c.digest);
    }
}

TEST(DigestTest, Sha512MatchesTheStandardExamples) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
         "2a9ac94fa54ca49f"},
        {fipsTwoBlock256,
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd703"
         "54ec631238ca3445"},
        {fipsTwoBlock512,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd2654"
         "5e96e55b874be909"},
        {std::string(1000000, 'a'),
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e"
         "4eadb217ad8cc09b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 16));
        EXPECT_EQ(hexLowercase(Sha512::hash(asBytes(c.message))), c.digest);
    }
}

// Feeding a file in pieces, as the archive check does, must give the one-shot digest.
TEST(DigestTest, IncrementalDigestsEqualOneShotAndStartAfreshAfterFinish) {
    const std::string million(1000000, 'a');
    Sha256 sha256;
    Sha512 sha512;
    // Pieces of 1, 4, 13, 40, 121 and so on start at 0, 1, 5, 18, 58. The offset moves by the old
    // size before the size grows. The fifth piece covers bytes 58 to 178 and so crosses block
    // borders at 64 and 128. `substr` cuts the last piece at the end of the text.
    for (std::size_t offset = 0, chunk = 1; offset < million.size(); offset += chunk, chunk = chunk * 3 + 1) {
        const std::string_view piece = std::string_view(million).substr(offset, chunk);
        sha256.update(asBytes(piece));
        sha512.update(asBytes(piece));
    }
    // An empty piece must not change the digest.
    sha256.update({});
    EXPECT_EQ(sha256.finish(), Sha256::hash(asBytes(million)));
    EXPECT_EQ(sha512.finish(), Sha512::hash(asBytes(million)));
    // Nothing was added since the last `finish`, so this is the digest of the empty message:
    // `finish` has reset the state.
    EXPECT_EQ(sha256.finish(), Sha256::hash({}));
    sha512.update(asBytes("abc"));
    EXPECT_EQ(sha512.finish(), Sha512::hash(asBytes("abc")));
    EXPECT_EQ(Sha256::hash({}).size(), 32u);
    EXPECT_EQ(Sha512::hash({}).size(), 64u);

    // A moved-from digest is still usable.
    Sha256 moved = std::move(sha256);
    moved.update(asBytes("abc"));
    EXPECT_EQ(moved.finish(), Sha256::hash(asBytes("abc")));
    sha256.update(asBytes("abc"));  // NOLINT(bugprone-use-after-move): a moved-from digest starts afresh
    EXPECT_EQ(sha256.finish(), Sha256::hash(asBytes("abc")));
}

// RFC 7636 appendix B: the S256 code challenge of a verifier.
TEST(DigestTest, CodeChallengeIsTheUrlSafeSha256OfTheVerifier) {
    // The raw 32 bytes are encoded, not their hex form, which gives 43 characters with no `=` at
    // the end.
    EXPECT_EQ(Base64::encodeURLSafe(Sha256::hash(asBytes("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"))),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(DigestTest, HexIsLowerCaseTwoDigitsPerByte) {
    // 0x00 and 0x0F show that leading zeros are kept, 0xAB and 0xFF that letters are small.
    EXPECT_EQ(hexLowercase(Bytes{0x00, 0x0F, 0xAB, 0xFF}), "000fabff");
    EXPECT_EQ(hexLowercase({}), "");
}

TEST(DigestTest, ConstantTimeEqualsComparesLengthAndContent) {
    struct Case {
        Bytes a;
        Bytes b;
        bool equal;
    };
    // The unequal rows differ in the last byte, in the first byte, or in length alone. The final
    // row makes sure that a zero byte is not taken for a missing one.
    const Case cases[] = {
        {{}, {}, true},
        {{1, 2, 3}, {1, 2, 3}, true},
        {{1, 2, 3}, {1, 2, 4}, false},
        {{0, 2, 3}, {1, 2, 3}, false},
        {{1, 2, 3}, {1, 2}, false},
        {{}, {0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal);
        // Swapped as well, so that the shorter input comes on either side.
        EXPECT_EQ(constantTimeEquals(c.b, c.a), c.equal);
    }
}

TEST(DigestTest, SecureRandomFillsTheAskedCount) {
    const std::optional<Bytes> first = SecureRandom::bytes(48);
    const std::optional<Bytes> second = SecureRandom::bytes(48);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->size(), 48u);
    // Two honest draws of 48 bytes agree with a chance of 1 in 2^384, so this does not fail by
    // accident.
    EXPECT_NE(*first, *second);
    EXPECT_NE(*first, Bytes(48, 0));
    // Asking for nothing succeeds with an empty result. An empty optional, the sign of failure,
    // would not compare equal to `Bytes{}`.
    EXPECT_EQ(SecureRandom::bytes(0), Bytes{});
}

}  // namespace
}  // namespace norv
