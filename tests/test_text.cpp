// Text from outside: a JSON object that names a key twice is found out (by the key's
// decoded name, at any depth), and what a terminal would act on is written as an escape.
#include "text/json.h"
#include "text/printable.h"

#include <gtest/gtest.h>

namespace {

TEST(TextFromOutside, KeysGivenTwiceAreFoundWhereverTheyAre) {
    std::string path;
    EXPECT_FALSE(text::DuplicateKey(R"({"a": 1, "b": {"a": 2}, "c": [{"a": 1}, {"a": 2}]})", path));
    ASSERT_TRUE(text::DuplicateKey(R"({"recipe": "x", "sensors": {"s1": {"power": 1, "power": 2}}})", path));
    EXPECT_EQ(path, "sensors.s1.power");
    ASSERT_TRUE(text::DuplicateKey(R"({"sensors": {"s1": {}, "s2": {}, "s1": {}}})", path));
    EXPECT_EQ(path, "sensors.s1");
    // The same name spelt with an escape, and a key hidden in a string is no key.
    ASSERT_TRUE(text::DuplicateKey(R"({"thres\u0068old": 1, "threshold": 2})", path));
    EXPECT_EQ(path, "threshold");
    EXPECT_FALSE(text::DuplicateKey(R"({"a": "\"a\": 1, \"a\"", "b": ["a", "a"]})", path));
    // Text cut short is no duplicate (the JSON reader says what is wrong with it).
    EXPECT_FALSE(text::DuplicateKey(R"({"a": "unterminated)", path));
}

TEST(TextFromOutside, WhatATerminalWouldActOnIsEscaped) {
    EXPECT_EQ(text::Printable("product-b Ä"), "product-b Ä");
    EXPECT_EQ(text::Printable("a\x1b[2Jb"), "a\\x1B[2Jb");
    EXPECT_EQ(text::Printable("x\ty\r\n\x7f"), "x\\x09y\\x0D\\x0A\\x7F");
    EXPECT_EQ(text::Printable("s1\xE2\x80\xAEtxt"), "s1\\u202Etxt"); // right-to-left override
    EXPECT_EQ(text::Printable("\xC2\x9B" "31m"), "\\u009B31m");         // C1 control sequence introducer
    EXPECT_EQ(text::Printable("bad\xff"), "bad\\xFF");
}

} // namespace
