/*
 * Pins down the rolling hash: byte number i goes to word i modulo the word count, and that word
 * becomes word * 65599 + byte, cut to 32 bits. The tests feed bytes, text or whole words and read
 * back the words, the position of the word that takes the next byte, and the hex text.
 */
#include "kvRollingHash.h"

#include <gtest/gtest.h>

#include <cstdint>

using Halden::RollingHash;

// Each of the three bytes meets a zero word, so the words are the character codes. In hex 97 is
// 61, filled to 0061; then come 62, 63 and five single zeros.
TEST(RollingHash, FreshEightWordHashOfAbc) {
    RollingHash hash(8);
    hash.add("abc");
    EXPECT_EQ(hash.getWords(), (std::vector<std::uint32_t>{97, 98, 99, 0, 0, 0, 0, 0}));
    EXPECT_EQ(hash.getPosition(), 3u);
    EXPECT_EQ(hash.toHex(), "0061626300000");
}

TEST(RollingHash, HexPadsOnlyTheFirstWord) {
    RollingHash hash(3);
    hash.addByte(0x1a);
    hash.addByte(0x105);  // only the low 8 bits count
    EXPECT_EQ(hash.toHex(), "001a50");

    RollingHash big(2);
    big.addWords({0x01020304u});  // bytes 04 03 02 01, two per word
    // word0 = 4 * 65599 + 2, word1 = 3 * 65599 + 1
    EXPECT_EQ(big.getWords(), (std::vector<std::uint32_t>{262398, 196798}));
    // 0x400fe has five digits and is printed whole: four digits are a least width, not a limit.
    EXPECT_EQ(big.toHex(), "400fe300be");
}

// The char 0xff has to count as 255 even where char is signed; fed as -1 it would give other
// words.
TEST(RollingHash, WrapsPositionAndWordsModulo32Bits) {
    // Reference: the sdbm step in 64-bit arithmetic, cut to 32 bits.
    const std::string text(1000, '\xff');
    std::vector<std::uint64_t> expected(3, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint64_t& w = expected[i % 3];
        w = (w * 65599u + 255u) & 0xffffffffu;
    }
    RollingHash hash(3);
    hash.add(text);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(hash.getWords()[i], expected[i]);
    EXPECT_EQ(hash.getPosition(), 1000u % 3u);
}

TEST(RollingHash, ConsecutiveAddsEqualOneAddOfTheJoinedText) {
    RollingHash split(3), whole(3);
    // After two bytes the position is 2, so the c goes to word 2, just as in the joined text.
    split.add("ab");
    split.add("cdefg");
    whole.add("abcdefg");
    EXPECT_EQ(split.getWords(), whole.getWords());
    EXPECT_EQ(split.getPosition(), whole.getPosition());
}

TEST(RollingHash, EqualityComparesWordsOnly) {
    RollingHash a(8), b(8);
    a.add("something else entirely");
    a.reset();
    EXPECT_EQ(a.getPosition(), 0u);
    a.add("same text");
    b.add("same text");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    b.add("!");
    EXPECT_TRUE(a != b);

    // Same (zero) words at different positions are equal.
    RollingHash moved(2), fresh(2);
    // 0 * 65599 + 0 stays 0, while the position moves on to 1.
    moved.addByte(0);
    EXPECT_TRUE(moved == fresh);

    // Different word counts never compare equal, even when all words are 0.
    EXPECT_TRUE(RollingHash(8) != RollingHash(4));
}

TEST(RollingHash, AddBytesLengthForms) {
    RollingHash counted(8), terminated(8), none(8);
    counted.addBytes("ab\0cd", 5);
    terminated.addBytes("ab\0cd", -1);
    none.addBytes("ab", 0);
    EXPECT_EQ(counted.getPosition(), 5u);  // the zero byte is fed too
    EXPECT_EQ(terminated.getPosition(), 2u);
    EXPECT_EQ(terminated.getWords(), (std::vector<std::uint32_t>{97, 98, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(none.getPosition(), 0u);
}

TEST(RollingHash, WithoutWordsTakesNoBytes) {
    RollingHash empty(0);
    empty.add("abc");
    empty.addWords({1u});
    EXPECT_TRUE(empty.getWords().empty());
    EXPECT_EQ(empty.toHex(), "");
}
