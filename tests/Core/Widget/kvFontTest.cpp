/*
 * Exercises the shared font registry, the fonts it hands out and the UTF-8 helpers that guard text
 * before it is measured. Registry state is reached through static calls and outlives a test, so
 * the fixture clears it on both sides and gives the test two empty folders. Tests copy real faces
 * there under chosen names and can tell which file a lookup loaded by the width it measures. The
 * Font tests work without the fixture, on a null face or the default font.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kvFont.h"

namespace fs = std::filesystem;
using Halden::Widget::dropLastCharacter;
using Halden::Widget::validUtf8;

namespace {

// Both files must be installed at these paths: copy_file throws when its source is absent, and the
// calling test then fails.
const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* freeSans = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";

// A scratch folder per test; the registry is destroyed around each test so
// that folder changes do not leak.
class FontRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // Needed here too, since the Font tests use the registry without this fixture and may have
        // left a font cached.
        KvFontRegistry::destroy();
        // The process id separates parallel runs, the test name separates tests within one run.
        dir = fs::temp_directory_path() /
              ("widget-fonts-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "first");
        fs::create_directories(dir / "second");
    }
    void TearDown() override {
        KvFontRegistry::destroy();
        fs::remove_all(dir);
    }
    // The registry joins this text directly to the font name, so without the slash "first" and
    // "a1" would give "firsta1".
    std::string folder(const char* sub) const { return (dir / sub).string() + "/"; }
    void place(const char* source, const char* sub, const char* name) const {
        fs::copy_file(source, dir / sub / name);
    }

    fs::path dir;
};

float width(KvFont* f, const std::string& s) {
    GmBox2 b = f->boundingBox(s);
    return b.x1 - b.x0;
}

}  // namespace

TEST_F(FontRegistry, DefaultFontIsOneObjectPerSize) {
    KvFont* a = KvFontRegistry::getFont("default", 12);
    KvFont* b = KvFontRegistry::getFont("default", 14);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(KvFontRegistry::getFont("default", 12), a);
    EXPECT_EQ(KvFontRegistry::getFont("default", 14), b);
    EXPECT_TRUE(KvFontRegistry::hasFont("default", 12));
    EXPECT_FALSE(KvFontRegistry::hasFont("default", 13));
    // The size is in pixels: a larger size measures wider and taller.
    EXPECT_GT(width(b, "Vantage"), width(a, "Vantage"));
    EXPECT_GT(a->lineHeight(), 12.0f);
    EXPECT_GT(a->ascender(), 0.0f);
    EXPECT_LT(a->descender(), 0.0f);
    EXPECT_EQ(KvFontRegistry::getFont("default", 0), nullptr);
}

TEST_F(FontRegistry, NameAndSizeShareOneKey) {
    place(dejavu, "first", "a1");
    KvFontRegistry::setSearchFolder(folder("first"));
    // The key is the name followed by the size with no separator, so "a1" with 23 and "a12" with 3
    // both give "a123".
    KvFont* f = KvFontRegistry::getFont("a1", 23);
    ASSERT_NE(f, nullptr);
    // There is no file "a12": the key a123 answers all the same.
    EXPECT_EQ(KvFontRegistry::getFont("a12", 3), f);
}

TEST_F(FontRegistry, FirstFolderHoldingTheFileWins) {
    place(dejavu, "first", "face.ttf");
    place(dejavu, "first", "dejavu.ttf");
    place(freeSans, "second", "face.ttf");
    place(freeSans, "second", "free.ttf");
    // Replaces the folder list; the next call appends to it, so "first" is searched before
    // "second".
    KvFontRegistry::setSearchFolder(folder("first"));
    KvFontRegistry::addSearchFolder(folder("second"));
    KvFont* both = KvFontRegistry::getFont("face.ttf", 20);
    KvFont* dejavuFace = KvFontRegistry::getFont("dejavu.ttf", 20);
    KvFont* freeFace = KvFontRegistry::getFont("free.ttf", 20);
    ASSERT_NE(both, nullptr);
    ASSERT_NE(dejavuFace, nullptr);
    ASSERT_NE(freeFace, nullptr);
    const std::string s = "Widget toolkit";
    // Without differing widths here, the equality below would not show which file was loaded.
    EXPECT_NE(width(dejavuFace, s), width(freeFace, s));
    EXPECT_EQ(width(both, s), width(dejavuFace, s));
}

TEST_F(FontRegistry, AMissIsNotCachedAndIsRetried) {
    KvFontRegistry::setSearchFolder(folder("first"));
    EXPECT_EQ(KvFontRegistry::getFont("late.ttf", 12), nullptr);
    EXPECT_FALSE(KvFontRegistry::hasFont("late.ttf", 12));
    place(dejavu, "first", "late.ttf");
    EXPECT_NE(KvFontRegistry::getFont("late.ttf", 12), nullptr);
    // A folder entry is a prefix: without a trailing "/" it joins the name.
    place(dejavu, "first", "pre_x.ttf");
    KvFontRegistry::setSearchFolder(folder("first") + "pre_");
    EXPECT_NE(KvFontRegistry::getFont("x.ttf", 12), nullptr);
}

TEST_F(FontRegistry, DestroyBringsTheDefaultFoldersBack) {
    KvFontRegistry::setSearchFolder(folder("first"));
    EXPECT_EQ(KvFontRegistry::getFont("FreeSans.ttf", 12), nullptr);
    KvFontRegistry::getFont("default", 12);
    KvFontRegistry::destroy();
    EXPECT_FALSE(KvFontRegistry::hasFont("default", 12));
    EXPECT_NE(KvFontRegistry::getFont("FreeSans.ttf", 12), nullptr);
}

TEST(Font, WithoutAFaceMeasuresEmpty) {
    KvFont none(nullptr);
    EXPECT_EQ(none.boundingBox("abc"), GmBox2::emptyBox());
    EXPECT_EQ(none.lineHeight(), 0.0f);
    EXPECT_EQ(none.ascender(), 0.0f);
    EXPECT_EQ(none.descender(), 0.0f);
    none.render("abc");
}

TEST(Font, OnlyValidUtf8ReachesTheFont) {
    // A byte outside a valid sequence becomes one '?', so the byte count is kept: the cut sequence
    // E2 82 gives two. Also refused are a lone continuation byte (80), an overlong form (C0 AF), a
    // surrogate (ED A0 80) and a value above U+10FFFF (F4 90 80 80).
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"cut \xC3", "cut ?"},
        {"cut \xE2\x82", "cut ??"},
        {"\x80lone", "?lone"},
        {"over\xC0\xAF", "over??"},
        {"sur\xED\xA0\x80", "sur???"},
        {"big\xF4\x90\x80\x80", "big????"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
    KvFont* f = KvFontRegistry::getFont("default", 12);
    ASSERT_NE(f, nullptr);
    // Shows that boundingBox does the replacement itself, so callers may pass raw bytes.
    EXPECT_EQ(f->boundingBox("ab\xE2\x82"), f->boundingBox("ab??"));
}

TEST(Font, DroppingACharacterDropsItsWholeSequence) {
    // The characters take 1, 2 and 3 bytes, so the size goes 6, 3, 1, 0, and an empty string stays
    // empty.
    std::string s = "a\xC3\xA9\xE2\x82\xAC";
    dropLastCharacter(s);
    EXPECT_EQ(s, "a\xC3\xA9");
    dropLastCharacter(s);
    EXPECT_EQ(s, "a");
    dropLastCharacter(s);
    EXPECT_EQ(s, "");
    dropLastCharacter(s);
    EXPECT_EQ(s, "");
}
