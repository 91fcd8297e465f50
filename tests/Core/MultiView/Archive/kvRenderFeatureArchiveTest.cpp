/*
 * Pins the text form of a feature container and the way bad text is refused. save and refusal run
 * the archive functions over string streams, and current adapts the expected text to the linked
 * Boost library. The tests write and read the same literal, kTwo, so both directions are held to
 * one layout.
 */
#include "kvRenderFeatureArchive.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <boost/archive/basic_archive.hpp>

using Halden::MultiView::ArchiveError;
using Halden::MultiView::archiveErrorCause;
using namespace Halden::Vantage;

namespace {

// Class numbers come with the first element only, so the second is just 7 10 20 0 0. The two flags
// are spareFlag, then selected.
const std::string kTwo =
    "22 serialization::archive 5 0 0 12 0 0 2 0 0 0 3 0 0 100.5 200.25 0 1 7 10 20 0 0\n";

std::string save(const Render3DFeatureContainer& c) {
    std::ostringstream os;
    saveRenderFeatureArchive(os, c);
    return os.str();
}

// Index 26 is the library version: the length "22 " takes 3 characters, the signature 22 and a
// space 1. The literals carry a one-digit 5 there, so replacing one character is enough, even by a
// longer number.
std::string current(std::string text) {
    return text.replace(26, 1, std::to_string(unsigned(boost::archive::BOOST_ARCHIVE_VERSION())));
}

// The cause of the refusal, or "loaded".
std::string refusal(const std::string& text, Render3DFeatureContainer& c) {
    std::istringstream is(text);
    try {
        loadRenderFeatureArchive(is, c);
    } catch (ArchiveError& e) {
        return archiveErrorCause(e);
    }
    return "loaded";
}

}  // namespace

TEST(RenderFeatureArchive, ContainersAreWrittenAsListed) {
    Render3DFeatureContainer c;
    c.frame = 12;
    EXPECT_EQ(save(c), current("22 serialization::archive 5 0 0 12 0 0 0 0\n"));

    c.features.push_back(Render3DFeatureData(3, GmVec2(100.5f, 200.25f), false, true));
    c.features.push_back(Render3DFeatureData(7, GmVec2(10, 20), false, false));
    EXPECT_EQ(save(c), current(kTwo));
}

TEST(RenderFeatureArchive, ArchiveLoadsItsElementsInOrder) {
    Render3DFeatureContainer c;
    // Five stale elements show that loading replaces the list: appending would leave seven.
    c.features.resize(5);
    ASSERT_EQ(refusal(kTwo, c), "loaded");
    EXPECT_EQ(c.frame, 12.0);
    ASSERT_EQ(c.features.size(), 2u);
    EXPECT_EQ(c.features[0].id, 3);
    EXPECT_EQ(c.features[0].position.x, 100.5f);
    EXPECT_EQ(c.features[0].position.y, 200.25f);
    EXPECT_TRUE(c.features[0].selected);
    EXPECT_FALSE(c.features[0].spareFlag);
    EXPECT_EQ(c.features[1].id, 7);
    EXPECT_FALSE(c.features[1].selected);
    EXPECT_FALSE(c.features[1].spareFlag);
}

TEST(RenderFeatureArchive, BadArchivesLeaveTheContainerUnchanged) {
    const struct {
        const char* what;
        std::string text;
        const char* cause;
    } cases[] = {
        {"container class version", "22 serialization::archive 5 0 1 12 0 0 0 0\n",
         "class version"},
        {"element class version",
         "22 serialization::archive 5 0 0 12 0 0 2 0 0 1 3 0 0 100.5 200.25 0 1 7 10 20 0 0\n",
         "class version"},
        {"huge count", "22 serialization::archive 5 0 0 12 0 0 1000000000000 0 0 0 3\n",
         "a count exceeds the archive's length"},
        {"malformed frame", "22 serialization::archive 5 0 0 1e9999 0 0 0 0\n",
         "input stream error"},
        {"truncated", kTwo.substr(0, kTwo.size() - 4), "input stream error"},
        {"signature", "22 serialization::archivE 5 0 0 12 0 0 0 0\n", "invalid signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A filled container makes a partial load visible, even for the truncated text, which
        // lacks just the last element's two flags.
        Render3DFeatureContainer container;
        container.frame = 4;
        container.features.push_back(Render3DFeatureData(1, GmVec2(1, 2), false, true));
        const std::string cause = refusal(c.text, container);
        EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
        EXPECT_EQ(container.frame, 4.0);
        ASSERT_EQ(container.features.size(), 1u);
        EXPECT_EQ(container.features[0].id, 1);
    }
}
