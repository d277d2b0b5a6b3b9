#include "text/code_page.h"

#include <optional>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace pv::text {
namespace {

using namespace std::string_literals;

// 百度一下, the default feature string.
const std::string kBaiduUtf8 = "\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\x80\xE4\xB8\x8B";
const std::string kBaiduCp936 = "\xB0\xD9\xB6\xC8\xD2\xBB\xCF\xC2";

struct ConversionCase {
    const char* name;
    std::string utf8;
    std::string cp936;
    friend void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }
};

class Utf8ToCp936Test : public testing::TestWithParam<ConversionCase> {};

TEST_P(Utf8ToCp936Test, ConvertsAndReplacesWhatCannotBeConverted) {
    EXPECT_EQ(Utf8ToCp936(GetParam().utf8), GetParam().cp936);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToCp936Test,
    testing::Values(ConversionCase{"Empty", "", ""},
                    ConversionCase{"Ascii", "Hello, 1.2.3.4:80", "Hello, 1.2.3.4:80"},
                    ConversionCase{"Chinese", kBaiduUtf8, kBaiduCp936},
                    ConversionCase{"IdeographicSpace", "\xE3\x80\x80", "\xA1\xA1"},
                    ConversionCase{"Euro", "\xE2\x82\xAC", "\x80"},
                    ConversionCase{"ZeroIsKept", "a\0b"s, "a\0b"s},
                    // Characters code page 936 lacks.
                    ConversionCase{"Emoji", "a\xF0\x9F\x98\x80z", "a?z"},
                    ConversionCase{"ReplacementCharacter", "\xEF\xBF\xBD", "?"},
                    // Malformed input: one question mark per maximal broken piece.
                    ConversionCase{"StrayContinuationByte", "a\x80z", "a?z"},
                    ConversionCase{"TruncatedAtEnd", "a\xE7\x99", "a?"},
                    ConversionCase{"TruncatedBeforeAscii", "\xE7\x99z", "?z"},
                    ConversionCase{"Overlong", "\xC0\xAF", "??"},
                    ConversionCase{"Surrogate", "\xED\xA0\x80", "???"},
                    ConversionCase{"PastUnicode", "\xF4\x90\x80\x80", "????"},
                    ConversionCase{"InvalidByte", "\xFF", "?"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8ToCp936Test, Cp936BytesReadAsUtf8DoNotGiveTheSameText) {
    const std::string decoded = Utf8ToCp936(kBaiduCp936);
    EXPECT_NE(decoded, kBaiduCp936);
    EXPECT_EQ(decoded.find(kBaiduCp936), std::string::npos);
}

// Long texts (response bodies) are converted in blocks; a character or a malformed sequence
// that straddles a block's end must come out as it would in a short text.
TEST(Utf8ToCp936Test, LongTextsConvertAsShortOnesWhereverACharacterFalls) {
    const std::string feature = "\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\x80\xE4\xB8\x8B"; // 百度一下
    const std::string featureCp936 = Utf8ToCp936(feature);
    for (std::size_t shift = 0; shift < 12; ++shift) {
        SCOPED_TRACE(shift);
        const std::string padding(64 * 1024 - 6 + shift, 'a');
        // A stray lead byte, four stray continuation bytes, then whole characters.
        const std::string tail = "\xE7" + std::string(4, '\x80') + feature + feature;
        const std::string expected =
            padding + Utf8ToCp936("\xE7" + std::string(4, '\x80')) + featureCp936 + featureCp936;
        EXPECT_EQ(Utf8ToCp936(padding + tail), expected);
        EXPECT_EQ(Utf8ToCp936(padding + feature + feature + padding),
                  padding + featureCp936 + featureCp936 + padding);
    }
}

// A valid character five or six bytes before a block's end, followed by stray continuation
// bytes past it: the block must not end inside the character.
TEST(Utf8ToCp936Test, ACharacterFollowedByStrayContinuationBytesAtABlockEndSurvives) {
    const std::string character = "\xE4\xB8\x80"; // 一
    const std::string wide = "\xF0\x9F\x98\x80";  // outside code page 936: "?"
    for (const std::string& lead : {character, wide}) {
        for (std::size_t before = 4; before <= 7; ++before) {
            SCOPED_TRACE(before);
            const std::string padding(kUtf8BlockBytes - before, 'a');
            const std::string strays(6, '\x80');
            const std::string text = padding + lead + strays + "z";
            EXPECT_EQ(Utf8ToCp936(text), padding + Utf8ToCp936(lead) + std::string(6, '?') + "z");
        }
    }
}

// Any text decodes in blocks of any size exactly as it does at once.
TEST(Utf8ToCp936Test, BlocksOfAnySizeDecodeAsTheWholeText) {
    std::mt19937 random(20261212);
    // Bytes that make every kind of sequence likely: ASCII, leads of each length, continuation
    // bytes and bytes that never occur in UTF-8.
    const std::string alphabet = "a\x80\x8F\x9F\xA0\xBF\xC2\xDF\xE0\xE4\xED\xEF\xF0\xF4\xF5\xFF";
    for (int round = 0; round < 300; ++round) {
        std::string text(random() % 200, '\0');
        for (char& c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        const std::string whole = Utf8ToCp936InBlocks(text, text.size() + 1);
        for (std::size_t block = 1; block <= 9; ++block) {
            ASSERT_EQ(Utf8ToCp936InBlocks(text, block), whole)
                << "round " << round << ", blocks of " << block;
        }
    }
}

struct CharsetCase {
    const char* name;
    const char* charset;
    std::string bytes;
    std::string cp936;
};

class CharsetToCp936Test : public testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetToCp936Test, ConvertsFromTheNamedCharset) {
    EXPECT_EQ(CharsetToCp936(GetParam().charset, GetParam().bytes), GetParam().cp936);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetToCp936Test,
    testing::Values(CharsetCase{"GbkAsItIs", "GBK", kBaiduCp936, kBaiduCp936},
                    CharsetCase{"Gb2312AsItIs", "gb2312", "\xFF\xFE", "\xFF\xFE"},
                    CharsetCase{"Utf8", "UTF-8", kBaiduUtf8, kBaiduCp936},
                    CharsetCase{"Latin1", "iso-8859-1", "caf\xE9", "caf\xA8\xA6"},
                    CharsetCase{"Big5", "big5", "\xA4\xA4", "\xD6\xD0"},          // 中
                    CharsetCase{"ShiftJis", "Shift_JIS", "\x93\xFA", "\xC8\xD5"}, // 日
                    CharsetCase{"Utf16WithMark", "utf-16", "\xFF\xFE\x2D\x4E", "\xD6\xD0"},
                    CharsetCase{"Utf16Le", "utf-16le", "a\0\x2D\x4E"s, "a\xD6\xD0"},
                    CharsetCase{"OddByteReplaced", "utf-16le", "a\0b"s, "a?"}),
    [](const testing::TestParamInfo<CharsetCase>& info) { return info.param.name; });

TEST(CharsetToCp936Test, UnknownOrUnsafeNamesGiveNothing) {
    EXPECT_EQ(CharsetToCp936("no-such-charset", "x"), std::nullopt);
    EXPECT_EQ(CharsetToCp936("latin1//TRANSLIT", "x"), std::nullopt);
    EXPECT_EQ(CharsetToCp936("../../tmp/module", "x"), std::nullopt);
    EXPECT_EQ(CharsetToCp936("", "x"), std::nullopt);
}

TEST(Cp936ToUtf8Test, ConvertsChineseAndEuro) {
    EXPECT_EQ(Cp936ToUtf8(kBaiduCp936), kBaiduUtf8);
    EXPECT_EQ(Cp936ToUtf8("\x80"), "\xE2\x82\xAC");
    EXPECT_EQ(Cp936ToUtf8("x\0y"s), "x\0y"s);
}

TEST(Cp936ToUtf16Test, ReplacesUndefinedBytes) {
    EXPECT_EQ(Cp936ToUtf16(kBaiduCp936), u"百度一下");
    // 0xFF defines no character; a lead byte at the end has no second byte.
    EXPECT_EQ(Cp936ToUtf16("a\xFF"), u"a\xFFFD");
    EXPECT_EQ(Cp936ToUtf16("a\x81"), u"a\xFFFD");
    EXPECT_EQ(Cp936ToUtf16(""), u"");
}

TEST(Utf16ToCp936Test, ReplacesLoneSurrogatesAndMissingCharacters) {
    EXPECT_EQ(Utf16ToCp936(u"百度一下"), kBaiduCp936);
    EXPECT_EQ(Utf16ToCp936(u"a\xD800z"), "a?z");
    EXPECT_EQ(Utf16ToCp936(u"a\xDC00"), "a?");
    // One character outside the basic plane gives one question mark, not one per unit.
    EXPECT_EQ(Utf16ToCp936(u"a\U0001F600z"), "a?z");
    EXPECT_EQ(Utf16ToCp936(u"a\0b"s), "a\0b"s);
}

// ASCII texts skip the converter; ASCII beside another character goes through it. Both
// ways must give the same bytes.
TEST(CodePageTest, EveryAsciiCharacterIsTheSameWithOrWithoutOtherCharacters) {
    const std::string euroCp936 = "\x80";
    const std::string euroUtf8 = "\xE2\x82\xAC";
    for (int code = 0; code < 0x80; ++code) {
        SCOPED_TRACE(code);
        const std::string ascii(3, static_cast<char>(code));
        EXPECT_EQ(Cp936ToUtf8(ascii), ascii);
        EXPECT_EQ(Utf8ToCp936(ascii), ascii);
        EXPECT_EQ(Cp936ToUtf16(ascii), std::u16string(3, static_cast<char16_t>(code)));
        EXPECT_EQ(Utf16ToCp936(std::u16string(3, static_cast<char16_t>(code))), ascii);
        EXPECT_EQ(Cp936ToUtf8(ascii + euroCp936), ascii + euroUtf8);
        EXPECT_EQ(Utf8ToCp936(ascii + euroUtf8), ascii + euroCp936);
    }
}

TEST(CodePageTest, EveryDefinedDoubleByteCharacterSurvivesARoundTrip) {
    int defined = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const std::string character{static_cast<char>(lead), static_cast<char>(trail)};
            const std::u16string unicode = Cp936ToUtf16(character);
            ASSERT_EQ(unicode.size(), 1u) << std::hex << lead << ' ' << trail;
            if (unicode[0] == u'\xFFFD') {
                continue;
            }
            ++defined;
            EXPECT_EQ(Utf16ToCp936(unicode), character) << std::hex << lead << ' ' << trail;
            EXPECT_EQ(Utf8ToCp936(Cp936ToUtf8(character)), character);
        }
    }
    // GBK defines more than 21,000 double-byte characters.
    EXPECT_GT(defined, 21000);
}

} // namespace
} // namespace pv::text
