#include <gtest/gtest.h>

#include <string>

#include "base/text_encoding.h"

using namespace dozaru;

TEST(TextEncoding, Utf8StaysOtherBytesAreLatin1) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"2 \xC2\xB5m, 5 \xC2\xB0", "2 \xC2\xB5m, 5 \xC2\xB0"},        // already UTF-8
        {"2 \xB5m, 5 \xB0", "2 \xC2\xB5m, 5 \xC2\xB0"},                // Latin-1
        {"\xE2\x82\xAC and \xF0\x9F\x94\xAC", "\xE2\x82\xAC and \xF0\x9F\x94\xAC"},
        // Not UTF-8: an overlong form, a surrogate, beyond U+10FFFF, cut short.
        {"\xC0\x80", "\xC3\x80\xC2\x80"},
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
        {"end \xE2\x82", "end \xC3\xA2\xC2\x82"},
        // One invalid byte turns the whole text to Latin-1, valid pairs included.
        {"\xC2\xB5 \xFF", "\xC3\x82\xC2\xB5 \xC3\xBF"},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_from_8bit(c.in), c.out) << c.in;
        EXPECT_TRUE(is_valid_utf8(utf8_from_8bit(c.in))) << c.in;
    }
}
