/*
 * Checks a colour gradient and the parameter that carries it: node storage and display order, XML
 * reading and writing, and the exchange of values with a host. XML goes in through read, which
 * parses a text under a Root element into an existing gradient, and comes out through xmlOf.
 * Results are compared as short strings built by layout and colour, so one assertion covers ids,
 * positions and order together. Nodes 0 and 1 are the ends, and the other nodes are listed between
 * them whatever their position. The parameter tests attach a fake host and use its log to see
 * which calls reached it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kvColGradDescription.h"
#include "kvFakeParamHost.h"
#include "kvParamGrad.h"
#include "kvParamSet.h"
#include "kvParamTestSupport.h"
#include "kvXMLParser.h"

using Halden::auto_ref;
using Halden::PixelRGBAF;
using Halden::Param::Grad;
using Halden::Param::Param;
using Halden::Param::ParamSet;
using Halden::Test::FakeParamHost;

namespace {

// The document's root element is read as one gradient.
class Root : public Halden::XML::ParseElement {
public:
    // The gradient is only borrowed, so it must stay alive until the parse has ended.
    explicit Root(KvColGradDescription* grad) : ParseElement(std::string()), grad(grad) {}
    // The name is passed on unchecked, so the document may start with 'grad' or with the 'value'
    // tag that xmlOf writes; the round trip further down relies on this.
    ParseElement* childElement(Halden::XML::Parser&, const std::string& name) override {
        return new KvGradXMLParseElement(name, grad);
    }
    KvColGradDescription* grad;
};

// Does not reset the gradient itself, so a test that needs the default nodes passes a new one.
void read(KvColGradDescription& grad, const std::string& xml) {
    Root root(&grad);
    Halden::XML::StackedParser parser(&root);
    parser.parse(xml);
}

// The error text of a read that must fail.
std::string readError(KvColGradDescription& grad, const std::string& xml) {
    try {
        read(grad, xml);
    } catch (Halden::Exceptions::XML::Parse& e) {
        // Value 1 of the exception holds the text the cases search, such as "element 'stop'".
        return ParamTest::valueText(e, 1);
    }
    // Reached only if the parse succeeded; no expected message contains this text, so the caller's
    // search fails and prints it.
    return "no error";
}

// "id@position" per node in display order, and the colours likewise.
std::string layout(const KvColGradDescription& g) {
    std::ostringstream os;
    for (int i = 0; i < g.getNumNodes(); ++i) {
        const KvColGradDescription::Node& n = g.displayNode(i);
        // The stream's default six digits hide float rounding, so 0.9f - 0.1f * 4 prints as 0.5.
        os << (i ? " " : "") << n.id << "@" << n.position;
    }
    return os.str();
}

// An absent id gives "none", which cannot be mistaken for a node whose components are all 0.
std::string colour(const KvColGradDescription& g, int id) {
    const KvColGradDescription::Node* n = g.findNode(id);
    if (!n) return "none";
    std::ostringstream os;
    os << n->value.v[0] << ' ' << n->value.v[1] << ' ' << n->value.v[2] << ' ' << n->value.v[3];
    return os.str();
}

std::string xmlOf(const KvColGradDescription& g, bool withIds) {
    std::ostringstream os;
    g.writeXML(os, "value", withIds);
    return os.str();
}

}  // namespace

TEST(Gradient, NewGradientsRunFromOpaqueBlackToOpaqueWhite) {
    Grad p("g");
    // Value and default are separate gradients, and both must start out the same.
    const KvColGradDescription* both[] = {&p.value, &p.getDefault()};
    for (const KvColGradDescription* g : both) {
        EXPECT_EQ(layout(*g), "0@0 1@1");
        EXPECT_EQ(colour(*g, 0), "0 0 0 1");
        EXPECT_EQ(colour(*g, 1), "1 1 1 1");
        EXPECT_EQ(g->getInterp(), KvColGradDescription::eLinear);
        EXPECT_FALSE(g->isCyclic());
        EXPECT_EQ(g->getCapacity(), 2);
    }
    EXPECT_EQ(p.typeName(), "grad");

    // The template's own default has two zero nodes; reset keeps the mode.
    KvGradDescription<PixelRGBAF> plain;
    // Cubic differs from the linear mode a new colour gradient has, so a reset that put the mode
    // back to linear would show.
    plain.setInterp(KvGradDescription<PixelRGBAF>::eCubic);
    plain.reset();
    EXPECT_EQ(plain.getInterp(), KvGradDescription<PixelRGBAF>::eCubic);
    EXPECT_EQ(plain.displayNode(1).value.v[3], 0.0f);
}

TEST(Gradient, NodeElementsRecolourEndsAndAddInteriorNodes) {
    // In the first case the node at 0.5 is read first and gets id 2, the one at 0.25 gets id 3,
    // and the layout then lists 3 before 2 by position. In the fifth case id 7 is taken, yet the
    // new node gets 2, so new ids do not simply follow the largest one. In the last case id -1
    // counts as no id: that node gets 3, because 2 is held, and the next gets 4.
    struct Case {
        const char* nodes;
        const char* layout;
    } cases[] = {
        // Without ids: interior nodes get new ids; the ends are only recoloured.
        {"<node position='0.5' value='1 0 0 1'/><node position='0.25' value='0 1 0 1'/>",
         "0@0 3@0.25 2@0.5 1@1"},
        {"<node position='-0.2' value='0 0 1 1'/><node position='1' value='0 0 1 1'/>", "0@0 1@1"},
        // With ids: the ends ignore the position; others are moved or added.
        {"<node id='1' position='0.3' value='0 0 1 1'/>", "0@0 1@1"},
        {"<node id='7' position='0.8' value='1 0 0 1'/><node id='7' position='0.1' value='0 1 0 "
         "1'/>",
         "0@0 7@0.1 1@1"},
        {"<node id='7' position='0.8' value='1 0 0 1'/><node position='0.6' value='1 1 0 1'/>",
         "0@0 2@0.6 7@0.8 1@1"},
        // Equal positions go by id; positions outside [0, 1] still sit between the ends.
        {"<node id='5' position='0.5' value='0 0 0 1'/><node id='3' position='0.5' value='0 0 0 "
         "1'/><node id='4' position='0.5' value='0 0 0 1'/><node id='9' position='1.5' value='0 "
         "0 0 1'/><node id='8' position='-3' value='0 0 0 1'/>",
         "0@0 8@-3 3@0.5 4@0.5 5@0.5 9@1.5 1@1"},
        // A new id is never one already held, negative ids included.
        {"<node id='-5' position='0.5' value='0 0 0 1'/><node position='0.4' value='0 0 0 "
         "1'/><node position='0.45' value='0 0 0 1'/>",
         "0@0 2@0.4 3@0.45 -5@0.5 1@1"},
        {"<node id='2' position='0.5' value='0 0 0 1'/><node id='-1' position='0.7' value='0 0 0 "
         "1'/><node position='0.2' value='0 0 0 1'/>",
         "0@0 4@0.2 2@0.5 3@0.7 1@1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nodes);
        // A new gradient for each case, so that ids given out in one case cannot shift those
        // expected in the next.
        KvColGradDescription g;
        read(g, std::string("<grad>") + c.nodes + "</grad>");
        EXPECT_EQ(layout(g), c.layout);
    }

    // One document mixing both forms: -0.2 without an id recolours node 0, id 1 recolours the
    // other end despite its position of 0.3, id 7 is added and then replaced, and the node at 0.5
    // without an id becomes node 2.
    KvColGradDescription g;
    read(g,
         "<grad><node position='-0.2' value='0 0 1 1'/><node id='1' position='0.3' value='0.5 0.5 "
         "0.5 1'/><node id='7' position='0.8' value='1 0 0 1'/><node id='7' position='0.1' "
         "value='0 1 0 0.5'/><node position='0.5' value='2 -1 0'/></grad>");
    EXPECT_EQ(colour(g, 0), "0 0 1 1");
    EXPECT_EQ(colour(g, 1), "0.5 0.5 0.5 1");
    EXPECT_EQ(colour(g, 7), "0 1 0 0.5");
    EXPECT_EQ(colour(g, 2), "2 -1 0 0");  // unreadable components are 0
}

TEST(Gradient, GradientAttributesAndRefusedElements) {
    // The same gradient is read twice, so the second text has to switch both settings back
    // explicitly.
    KvColGradDescription g;
    read(g, "<grad cyclic='true' interp='cubic'/>");
    EXPECT_TRUE(g.isCyclic());
    EXPECT_EQ(g.getInterp(), KvColGradDescription::eCubic);
    read(g, "<grad cyclic='0' interp='linear'/>");
    EXPECT_FALSE(g.isCyclic());
    EXPECT_EQ(g.getInterp(), KvColGradDescription::eLinear);

    struct Case {
        const char* xml;
        const char* error;
    } cases[] = {
        {"<grad interp='Cubic'/>",
         "element 'grad' Grad element has unknown value for the 'interp' attribute"},
        {"<grad><stop/></grad>", "element 'stop'"},
        {"<grad><node value='1 1 1 1'/></grad>",
         "element 'node' Grad node element missing 'position' attribute'"},
        {"<grad><node position='0.5'/></grad>",
         "element 'node' Grad node element missing 'value' attribute'"},
        {"<grad><node position='0.5' value='1 1 1 1'><node/></node></grad>",
         "cannot be a child element of node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        KvColGradDescription fresh;
        std::string error = readError(fresh, c.xml);
        // A substring search, so an expected text may be just the part of the message that
        // matters.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The nested case is left out because its outer node is complete in itself; only its child
        // is refused.
        if (std::string(c.xml).find("<node/>") == std::string::npos) {
            EXPECT_EQ(fresh.getNumNodes(), 2);  // a refused node adds nothing
        }
    }
}

TEST(Gradient, StorageGrowsByHalfAndCopiesKeepOrBoundTheirCapacity) {
    KvColGradDescription g;
    std::vector<int> capacities;
    for (int i = 0; i < 5; ++i) {
        // Positions fall while ids rise from 2 to 6, so display order ends up the reverse of the
        // order of adding for the interior nodes.
        g.addNode(PixelRGBAF(0.0f, 0.0f, 0.0f, 1.0f), 0.9f - 0.1f * i, g.newId());
        capacities.push_back(g.getCapacity());
    }
    // Storage grows only when full, by half rounded down: 2 to 3, 3 to 4, 4 to 6, then 6 to 9. The
    // fourth node added fits the spare slot, hence 6 twice.
    EXPECT_EQ(capacities, (std::vector<int>{3, 4, 6, 6, 9}));
    EXPECT_EQ(layout(g), "0@0 6@0.5 5@0.6 4@0.7 3@0.8 2@0.9 1@1");

    KvColGradDescription copy(g);
    // A copy is sized to the 7 nodes in use, not to the source's capacity of 9.
    EXPECT_EQ(copy.getCapacity(), 7);
    EXPECT_EQ(layout(copy), layout(g));
    // Storage keeps the order of adding, so slot i holds id i although the display order differs.
    for (int i = 0; i < copy.getNumNodes(); ++i) EXPECT_EQ(copy.storedNode(i).id, i);

    KvColGradDescription four;
    four.addNode(PixelRGBAF(), 0.5f, 2);
    four.addNode(PixelRGBAF(), 0.5f, 3);  // capacity 4 now
    KvColGradDescription target(g);       // capacity 7, within [4, 8]
    // Assignment keeps its storage while the capacity lies between the source's node count and
    // twice that count; here 7 fits 4 to 8.
    target = four;
    EXPECT_EQ(target.getCapacity(), 7);
    EXPECT_EQ(layout(target), "0@0 2@0.5 3@0.5 1@1");
    KvColGradDescription large(g);
    large.addNode(PixelRGBAF(), 0.2f, 20);
    large.addNode(PixelRGBAF(), 0.2f, 21);  // capacity 10, more than twice four's count
    // Adding to the full copy grew it from 7 to 10. That exceeds 8, twice the source's 4 nodes, so
    // the storage is replaced by one of exactly 4.
    large = four;
    EXPECT_EQ(large.getCapacity(), 4);
    KvColGradDescription small;  // capacity 2: too small
    small = g;
    EXPECT_EQ(small.getCapacity(), 7);
    EXPECT_EQ(layout(small), layout(g));
    // Assigning a gradient to itself must not lose its nodes.
    small = small;
    EXPECT_EQ(layout(small), layout(g));

    four.setInterp(KvColGradDescription::eCubic);
    four.setCyclic(true);
    // Both settings travel with an assignment, also when the target's storage is reused.
    target = four;
    EXPECT_EQ(target.getInterp(), KvColGradDescription::eCubic);
    EXPECT_TRUE(target.isCyclic());
}

TEST(Gradient, PositionsThatAreNotNumbersSortAfterTheOthersBetweenTheEnds) {
    // The display sort needs a strict order; a NaN position must not break it.
    KvColGradDescription g;
    const float nan = std::nanf("");
    float positions[] = {nan, 0.5f, nan, 0.2f, nan, 0.7f, nan, nan, 0.1f, nan, 0.3f, nan};
    // Ids run from 2 in array order, so the NaN entries get 2, 4, 6, 8, 9, 11 and 13; they are
    // expected last among the interior nodes, ordered by id.
    for (float p : positions) g.addNode(PixelRGBAF(), p, g.newId());
    EXPECT_EQ(layout(g),
              "0@0 10@0.1 5@0.2 12@0.3 3@0.5 7@0.7 2@nan 4@nan 6@nan 8@nan 9@nan "
              "11@nan 13@nan 1@1");
}

TEST(Gradient, WritesNodesInDisplayOrder) {
    KvColGradDescription g;
    read(g, "<grad><node position='0.5' value='1 0 0 1'/></grad>");
    EXPECT_EQ(xmlOf(g, false),
              "<value cyclic='false' interp='linear'>\n"
              "  <node value='0 0 0 1 ' position='0'/>\n"
              "  <node value='1 0 0 1 ' position='0.5'/>\n"
              "  <node value='1 1 1 1 ' position='1'/>\n"
              "</value>\n");
    g.setCyclic(true);
    g.setInterp(KvColGradDescription::eCubic);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(xmlOf(g, true).rfind("<value cyclic='true' interp='cubic'>\n"
                                   "  <node value='0 0 0 1 ' position='0' id='0'/>\n",
                                   0),
              0u);

    // What is written reads back as the same gradient.
    KvColGradDescription back;
    // Ids are written as well; without them the reader would hand out new ids to interior nodes.
    std::string text = xmlOf(g, true);
    read(back, text);
    EXPECT_EQ(xmlOf(back, true), text);
}

TEST(GradParam, WritesItsValueAndInTheFullFormItsDefault) {
    Grad p("g");
    std::ostringstream shortForm, fullForm;
    // The short form leaves out the default and the node ids.
    p.writeXML(shortForm, false);
    EXPECT_EQ(shortForm.str(),
              "  <grad name='g' >\n<value cyclic='false' interp='linear'>\n"
              "  <node value='0 0 0 1 ' position='0'/>\n"
              "  <node value='1 1 1 1 ' position='1'/>\n"
              "</value>\n  </grad>\n");
    // The default follows the value as an element of its own inside the same grad element.
    p.writeXML(fullForm, true);
    EXPECT_NE(fullForm.str().find("</value>\n<default cyclic='false' interp='linear'>\n"),
              std::string::npos);
    EXPECT_NE(fullForm.str().find("</default>\n  </grad>\n"), std::string::npos);
}

TEST(GradParam, ValuesGoToTheHostFirstAndReadOnlyDoesNotStopThem) {
    // Declared before the set, so the host is destroyed after the set that points to it.
    FakeParamHost host;
    ParamSet set;
    set.setHost(&host);
    auto_ref<Grad> p(new Grad("g"));
    set.addParam(auto_ref<Param>(p));
    p->readonly = true;

    KvColGradDescription cubic;
    cubic.setInterp(KvColGradDescription::eCubic);
    // Drops whatever attaching and adding may have logged, so the next check sees the calls of
    // setValue alone.
    host.clearLog();
    p->setValue(cubic);
    // Exactly one host call, made although readonly is set; the local copy is updated too, as the
    // next check shows.
    EXPECT_EQ(host.log, std::vector<std::string>{"setGradParam g"});
    EXPECT_EQ(p->value.getInterp(), KvColGradDescription::eCubic);
    EXPECT_EQ(host.grads["g"].getInterp(), KvColGradDescription::eCubic);

    // Reads come from the host and are not stored.
    KvColGradDescription cyclic;
    cyclic.setCyclic(true);
    // Changed behind the parameter's back, so that host value and local value differ and the
    // source of a read can be told.
    host.grads["g"] = cyclic;
    EXPECT_TRUE(p->getValue(3.0).isCyclic());
    EXPECT_EQ(host.last(), "getGradParam g 3");
    EXPECT_FALSE(p->value.isCyclic());

    p->setDefault(cyclic);  // local only
    // The last entry is still the earlier read, so setDefault made no host call.
    EXPECT_EQ(host.last(), "getGradParam g 3");
    // Takes the same route as setValue: the host is told and the local value follows.
    p->setToDefault();
    EXPECT_EQ(host.last(), "setGradParam g");
    EXPECT_TRUE(host.grads["g"].isCyclic());
    EXPECT_TRUE(p->value.isCyclic());

    // Without a host, setting and reading work on the local value, which was cyclic and linear
    // until this call.
    set.setHost(nullptr);
    p->setValue(cubic);
    EXPECT_EQ(p->getValue(0.0).getInterp(), KvColGradDescription::eCubic);
}
