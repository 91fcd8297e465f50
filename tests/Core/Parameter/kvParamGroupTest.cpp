/*
 * Checks how groups and pages store parameter names, how they write themselves as XML, and how the
 * layout of an effect description builds them inside a parameter set. The first tests call the two
 * classes directly. The layout tests first fill a set from a paramset document with withParams and
 * then parse further documents into that same set with readEffect, so that names in the layout
 * find parameters that already exist. Errors in elements are compared as text through readError,
 * while other exceptions travel through to the test.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kvLog.h"
#include "kvParamGroup.h"
#include "kvParamParser.h"
#include "kvParamSet.h"
#include "kvParamTestSupport.h"
#include "kvXMLParser.h"

using namespace Halden::Param;
using Halden::auto_ref;
namespace Ex = Halden::Exceptions;
namespace XML = Halden::XML;
using ParamTest::xmlOf;

namespace {

// The readers' warnings go through the diagnostic sink, which is silent
// unless verbose.
struct VerboseLog {
    VerboseLog() { Halden::Log::setVerbose(true); }
    // Verbosity is set to off here whatever it was before, so two objects of this type must not
    // overlap: the end of the inner one would silence the sink for the outer one.
    ~VerboseLog() { Halden::Log::setVerbose(false); }
};

using Names = std::vector<std::string>;

// The effect description's element as the effect framework builds it: its
// paramset and layout children go to the hooks of the parameter set.
class EffectElement : public XML::ParseElement {
public:
    EffectElement(const std::string& name, const auto_ref<ParamSet>& set)
        : XML::ParseElement(name), set(set) {}
    // Names are compared exactly, in lower case. Both elements receive the same set, which is how
    // a layout reaches the parameters that a paramset created, in the same document or in an
    // earlier one. Any other name is left to the base class.
    XML::ParseElement* childElement(XML::Parser& parser, const std::string& child) override {
        if (child == "paramset") return new ParamSetXMLElement("paramset", set);
        if (child == "layout") return new LayoutXMLElement("layout", set);
        return XML::ParseElement::childElement(parser, child);
    }
    auto_ref<ParamSet> set;
};

// The root takes the expected name of the top element and the set that is passed on to
// EffectElement. Nothing is rolled back when the parser throws: what was added to the set before
// the error stays there.
void readEffect(const auto_ref<ParamSet>& set, const std::string& text) {
    XML::RootElement<auto_ref<ParamSet>, EffectElement> root(set, "effect");
    XML::StackedParser parser(&root);
    parser.parse(text);
}

// Value 1 of the exception holds the message with its "At line" prefix. An empty result means that
// the read succeeded. Exceptions of other types, such as ParamUndefined for a missing anchor, are
// not caught here.
std::string readError(const auto_ref<ParamSet>& set, const std::string& text) {
    try {
        readEffect(set, text);
    } catch (Ex::XML::Parse& e) {
        return ParamTest::valueText(e, 1);
    }
    return std::string();
}

auto_ref<ParamSet> withParams(const std::string& params) {
    auto_ref<ParamSet> set(new ParamSet());
    readEffect(set, "<effect><paramset>" + params + "</paramset></effect>");
    return set;
}

// A parameter of the wrong class is reported with its name and gives null. EXPECT is needed
// because the ASSERT macros return without a value and so cannot be used in a function that
// returns one. The raw pointer is good only as long as the set holds the parameter, since the
// local handle ends here.
template <class T>
T* typed(const auto_ref<ParamSet>& set, const std::string& name) {
    auto_ref<Param> p = set->getParam(name, true);
    T* t = dynamic_cast<T*>(p.get());
    EXPECT_NE(t, nullptr) << name;
    return t;
}

}  // namespace

TEST(Group, InsertChildPlacesNamesAndRefusesAMissingAnchor) {
    Group g("g");
    g.insertChild("b", eLast);
    g.insertChild("a", eFirst);
    g.insertChild("c", eLast);
    g.insertChild("b2", eAfter, "b");
    g.insertChild("a", eAfter, "c");  // names may repeat
    // A position outside the enumeration inserts nothing and raises nothing, so "x" is absent from
    // the lists below.
    g.insertChild("x", static_cast<GroupInsert>(7));
    // Step by step: b; a b; a b c; a b b2 c; a b b2 c a.
    EXPECT_EQ(g.getChildren(), (Names{"a", "b", "b2", "c", "a"}));
    g.insertChild("a2", eAfter, "a");  // behind the first "a"
    EXPECT_EQ(g.getChildren(), (Names{"a", "a2", "b", "b2", "c", "a"}));

    // Caught by hand instead of with EXPECT_THROW, because the values and the record inside the
    // exception are compared as well.
    try {
        g.insertChild("y", eAfter, "none");
        FAIL() << "no exception";
    } catch (Ex::Param::ParamUndefined& e) {
        EXPECT_EQ(ParamTest::valueText(e, 0), "none");
        EXPECT_EQ(ParamTest::valueText(e, 1), " inserting into group");
        EXPECT_STREQ(e.record().file, "Core/Parameter/src/kvParamGroup");
        EXPECT_EQ(e.record().line, 75);
    }
    // The refused insertion left the six names as they were.
    EXPECT_EQ(g.getNumChildren(), 6);
}

TEST(Group, ChildParametersAreLookedUpInTheOwningSet) {
    auto_ref<Group> loose(new Group("loose"));
    loose->insertChild("a", eLast);
    // Without an owning set there is nowhere to look up the name, and the result is an empty
    // handle, not an exception.
    EXPECT_FALSE(loose->getChildParam(0));  // no set

    ParamSet set;
    auto_ref<Group> g(new Group("g"));
    set.addParam(g);
    set.addParam(auto_ref<Param>(new Int("a")));
    // The group keeps names and not parameters, so a name can be inserted whether or not the set
    // knows it; it is resolved when the child is asked for.
    g->insertChild("a", eLast);
    g->insertChild("missing", eLast);
    EXPECT_EQ(g->getChildParam(0).get(), set.getParam("a", true).get());
    EXPECT_FALSE(g->getChildParam(1));
    // With two children the valid indices are 0 and 1, so these are the nearest ones outside on
    // both sides. A bad index raises, unlike an unknown name.
    for (int index : {-1, 2}) EXPECT_THROW(g->getChildParam(index), Ex::OutOfRange) << index;
}

TEST(Page, CellsAreSetOnceAndCountColumnsAndRows) {
    Page p("p");
    EXPECT_EQ(p.getNumColumns(), 0);
    EXPECT_EQ(p.getNumRows(), 0);
    // The arguments are row and then column, here and in getParamAtPosition.
    p.setParamAtPosition("a", 0, 2);
    p.setParamAtPosition("b", 5, 2);
    // The counts are the highest index plus one, not the number of filled cells: column 2 gives 3
    // columns although columns 0 and 1 are empty, and row 5 gives 6 rows.
    EXPECT_EQ(p.getNumColumns(), 3);
    EXPECT_EQ(p.getNumRows(), 6);
    p.setParamAtPosition("c", 1, 0);
    EXPECT_EQ(p.getNumRows(), 6);  // the largest row over all columns
    ASSERT_NE(p.getParamAtPosition(5, 2), nullptr);
    EXPECT_EQ(*p.getParamAtPosition(5, 2), "b");
    // Row 2 of column 5 lies outside the page; the next check asks for an empty cell between the
    // filled rows 0 and 5 of column 2. Both give null and do not raise.
    EXPECT_EQ(p.getParamAtPosition(2, 5), nullptr);
    EXPECT_EQ(p.getParamAtPosition(1, 2), nullptr);

    try {
        p.setParamAtPosition("d", 5, 2);
        FAIL() << "no exception";
    } catch (Ex::AssertionFailed& e) {
        EXPECT_EQ(ParamTest::valueText(e, 0), "!getParamAtPosition(row, column)");
        EXPECT_EQ(e.record().line, 127);
    }
    // The refused call did not overwrite the name in the cell.
    EXPECT_EQ(*p.getParamAtPosition(5, 2), "b");
}

TEST(Group, GroupsAndPagesWriteTheirOwnElements) {
    Group g("g");
    g.insertChild("a", eLast);
    g.insertChild("b", eLast);
    EXPECT_EQ(xmlOf(g, false),
              "  <group name='g' >\n<param name=\"a\" />\n<param name=\"b\" />\n</group>\n");

    Page p("p");
    // The cells are set out of order to show that the output is sorted, by column and then by row.
    // In the written text the "row" element carries the column index and the position of each
    // param is its row: "x" at row 3, column 1 is position 3 inside "row" 1. Empty cells leave no
    // trace.
    p.setParamAtPosition("x", 3, 1);
    p.setParamAtPosition("y", 0, 1);
    p.setParamAtPosition("z", 0, 0);
    EXPECT_EQ(xmlOf(p, false),
              "  <page name='p' >\n"
              "<row position=\"0\" >\n<param name=\"z\" position=\"0\" />\n</row>\n"
              "<row position=\"1\" >\n<param name=\"y\" position=\"0\" />\n"
              "<param name=\"x\" position=\"3\" />\n</row>\n"
              "</page>\n");

    // A set holding a group writes its element among the parameters.
    ParamSet set;
    set.addParam(auto_ref<Param>(new Group("root")));
    std::string text;
    set.writeXML(text);
    EXPECT_EQ(text, "<paramset>\n  <group name='root' >\n</group>\n</paramset>\n");
}

TEST(LayoutXML, TheTopLevelGroupIsRootAndNestedGroupsFollowTheDocument) {
    VerboseLog verbose;
    auto_ref<ParamSet> set = withParams("<double name='a'/><double name='b'/><int name='c'/>");
    // Standard error is captured around the read so that the warning about the unread attribute
    // can be searched for.
    testing::internal::CaptureStderr();
    readEffect(set,
               "<effect><layout ignored='1'>\n"
               "  <hierarchy name='top' isOpen='1' label='Top'>\n"
               "    <param name='b'/>\n"
               "    <param name='a' where='first'/>\n"
               "    <group name='more' label='More'>\n"
               "      <param name='c' where='last' layoutHint='nonl' layoutSpace='12'/>\n"
               "    </group>\n"
               "    <param name='c' after='a'/>\n"
               "  </hierarchy>\n"
               "</layout></effect>");
    // The layout's own attributes are not read.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ignored"), std::string::npos);
    // The name given to the hierarchy is dropped; its group is registered as "root" whatever the
    // document calls it.
    EXPECT_FALSE(set->hasParam("top"));
    Group* root = typed<Group>(set, "root");
    // The order comes from these steps: b; a b (where first); a b more (the nested group is
    // appended); a c b more (c after a).
    EXPECT_EQ(root->getChildren(), (Names{"a", "c", "b", "more"}));
    EXPECT_TRUE(root->isOpen());
    EXPECT_EQ(root->label, "Top");
    Group* more = typed<Group>(set, "more");
    EXPECT_EQ(more->getChildren(), Names{"c"});
    EXPECT_EQ(more->label, "More");
    // Hint and space are stored on the parameter itself and not on the group entry, so both groups
    // that list "c" share them.
    EXPECT_EQ(set->getParam("c", true)->layoutHint, "nonl");
    EXPECT_EQ(set->getParam("c", true)->layoutSpace, 12);

    // Read again: existing groups are used and not appended a second time;
    // only their attributes and the new children change.
    readEffect(set,
               "<effect><layout><group name='whatever' isopen='0'>"
               "<group name='more'><param name='a'/></group>"
               "</group></layout></effect>");
    // The pointers from the first read are still used here, because the second read works on the
    // same group objects.
    EXPECT_EQ(root->getChildren(), (Names{"a", "c", "b", "more"}));
    // The attribute was spelled isOpen in the first document and isopen in the second; both are
    // understood.
    EXPECT_FALSE(root->isOpen());
    EXPECT_EQ(more->getChildren(), (Names{"c", "a"}));
}

TEST(LayoutXML, ARootMadeInCodeKeepsItsChildrenAndAFixedSetKeepsIsOpen) {
    VerboseLog verbose;
    auto_ref<ParamSet> set = withParams("<double name='a'/>");
    auto_ref<Group> root(new Group("root"));
    // No parameter called "builtIn" is in the set, which a group accepts because it stores names.
    root->insertChild("builtIn", eLast);
    set->addParam(root);
    // This must follow addParam: a fixed set refuses parameters it does not hold yet.
    set->setFixed(true);
    testing::internal::CaptureStderr();
    readEffect(set,
               "<effect><layout><hierarchy isopen='1' label='R'><param name='a'/></hierarchy>"
               "</layout></effect>");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("isopen"), std::string::npos);
    // Being fixed protects isopen but not the child list or the label, which are still taken from
    // the document.
    EXPECT_EQ(root->getChildren(), (Names{"builtIn", "a"}));
    EXPECT_EQ(root->label, "R");
    EXPECT_FALSE(root->isOpen());
}

TEST(LayoutXML, LayoutHintsAndSpaces) {
    struct Case {
        const char* attributes;
        const char* hint;
        int space;
    };
    // The space counts only together with the hint "nonl". With another hint or none it stays 0,
    // and so does text that is not a number.
    const Case cases[] = {
        {"layoutHint='nonl' layoutSpace='7'", "nonl", 7},
        {"layoutHint='nonl' layoutSpace='wide'", "nonl", 0},
        {"layoutHint='nonl'", "nonl", 0},
        {"layoutHint='other' layoutSpace='7'", "other", 0},
        {"layoutSpace='7'", "", 0},
    };
    for (const Case& c : cases) {
        // Each case gets a new set, so no hint or space is left over from the case before.
        auto_ref<ParamSet> set = withParams("<double name='a'/>");
        // Whatever the read prints is caught and thrown away; this test looks only at the
        // parameter.
        testing::internal::CaptureStderr();
        readEffect(set, std::string("<effect><layout><hierarchy><param name='a' ") + c.attributes +
                            "/></hierarchy></layout></effect>");
        testing::internal::GetCapturedStderr();
        auto_ref<Param> a = set->getParam("a", true);
        EXPECT_EQ(a->layoutHint, c.hint) << c.attributes;
        EXPECT_EQ(a->layoutSpace, c.space) << c.attributes;
    }
}

TEST(LayoutXML, PagesReadColumnsOfCells) {
    auto_ref<ParamSet> set = withParams("<double name='a'/><double name='b'/>");
    readEffect(set,
               "<effect><layout><hierarchy/>"
               "<page name='main' label='Main'>"
               "<column position='2'><cell name='a' position='0'/><anything name='b' position='5'/>"
               "</column><column position='0'><param name='b' position='1'/></column>"
               "</page></layout></effect>");
    Page* page = typed<Page>(set, "main");
    EXPECT_EQ(page->label, "Main");
    // Columns 2 and 0 are given, so the highest index makes 3 columns, and the cell at position 5
    // makes 6 rows. The element names cell, anything, param and p all work as cells, because the
    // name of a column's child is not checked.
    EXPECT_EQ(page->getNumColumns(), 3);
    EXPECT_EQ(page->getNumRows(), 6);
    EXPECT_EQ(*page->getParamAtPosition(5, 2), "b");
    EXPECT_EQ(*page->getParamAtPosition(1, 0), "b");

    // The same page read again adds to it; a taken cell fails the assertion.
    readEffect(set,
               "<effect><layout><page name='main'><column position='1'>"
               "<p name='a' position='0'/></column></page></layout></effect>");
    EXPECT_EQ(*page->getParamAtPosition(0, 1), "a");
    // The exception comes from the page and not from the XML reader, so it arrives as
    // AssertionFailed and not as a parse error.
    EXPECT_THROW(readEffect(set,
                            "<effect><layout><page name='main'><column position='1'>"
                            "<p name='b' position='0'/></column></page></layout></effect>"),
                 Ex::AssertionFailed);
    EXPECT_EQ(*page->getParamAtPosition(0, 1), "a");
}

TEST(LayoutXML, ElementErrorsStopTheLayout) {
    struct Case {
        const char* layout;
        const char* error;
    };
    // Parameters, groups and pages share one space of names in the set, so a name taken by one
    // kind cannot be used by another. Double spaces and a repeated element name at the end belong
    // to the expected messages.
    const Case cases[] = {
        {"<hierarchy><param name='a' where='middle'/></hierarchy>",
         "element 'param'  - 'where' attribute can't be 'middle'"},
        {"<hierarchy><param where='first'/></hierarchy>",
         "element 'param' group param needs a name param"},
        {"<hierarchy><param name='zz' layoutHint='nonl'/></hierarchy>",
         "element 'param' with name = 'zz' is unknown."},
        {"<hierarchy><group label='x'/></hierarchy>", "element 'group' needs a name attribute"},
        {"<hierarchy><group name='a'/></hierarchy>",
         "element 'group' with name = 'a' exists and has a different type."},
        {"<page name='a'/>", "element 'page' with name = 'a' exists and has a different type."},
        {"<hierarchy><group name='g'/></hierarchy><page name='g'/>",
         "element 'page' with name = 'g' exists and has a different type."},
        {"<page name='p'><column/></page>", "element 'column' page element needs position column"},
        {"<page name='p'><column position='0'><cell position='1'/></column></page>",
         "element 'cell' page element needs a name cell"},
        {"<page name='p'><column position='0'><cell name='a'/></column></page>",
         "element 'cell' page element needs position cell"},
        {"<page name='p'><row position='0'/></page>", "element 'row'  element is not handled"},
        {"<paramset/>", "element 'paramset'  element is not handled"},
        {"<hierarchy><page name='p'/></hierarchy>", "element 'page'  element is not handled"},
        {"<hierarchy><param name='a'><x/></param></hierarchy>",
         "element 'x' cannot be a child element of param"},
    };
    for (const Case& c : cases) {
        auto_ref<ParamSet> set = withParams("<double name='a'/>");
        std::string error =
            readError(set, std::string("<effect><layout>") + c.layout + "</layout></effect>");
        EXPECT_EQ(error, std::string("At line 1, ") + c.error) << c.layout;
    }

    // A refused where inserts nothing; a missing anchor raises from the read.
    auto_ref<ParamSet> set = withParams("<double name='a'/>");
    // The result is ignored because the message was checked above. The root group is created
    // before its children are read, so it exists, empty, after the error.
    readError(set,
              "<effect><layout><hierarchy><param name='a' "
              "where='middle'/></hierarchy></layout></effect>");
    EXPECT_EQ(typed<Group>(set, "root")->getNumChildren(), 0);
    EXPECT_THROW(readEffect(set,
                            "<effect><layout><hierarchy><param name='a' after='b'/></hierarchy>"
                            "</layout></effect>"),
                 Ex::Param::ParamUndefined);

    // A fixed set refuses groups it does not hold.
    set->setFixed(true);
    // The hierarchy itself passes, since "root" is in the set from the reads above; the error is
    // about the nested group.
    EXPECT_EQ(
        readError(set,
                  "<effect><layout><hierarchy><group name='new'/></hierarchy></layout></effect>"),
        "At line 1, element 'group' with name = 'new' is unknown.");
    // A null set is refused when the element is constructed, before any parsing.
    EXPECT_THROW(LayoutXMLElement("layout", auto_ref<ParamSet>()), Ex::NullPointer);
}
