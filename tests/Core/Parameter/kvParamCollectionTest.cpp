/*
 * Checks that dependency elements in XML, and direct calls, fill named collections with parameters
 * of one parameter set. EffectElement plays the enclosing element and hands each dependency child
 * to CollectionParseElement, along with the CollectionSet to work on. The fixture supplies the
 * parameters a, b and c and the alias alpha, and its parse method runs a piece of XML into the
 * shared deps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvParamCollection.h"
#include "kvParamSet.h"
#include "kvParamTestSupport.h"
#include "kvXML.h"

using namespace Halden::Param;
using Halden::auto_ref;

namespace {

std::vector<std::string> namesOf(const Collection& c) {
    std::vector<std::string> names;
    for (const auto& p : c.params) names.push_back(p->name);
    return names;
}

// <effect> with "dependency" children, as the effect description holds them.
class EffectElement : public Halden::XML::ParseElement {
public:
    EffectElement(const std::string& name, CollectionSet* set) : ParseElement(name), set(set) {}
    Halden::XML::ParseElement* childElement(Halden::XML::Parser& parser,
                                            const std::string& child) override {
        if (child == "dependency") return new CollectionParseElement(child, set);
        return ParseElement::childElement(parser, child);
    }
    CollectionSet* set;
};

class Collections : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : {"a", "b", "c"}) set.addParam(auto_ref<Param>(new Double(n)));
        set.addAlias("alpha", "a");
    }
    // Each call uses a new parser but the same deps, so collections from an earlier call in the
    // same test remain.
    void parse(const std::string& body) {
        Halden::XML::RootElement<CollectionSet*, EffectElement> root(&deps, "effect");
        Halden::XML::StackedParser parser(&root);
        parser.parse("<effect>" + body + "</effect>");
    }
    // Declared before deps, which is given its address, and so destroyed after it.
    ParamSet set;
    CollectionSet deps{&set};
};

}  // namespace

TEST_F(Collections, ParamsAreListedOnceInOrder) {
    parse("<dependency name='rod' params='b a b'/>");
    ASSERT_TRUE(deps.hasCollection("rod"));
    EXPECT_EQ(namesOf(deps.getCollection("rod")), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(deps.containsParam("rod", "c"));
    EXPECT_TRUE(deps.containsParam("rod", "a"));
    EXPECT_TRUE(deps.containsParam("rod", "alpha"));  // an alias finds its parameter
    EXPECT_TRUE(deps.containsParam("rod", set.getParam("b", true)));
}

// Only white space separates words, so "a,b" is one unknown word. Any word creates the collection,
// even one that names nothing, while a blank list creates none. In "alpha a" the alias already
// adds a, so the second word is a duplicate.
TEST_F(Collections, ParamsValuesAndTheirWords) {
    struct Case {
        const char* params;
        bool created;
        std::vector<std::string> listed;
    } cases[] = {
        {"  a   b  ", true, {"a", "b"}},
        {"a,b", true, {}},  // one word naming nothing
        {"", false, {}},
        {" \t\n ", false, {}},
        {"x y", true, {}},
        {"alpha a", true, {"a"}},
    };
    for (const Case& c : cases) {
        // The cases share the name d, so a collection left from an earlier case would hide one
        // that creates none.
        CollectionSet fresh(&set);
        Halden::XML::RootElement<CollectionSet*, EffectElement> root(&fresh, "effect");
        Halden::XML::StackedParser parser(&root);
        parser.parse(std::string("<effect><dependency name='d' params='") + c.params +
                     "'/></effect>");
        EXPECT_EQ(fresh.hasCollection("d"), c.created) << "'" << c.params << "'";
        if (c.created) {
            EXPECT_EQ(namesOf(fresh.getCollection("d")), c.listed) << c.params;
        }
    }
}

// The second d element adds b and skips a, which is already listed. Names differ by case, so D is
// separate.
TEST_F(Collections, RepeatedElementsExtendOneCollection) {
    parse(
        "<dependency name='d' params='a'/><dependency name='d' params='b a'/>"
        "<dependency name='D' params='c'/>");
    EXPECT_EQ(namesOf(deps.getCollection("d")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(namesOf(deps.getCollection("D")), (std::vector<std::string>{"c"}));
}

TEST_F(Collections, MissingAttributesFailTheParse) {
    struct Case {
        const char* element;
        const char* message;
    } cases[] = {
        {"<dependency name='d'/>", "'dependency'  element needs a 'params' attribute"},
        {"<dependency params='a'/>", "'dependency'  element needs a 'name' attribute"},
    };
    for (const Case& c : cases) {
        try {
            parse(c.element);
            FAIL() << c.element;
        } catch (Halden::Exceptions::XML::Parse& e) {
            std::string text = ParamTest::message(e);
            EXPECT_NE(text.find(std::string("element 'dependency' ") + c.message),
                      std::string::npos)
                << text;
        }
    }
    EXPECT_FALSE(deps.hasCollection("d"));
}

TEST_F(Collections, QueriesAndAdditionsByCollectionName) {
    EXPECT_FALSE(deps.containsParam("none", "a"));
    EXPECT_FALSE(deps.hasCollection("none"));  // a query creates nothing
    // Adding creates the collection even though zz matches no parameter and nothing is stored.
    deps.addParam("made", "zz");
    EXPECT_TRUE(deps.hasCollection("made"));
    EXPECT_TRUE(deps.getCollection("made").params.empty());

    Collection& c = deps.getCollection("c");
    EXPECT_EQ(c.owner, &set);
    EXPECT_EQ(c.name, "c");
    auto_ref<Param> a = set.getParam("a", true);
    // The same parameter arrives twice by handle and once by alias, and the null handle is
    // ignored, so one entry remains.
    deps.addParam("c", a);
    deps.addParam("c", a);
    deps.addParam("c", "alpha");
    deps.addParam("c", auto_ref<Param>());
    EXPECT_EQ(c.params.size(), 1u);
    EXPECT_TRUE(deps.containsParam("c", a));
    EXPECT_FALSE(deps.containsParam("c", auto_ref<Param>()));
    // References stay valid as collections are added.
    for (int i = 0; i < 50; ++i) deps.getCollection("n" + std::to_string(i));
    EXPECT_EQ(&deps.getCollection("c"), &c);
}

TEST(CollectionWithoutOwner, IgnoresNamesButTakesHandles) {
    Collection c;
    EXPECT_EQ(c.owner, nullptr);
    c.addParam("a");
    EXPECT_TRUE(c.params.empty());
    EXPECT_FALSE(c.containsParam("a"));
    auto_ref<Param> p(new Double("a"));
    c.addParam(p);
    EXPECT_EQ(c.params.size(), 1u);
    EXPECT_TRUE(c.containsParam(p));
    // The held parameter is named a, yet the lookup by name fails, because names are resolved
    // through the owner and there is none.
    EXPECT_FALSE(c.containsParam("a"));
}
