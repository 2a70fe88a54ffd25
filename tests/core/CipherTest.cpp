#include "core/Cipher.h"
#include "tools/ListProducer.h"

#include <gtest/gtest.h>

#include <string>

using tunelark::longdecrypt;

namespace {

// With a one-character key of NUL... is impossible (keys are text), so the
// group table is checked with key "\x01" and the XOR undone by hand.
int GroupByte(const std::string& group) {
    const std::string plain = longdecrypt(group, "\x01");
    if (plain.empty()) {
        return -1;
    }
    return static_cast<unsigned char>(plain[0]) ^ 0x01;
}

struct GroupCase {
    const char* group;
    int byte; // -1: does not read
};

TEST(Longdecrypt, GroupSyntaxTable) {
    const GroupCase cases[] = {
        {"072", 72},  {"+72", 72},  {" 72", 72},  {"$48", 72},  {"x48", 72},  {"  7", 7},
        {"007", 7},   {"+x7", 7},   {"X4f", 79},  {"0x9", 9},   {"0X9", 9},   {"$ff", 255},
        {"$FF", 255}, {"-01", 255}, {"-$1", 255}, {"-99", 157}, {"300", 44},  {"999", 231},
        {"256", 0},   {"000", 0},   {" -1", 255}, {" x1", 1},   {"-x1", 255}, {"+00", 0},
        {"72 ", -1},  {"7 2", -1},  {"+ 1", -1},  {"--1", -1},  {"  -", -1},  {"   ", -1},
        {"0x ", -1},  {"-0x", -1},  {"0xG", -1},  {"1.0", -1},  {"1e2", -1},  {"\t12", -1},
        {"$", -1},    {"x1 ", -1},  {"++1", -1},  {"0x", -1},   {"a12", -1},  {"+-1", -1},
    };
    for (const GroupCase& c : cases) {
        const std::string g = c.group;
        if (g.size() != 3) {
            EXPECT_EQ(longdecrypt(g, "K"), "") << "'" << g << "' is no whole group";
            continue;
        }
        EXPECT_EQ(GroupByte(g), c.byte) << "group '" << g << "'";
    }
}

TEST(Longdecrypt, AllOrNothing) {
    const std::string key = "TulmaxeR53";
    const std::string valid = tunelark::tools::Encipher("Hello", key);
    EXPECT_EQ(longdecrypt(valid, key), "Hello");
    EXPECT_EQ(longdecrypt("", key), "");
    EXPECT_EQ(longdecrypt(valid + "0", key), "") << "length not a multiple of 3";
    EXPECT_EQ(longdecrypt("0720", key), "") << "4 characters";
    EXPECT_EQ(longdecrypt(valid + "72 ", key), "") << "last group has a trailing blank";
    EXPECT_EQ(longdecrypt(valid + "\r\n0", key), "") << "a line break is no group";
    EXPECT_EQ(longdecrypt(valid, ""), "") << "empty key";
}

TEST(Longdecrypt, KeyCyclesFromTheFirstCharacterOnEveryCall) {
    const std::string key = "TulmaxeR53";
    // 000 and 256 both give byte 0, so the plain byte is the key byte itself.
    std::string zeros;
    for (int i = 0; i < 12; ++i) {
        zeros += (i % 2 == 0) ? "000" : "256";
    }
    EXPECT_EQ(longdecrypt(zeros, key), "TulmaxeR53Tu");
    // Separately deciphered halves restart the key.
    EXPECT_EQ(longdecrypt("000000", key) + longdecrypt("000", key), "TuT");
}

TEST(Longdecrypt, LineBreaksAndHighBytesAreOrdinaryBytes) {
    const std::string key = "k3y";
    std::string plain = "v1\r\nline\nx";
    plain += '\xAC';
    plain += '\xFF';
    plain += '\0';
    plain += "end";
    EXPECT_EQ(longdecrypt(tunelark::tools::Encipher(plain, key), key), plain);
}

// Long inputs are decoded in blocks; every group form, key length and the
// position of a bad group must give the same answer as short ones.
TEST(Longdecrypt, LongInputsWithMixedGroupFormsAndKeyLengths) {
    std::string plain;
    for (int i = 0; i < 1000; ++i) {
        plain += static_cast<char>((i * 131 + 7) % 256);
    }
    for (const std::size_t keyLen : {1u, 3u, 10u, 16u, 17u, 300u}) {
        std::string key;
        for (std::size_t i = 0; i < keyLen; ++i) {
            key += static_cast<char>('A' + (i * 7) % 50);
        }
        const std::string cipher = tunelark::tools::Encipher(plain, key);
        EXPECT_EQ(longdecrypt(cipher, key), plain) << "key length " << keyLen;

        // Every seventh group rewritten as hexadecimal, same value.
        std::string mixed = cipher;
        for (std::size_t g = 0; g < plain.size(); g += 7) {
            const int v = std::stoi(cipher.substr(g * 3, 3));
            char hex[4];
            std::snprintf(hex, sizeof hex, "$%02x", v);
            mixed.replace(g * 3, 3, hex);
        }
        EXPECT_EQ(longdecrypt(mixed, key), plain) << "key length " << keyLen;

        for (const std::size_t bad : {0u, 15u, 16u, 500u, 999u}) {
            std::string broken = cipher;
            broken[bad * 3 + 1] = ' ';
            EXPECT_EQ(longdecrypt(broken, key), "") << "bad group " << bad;
        }
    }
}

TEST(Longdecrypt, DoesNotModifyItsInput) {
    const std::string cipher = tunelark::tools::Encipher("abc", "K");
    const std::string copy = cipher;
    (void)longdecrypt(cipher, "K");
    EXPECT_EQ(cipher, copy);
}

} // namespace
