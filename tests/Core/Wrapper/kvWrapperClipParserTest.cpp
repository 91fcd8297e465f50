/*
 * Checks how clip-set XML becomes Clip objects and how those objects are written back as XML. The
 * reading tests pass a document, or the attributes of a single clip, through a temporary file into
 * a set, then inspect the clip's fields or search the returned error text. Reading changes the set
 * it is given, so a test keeps one set to watch successive reads build on each other and takes a
 * new one where cases must stay apart. The writing tests go the other way, from fields set in code
 * to text, and then read that text into a second set to compare.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include "kvParamTestSupport.h"
#include "kvWrapperClipParser.h"
#include "kvWrapperClipSet.h"

namespace {

using Halden::auto_ref;
using Halden::Wrapper::Clip;
using Halden::Wrapper::ClipSet;
namespace Exceptions = Halden::Exceptions;

// The tracker effect's clip set as its description writes it.
const char* const kProductClips =
    "<clipset>"
    "<clip name='source' isSourceclip='true' label='Source' shortLabel='Src' cropping='none'"
    " optional='false' description='The sequence to be analysed for camera motion.'/>"
    "<clip name='mask' clipplanes='true' clipPlanes='mask' description='Matte to ignore a given"
    " region.' fields='single' label='Matte' cropping='none'"
    " maskComponentChoiceParam='maskComponent' optional='true' fallback='source'"
    " temporalAccess='false'/>"
    "</clipset>";

// Reads a clip-set document through a file, as readXMLFile does; the error
// text of a failed parse, "" when it reads.
std::string readDocument(const auto_ref<ClipSet>& set, const std::string& text) {
    // readXML takes an open stream, so the text goes into an unnamed temporary file. The rewind is
    // needed because writing leaves the position at the end, and C requires a reposition between
    // writing and reading on the same stream.
    std::FILE* file = std::tmpfile();
    std::fputs(text.c_str(), file);
    std::rewind(file);
    std::string error;
    try {
        // Only parse errors are turned into text. Another exception type leaves this function and
        // fails the calling test.
        set->readXML(file);
    } catch (Exceptions::XML::Parse& e) {
        error = ParamTest::message(e);
    }
    std::fclose(file);
    return error;
}

// The clip is named 'c' on each call, so a second call on the same set updates the clip that the
// first one made. The attributes keep the order given, which matters where two of them set one
// field.
std::string readClip(const auto_ref<ClipSet>& set, const std::string& attributes) {
    return readDocument(set, "<clipset><clip name='c' " + attributes + "/></clipset>");
}

auto_ref<ClipSet> newSet() {
    return auto_ref<ClipSet>(new ClipSet(nullptr));
}

TEST(ClipSetXML, TheProductsClips) {
    auto_ref<ClipSet> set = newSet();
    ASSERT_EQ("", readDocument(set, kProductClips));
    ASSERT_EQ(2, set->getNumClips());
    auto_ref<Clip> source = set->getClip(0, true);
    auto_ref<Clip> mask = set->getClip(1, true);
    EXPECT_EQ("source", source->name);
    EXPECT_TRUE(source->isSourceClip);
    // The source element has no planes attribute, so this is the default: bit 1, the main plane.
    EXPECT_EQ(1u, source->planes);
    EXPECT_EQ("Src", source->shortLabel);
    EXPECT_EQ("mask", mask->name);
    EXPECT_EQ(2u, mask->planes);  // the later of the two planes attributes
    EXPECT_TRUE(mask->optional);
    EXPECT_EQ("source", mask->fallback);
    EXPECT_EQ("maskComponent", mask->maskComponentChoiceParam);
    EXPECT_EQ(Halden::Wrapper::eClipFieldExtractSingle, mask->fields);
    EXPECT_EQ("Matte", mask->label);

    // In the other order the word true is refused.
    auto_ref<ClipSet> reversed = newSet();
    // XML names are case-sensitive, so the two spellings can stand in one element without being a
    // duplicate, while the reader takes both as the clip's planes. Here true comes last and is
    // reported; in kProductClips it comes first and the document reads without an error.
    EXPECT_NE(std::string::npos, readClip(reversed, "clipPlanes='mask' clipplanes='true'")
                                     .find("unknown value 'true'  in 'clipplanes' attribute"));
}

// Pairs an attribute string with a predicate on the clip it produces. The strings in this table
// all read without an error, including words such as 'sometimes' or 'mirror', which simply give 0.
TEST(ClipSetXML, AttributeValues) {
    struct Case {
        const char* attributes;
        std::function<bool(const Clip&)> holds;
    };
    // Planes are a bit mask: main is 1 and mask is 2, so 'mask main' gives 3, an empty list gives
    // 0, and 'movec disparity' fills bits 4, 8, 16 and 32, which add up to 60. A true ismask
    // replaces the planes instead of adding to them, hence 2 and not 3 after main. The edges
    // attribute sets both axes, but a specific xedges or yedges wins whichever comes first:
    // reflect then repeat leaves x at 2 and y at 1.
    const Case cases[] = {
        {"clipplanes='mask main'", [](const Clip& c) { return c.planes == 3u; }},
        {"clipplanes=''", [](const Clip& c) { return c.planes == 0u; }},
        {"clipplanes='movec disparity'", [](const Clip& c) { return c.planes == 60u; }},
        {"clipplanes='main' ismask='1'", [](const Clip& c) { return c.planes == 2u; }},
        {"ISMASK='yes'", [](const Clip& c) { return c.planes == 2u; }},
        {"isSourceclip='true'", [](const Clip& c) { return c.isSourceClip; }},
        {"temporalAccess='sometimes'", [](const Clip& c) { return c.temporalAccess == 0; }},
        {"temporalAccess='yes'", [](const Clip& c) { return c.temporalAccess == 1; }},
        {"temporalAccess='slidingwindow'", [](const Clip& c) { return c.temporalAccess == 3; }},
        {"fields='interlaced'", [](const Clip& c) { return c.fields == 2; }},
        {"fields='both'", [](const Clip& c) { return c.fields == 0; }},
        {"cropping='all'", [](const Clip& c) { return c.cropping == 0; }},
        {"cropping='crops'", [](const Clip& c) { return c.cropping == 2; }},
        {"edges='wrap' yedges='colour'",
         [](const Clip& c) { return c.xEdge == 3 && c.yEdge == 0; }},
        {"edges='mirror'", [](const Clip& c) { return c.xEdge == 0 && c.yEdge == 0; }},
        {"xedges='reflect' edges='repeat'",
         [](const Clip& c) { return c.xEdge == 2 && c.yEdge == 1; }},
        {"tiles='false' supportstiles='true'", [](const Clip& c) { return c.tiles; }},
        {"clipRangeAction='clamp'", [](const Clip& c) { return c.rangeAction == 2; }},
        {"fixedresolution='true' maskComponentChoiceHasNone='false'"
         " maskComponentChoiceHasFallbackLuminance='vrai'",
         [](const Clip& c) {
             // 'vrai' is neither true nor false in English, yet it reads as true.
             return c.fixedResolution && !c.maskComponentChoiceHasNone &&
                    c.maskComponentChoiceHasFallbackLuminance;
         }},
        {"temporalAccess='window' temporalWindowMin='-3' temporalWindowMax='4' id='7'",
         [](const Clip& c) {
             return c.temporalAccess == 2 && c.temporalWindowMin == -3 &&
                    c.temporalWindowMax == 4 && c.id == 7;
         }},
    };
    for (const Case& c : cases) {
        // A fresh set per case leaves the fields a case does not mention at their defaults.
        auto_ref<ClipSet> set = newSet();
        EXPECT_EQ("", readClip(set, c.attributes)) << c.attributes;
        EXPECT_TRUE(c.holds(*set->getClip("c", true))) << c.attributes;
    }
}

TEST(ClipSetXML, RangeActions) {
    auto_ref<ClipSet> set = newSet();
    EXPECT_EQ("", readClip(set, "clipRangeAction='fail'"));
    // Reading 'none' is accepted but does not reset the action, so the fail from the previous read
    // is still there on the next line.
    EXPECT_EQ("", readClip(set, "clipRangeAction='none'"));
    EXPECT_EQ(Clip::eRangeFail, set->getClip("c", true)->rangeAction);
    // The action words are case-sensitive: 'clamp' is read in AttributeValues, 'Clamp' is refused.
    // The refused word also leaves the earlier action in place.
    EXPECT_NE(std::string::npos,
              readClip(set, "clipRangeAction='Clamp'")
                  .find("element 'clip' unknown clip range action 'Clamp'  in 'clipRangeAction' "
                        "attribute. Options are none/fail/clamp"));
    EXPECT_EQ(Clip::eRangeFail, set->getClip("c", true)->rangeAction);
}

TEST(ClipSetXML, ErrorsKeepWhatWasRead) {
    auto_ref<ClipSet> set = newSet();
    // Attributes are applied as they are met, with no rollback: the label stands before the bad
    // planes value, so it is kept although the read fails.
    EXPECT_NE(std::string::npos,
              readClip(set, "label='Input' clipplanes='alpha'").find("unknown value 'alpha'"));
    EXPECT_EQ("Input", set->getClip("c", true)->label);

    struct Case {
        const char* document;
        const char* error;
    };
    // The cases go from the outside in: a wrong root, a wrong child of the set, a child inside a
    // clip, a clip without a name, and last a text that ends before its element closes.
    const Case cases[] = {
        {"<clips/>", "element 'clips' Expecting root XML element 'clipset'"},
        {"<clipset><param name='a'/></clipset>", "element 'param' unknown type of clipset element"},
        {"<clipset><clip name='a'><x/></clip></clipset>",
         "element 'x' cannot be a child element of clip"},
        {"<clipset><clip label='a'/></clipset>", "element 'clip' needs a name attribute"},
        {"<clipset><clip name='a'", "XML parsing"},
    };
    for (const Case& c : cases)
        EXPECT_NE(std::string::npos, readDocument(newSet(), c.document).find(c.error))
            << c.document;
}

TEST(ClipSetXML, UpdatesExistingClipsAndFixedSetsAddNone) {
    auto_ref<ClipSet> set = newSet();
    ASSERT_EQ("", readDocument(set, kProductClips));
    // A name already in the set updates that clip in place, so the count stays at 2 and only the
    // label changes.
    ASSERT_EQ("", readDocument(set, "<clipset><clip name='source' label='Input'/></clipset>"));
    EXPECT_EQ(2, set->getNumClips());
    EXPECT_EQ("Input", set->getClip("source", true)->label);
    // Fixing the set closes its list of names, not the clips in it: an unknown name is an error,
    // while attributes of a known clip are still applied.
    set->setFixed(true);
    EXPECT_NE(std::string::npos, readDocument(set, "<clipset><clip name='extra'/></clipset>")
                                     .find("element 'clip' with name = 'extra' is unknown."));
    EXPECT_EQ("", readDocument(set, "<clipset><clip name='source' label='Src'/></clipset>"));
    EXPECT_EQ("Src", set->getClip("source", true)->label);
    EXPECT_EQ(2, set->getNumClips());
}

TEST(ClipSetXML, WritesTheSourceClipLineForLine) {
    auto_ref<ClipSet> set = newSet();
    auto_ref<Clip> source(new Clip(set.get(), "source"));
    source->label = "Source";
    set->addClip(source);
    std::ostringstream os;
    set->writeXML(os);
    // The whole text is compared, including the spaces after valid='true' and after chromatic.
    // Apart from the name and label, the values are the clip's defaults, so changing a default in
    // Clip also changes this text.
    EXPECT_EQ(
        "<clipset>\n"
        "  <clip name='source' label='Source' valid='true' \n"
        "    optional='false'\n"
        "    isSourceClip='false'\n"
        "    clipplanes='chromatic '\n"
        "    tiles='true'\n"
        "    temporalAccess='false'\n"
        "    fields='double'\n"
        "    cropping='none'\n"
        "    xedges='colour'\n"
        "    yedges='colour'\n"
        "  />\n"
        "</clipset>\n",
        os.str());

    // The second output can equal the first only if the reader understands the words the writer
    // uses, such as chromatic for plane bit 1.
    auto_ref<ClipSet> back = newSet();
    ASSERT_EQ("", readDocument(back, os.str()));
    std::ostringstream again;
    back->writeXML(again);
    EXPECT_EQ(os.str(), again.str());
}

TEST(ClipSetXML, RoundTrips) {
    auto_ref<ClipSet> set = newSet();
    auto_ref<Clip> clip(new Clip(set.get(), "window"));
    clip->temporalAccess = Clip::eTemporalCentralWindow;
    clip->temporalWindowMin = -2;
    clip->temporalWindowMax = 2;
    // 63 is 1 + 2 + 60, the six plane bits that AttributeValues reads by name. The two edges below
    // differ from each other so that swapped axes would show.
    clip->planes = 63;
    clip->cropping = Clip::eCroppingMethods;
    clip->xEdge = Clip::eEdgeReflect;
    clip->yEdge = Clip::eEdgeWrap;
    clip->fields = 0;
    clip->optional = true;
    clip->tiles = false;
    clip->description = "a 'quoted' <text> & more";
    clip->fallback = "source";  // not written
    set->addClip(clip);
    std::ostringstream os;
    set->writeXML(os);
    // The window limits are written for a windowed access; the default clip in the test above has
    // no such lines.
    EXPECT_NE(std::string::npos, os.str().find("    temporalAccess='centralwindow'\n"
                                               "    temporalWindowMin='-2'\n"
                                               "    temporalWindowMax='2'\n"));

    auto_ref<ClipSet> back = newSet();
    ASSERT_EQ("", readDocument(back, os.str()));
    auto_ref<Clip> read = back->getClip("window", true);
    EXPECT_EQ(4, read->temporalAccess);
    EXPECT_EQ(-2, read->temporalWindowMin);
    EXPECT_EQ(2, read->temporalWindowMax);
    EXPECT_EQ(63u, read->planes);
    EXPECT_EQ(1, read->cropping);
    EXPECT_EQ(2, read->xEdge);
    EXPECT_EQ(3, read->yEdge);
    EXPECT_EQ(0, read->fields);
    EXPECT_TRUE(read->optional);
    EXPECT_FALSE(read->tiles);
    // Quotes, angle brackets and the ampersand must be escaped on writing and restored on reading
    // for this to match.
    EXPECT_EQ(clip->description, read->description);
    EXPECT_EQ("", read->fallback);
}

TEST(ClipSetXML, FilesAndHandlers) {
    auto_ref<ClipSet> set = newSet();
    try {
        set->readXMLFile("/nonexistent/clips.xml");
        FAIL();
    } catch (Exceptions::File::FileOpen& e) {
        EXPECT_EQ("/nonexistent/clips.xml", ParamTest::valueText(e, 1));
        // The record's line is compared with a literal, so the number here must follow when the
        // recorded place moves.
        EXPECT_EQ(129, e.record().line);
    }
    try {
        // The element handler refuses a null set in its constructor, before any XML is read.
        Halden::Wrapper::ClipSetXMLElement element("clipset", auto_ref<ClipSet>());
        FAIL();
    } catch (Exceptions::NullPointer& e) {
        EXPECT_EQ("Null ClipSet set in parser, must not be null", ParamTest::valueText(e, 0));
    }
}

}  // namespace
