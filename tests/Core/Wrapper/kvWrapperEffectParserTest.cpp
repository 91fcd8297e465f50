/*
 * Tests reading a whole effect description, from a string or a file, and writing it back. The root
 * element hands its children to the readers for clips, parameters, layout and dependencies, and
 * the tests check the result on a TestEffect. Successive documents add to the same effect, and
 * what was read before an error stays. The writer test starts from an effect made by the factory
 * and reads its output into a second, empty one.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "kvParamTestSupport.h"
#include "kvTestEffect.h"
#include "kvWrapperEffectParser.h"

namespace {

using Halden::auto_ref;
using Halden::Test::TestEffect;
namespace Exceptions = Halden::Exceptions;

// Carries a description both as an attribute and as an element, to show that the element wins when
// it is read after the attribute.
const char* const kEffectText =
    "<effect name='Other' description='first'>"
    "<description>From the element.</description>"
    "<clipset><clip name='source' label='Source'/><clip name='mask' ismask='true'/></clipset>"
    "<paramset><double name='width' default='2'/><bool name='flag'/></paramset>"
    "<dependency name='rod' params='width flag'/>"
    "</effect>";

// Refers to width and flag, which kEffectText defines, so it is read after that text.
const char* const kLayoutText =
    "<effect name='Other'><layout><hierarchy><param name='width'/>"
    "<group name='more' label='More'><param name='flag'/></group></hierarchy></layout></effect>";

// Gives the message of a parse error, or an empty string when the text reads. Other exceptions
// pass through to the test.
std::string readError(const auto_ref<TestEffect>& effect, const std::string& text) {
    try {
        effect->readDescription(text);
    } catch (Exceptions::XML::Parse& e) {
        return ParamTest::message(e);
    }
    return std::string();
}

// The number of files this process holds open.
int openFiles() {
    // The count includes the two dot entries and the descriptor opendir itself uses, so only the
    // difference between two calls has a meaning. Where the directory cannot be opened, the result
    // is 0.
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

std::string scratchFile(const std::string& name, const std::string& text) {
    // The process id keeps test processes running at the same time from sharing a file.
    const std::string path = testing::TempDir() + "wrapper_" + std::to_string(getpid()) + name;
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the path is returned.
    std::ofstream(path) << text;
    return path;
}

TEST(EffectReader, ReadsEveryChild) {
    auto_ref<TestEffect> effect(new TestEffect());
    effect->name = "Vantage";
    ASSERT_EQ("", readError(effect, kEffectText));
    EXPECT_EQ("Vantage", effect->name);  // the name attribute is dropped
    EXPECT_EQ("From the element.", effect->getDescription());
    EXPECT_EQ(2, effect->getNumClips());
    EXPECT_EQ(2u, effect->getClip("mask", true)->planes);
    EXPECT_EQ(2, effect->getNumParams());
    EXPECT_TRUE(effect->hasDependency("rod"));
    EXPECT_EQ(2u, effect->getDependency("rod").params.size());

    // A second document adds; a later description wins.
    ASSERT_EQ("", readError(effect, kLayoutText));
    // Taken after the layout has been read, so that the later check counts only the new parameter,
    // count.
    const int withLayout = effect->getNumParams();
    EXPECT_TRUE(effect->hasParam("more"));
    ASSERT_EQ("", readError(effect,
                            "<effect><description>one</description><description>two</description>"
                            "<paramset><int name='count'/></paramset></effect>"));
    EXPECT_EQ("two", effect->getDescription());
    EXPECT_EQ(withLayout + 1, effect->getNumParams());
    EXPECT_EQ(2, effect->getNumClips());

    // The parameter set's readers read the whole description.
    Halden::Param::ParamSet& set = *effect;
    // Called through the base class reference, yet the clip set is read as well, so the count of
    // clips rises to 3.
    set.readXML(std::string("<effect><clipset><clip name='third'/></clipset></effect>"));
    EXPECT_EQ(3, effect->getNumClips());
}

TEST(EffectReader, DocumentErrors) {
    struct Case {
        const char* document;
        const char* error;
    };
    // Errors raised deep in the clip or parameter readers come out as the same parse exception as
    // errors at the root.
    const Case cases[] = {
        {"<Effect/>", "element 'Effect' Expecting root XML element 'effect'"},
        {"<effect><clip name='source'/></effect>", "element 'clip' unknown type of effect element"},
        {"<effect><clipset><clip/></clipset></effect>", "element 'clip' needs a name attribute"},
        {"<effect><paramset><nonsense name='a'/></paramset></effect>",
         "unknown type of parameter element"},
        {"<effect><clipset><clip name='c' clipplanes='alpha'/></clipset></effect>",
         "unknown value 'alpha'"},
        {"<effect", "XML parsing"},
    };
    for (const Case& c : cases) {
        auto_ref<TestEffect> effect(new TestEffect());
        EXPECT_NE(std::string::npos, readError(effect, c.document).find(c.error)) << c.document;
    }
    // What was read before the error stays.
    auto_ref<TestEffect> effect(new TestEffect());
    readError(effect, "<effect><clipset><clip name='a'/></clipset><bad/></effect>");
    EXPECT_TRUE(effect->hasClip("a"));
}

TEST(EffectReader, Files) {
    auto_ref<TestEffect> effect(new TestEffect());
    try {
        effect->readDescriptionFile("/nonexistent/effect.xml");
        FAIL();
    } catch (Exceptions::File::FileOpen& e) {
        EXPECT_NE(std::string::npos, ParamTest::message(e).find("/nonexistent/effect.xml"));
        EXPECT_NE(std::string::npos, ParamTest::message(e).find("open file for reading"));
        EXPECT_EQ(138, e.record().line);
    }

    const std::string good = scratchFile("good.xml", kEffectText);
    effect->readDescriptionFile(good);
    EXPECT_EQ(2, effect->getNumClips());

    const std::string bad = scratchFile("bad.xml", "<effect><clipset><bad/></clipset></effect>");
    // Counted after both scratch files are written and closed. The two failing reads and the good
    // one must each close their file for the final count to match.
    const int before = openFiles();
    EXPECT_THROW(effect->readDescriptionFile(bad), Exceptions::XML::Parse);
    Halden::Param::ParamSet& set = *effect;
    EXPECT_THROW(set.readXMLFile(bad), Exceptions::XML::Parse);
    set.readXMLFile(good);
    EXPECT_EQ(before, openFiles());
    std::remove(good.c_str());
    std::remove(bad.c_str());
}

TEST(EffectWriter, WritesTheDocumentThatReadsBack) {
    auto_ref<Halden::Test::TestEffectFactory> factory(
        new Halden::Test::TestEffectFactory(Halden::Test::kTestFactoryText));
    auto_ref<Halden::Wrapper::EffectI> effect =
        factory->createEffect(Halden::Wrapper::HostDescription(), 4);
    // A fixed set refuses names it does not know, so the flag is cleared before the description
    // adds its clips and parameters.
    effect->setFixed(false);
    effect->readDescription(kEffectText);
    effect->setDescription("Tracks <things> & more");
    std::ostringstream os;
    effect->writeXML(os);
    const std::string text = os.str();
    // The name comes from the factory text; the name 'Other' in kEffectText is not taken over.
    EXPECT_EQ(0u, text.find("<effect \n  name='Vantage'\n"));
    EXPECT_NE(std::string::npos,
              text.find(">\n <description> Tracks &lt;things&gt; &amp; more</description>\n"
                        "<paramset>"));
    EXPECT_NE(std::string::npos, text.find("</paramset>\n<clipset>\n"));
    // The closing tag and its newline are 10 characters, so this requires them to be the very end
    // of the text, with no earlier closing tag.
    EXPECT_EQ(text.size() - 10, text.find("</effect>\n"));

    auto_ref<TestEffect> back(new TestEffect());
    ASSERT_EQ("", readError(back, text));
    // The writer puts a space after the opening tag and the reader keeps it, so the description
    // comes back with a leading space.
    EXPECT_EQ(" Tracks <things> & more", back->getDescription());
    EXPECT_EQ(2, back->getNumClips());
    EXPECT_EQ(2, back->getNumParams());
    EXPECT_EQ(2u, back->getClip("mask", true)->planes);
}

}  // namespace
