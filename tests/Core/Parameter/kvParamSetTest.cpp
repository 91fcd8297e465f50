#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kvFakeParamHost.h"
#include "kvParam.h"
#include "kvParamSet.h"
#include "kvParamTestSupport.h"

using Halden::auto_ref;
using Halden::Param::Param;
using Halden::Param::ParamSet;
using Halden::Test::FakeParamHost;
using ParamTest::attributes;

namespace {

// The parameter base alone.
class PlainParam : public Param {
public:
    explicit PlainParam(const std::string& name) : Param(name) {}
    void setValueFromString(const std::string&) override {}
    void writeXML(std::ostream& os, bool full) const override {
        writeXMLHead(os, full);
        os << "/>\n";
    }
    const std::string& typeName() const override {
        static const std::string n("plain");
        return n;
    }
    void reset() override {}
};

auto_ref<Param> plain(const std::string& name) {
    return auto_ref<Param>(new PlainParam(name));
}

std::string attributesOf(const Param& p, bool full) {
    std::ostringstream os;
    p.writeXMLAttributes(os, full);
    return os.str();
}

const char* const kFreshFull =
    " name='p' valid='true' enabled='true' significant='true' animatable='true' "
    "persistant='true' undoable='true' pluginKeyFrameable='false' ";

}  // namespace

// ---- Parameter base ----------------------------------------------------------

TEST(ParamXML, FreshParameterWritesExactlyTheFlagList) {
    PlainParam p("p");
    EXPECT_EQ(attributesOf(p, true), kFreshFull);
    EXPECT_EQ(attributesOf(p, false), " name='p' ");
    std::ostringstream os;
    p.writeXML(os, false);
    EXPECT_EQ(os.str(), "  <plain name='p' />\n");
}

TEST(ParamXML, FlagsAndScriptDefaultInTheirPlaces) {
    PlainParam p("p");
    p.secret = true;
    p.setEnabled(false);
    p.readonly = true;  // never written
    p.layoutHint = "nonl";
    p.scriptdefault.set("a,b");
    EXPECT_EQ(attributesOf(p, true),
              " name='p' valid='true' secret='true' enabled='false' significant='true' "
              "animatable='true' persistant='true' undoable='true' pluginKeyFrameable='false' "
              "scriptdefault='a,b' ");

    PlainParam q("p");
    q.significant = false;
    EXPECT_NE(attributesOf(q, true).find("enabled='true' significant='false' "), std::string::npos);
}

TEST(ParamXML, ReadsFlagsOutsideAFixedSet) {
    PlainParam p("p");  // no owning set: every attribute is read
    AttributeSet a = attributes({{"secret", "yes"},
                                 {"significant", "0"},
                                 {"animatable", "false"},
                                 {"enabled", "no"},
                                 {"persistant", "false"},
                                 {"undoable", "false"},
                                 {"pluginKeyFrameable", "true"},
                                 {"scriptdefault", "x,,y,"},
                                 {"readonly", "true"},
                                 {"label", "L"}});
    p.readXMLAttributes(a);
    EXPECT_TRUE(p.secret);
    EXPECT_FALSE(p.significant);
    EXPECT_FALSE(p.animatable);
    EXPECT_FALSE(p.enabled);
    EXPECT_FALSE(p.persistant);
    EXPECT_FALSE(p.undoable);
    EXPECT_TRUE(p.pluginKeyFrameable);
    EXPECT_TRUE(p.readonly);
    EXPECT_EQ(p.label, "L");
    EXPECT_EQ(p.scriptdefault.getItems(), (std::vector<std::string>{"x", "", "y"}));
    EXPECT_EQ(a.size(), 0u);

    // An empty script default keeps the one there is.
    AttributeSet empty = attributes({{"scriptdefault", ""}});
    p.readXMLAttributes(empty);
    EXPECT_EQ(p.scriptdefault.getText(), "x,,y,");
    EXPECT_EQ(p.scriptdefault.size(), 3);

    // readonly is read but never written, so a round trip drops it.
    std::ostringstream os;
    p.writeXMLAttributes(os, true);
    EXPECT_EQ(os.str().find("readonly"), std::string::npos);
}

TEST(ParamXML, FixedSetKeepsFlagsButTakesTexts) {
    ParamSet set;
    auto_ref<Param> p = plain("p");
    set.addParam(p);
    set.setFixed(true);
    AttributeSet a = attributes({{"secret", "true"},
                                 {"enabled", "false"},
                                 {"readonly", "true"},
                                 {"scriptdefault", "q"},
                                 {"label", "L"},
                                 {"description", "D"}});
    p->readXMLAttributes(a);
    EXPECT_FALSE(p->secret);
    EXPECT_TRUE(p->enabled);
    EXPECT_FALSE(p->readonly);
    EXPECT_EQ(p->scriptdefault.getText(), "");
    EXPECT_EQ(p->label, "L");
    EXPECT_EQ(p->description, "D");
    // The flags stay untaken, for the reader to report.
    EXPECT_EQ(a.size(), 4u);
}

TEST(StringList, CommaSeparatedItems) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
    } cases[] = {
        {"a,,b,", {"a", "", "b"}}, {",a", {"", "a"}}, {"", {}},
        {"abc", {"abc"}},          {",", {""}},       {"a,b", {"a", "b"}},
    };
    for (const Case& c : cases) {
        Halden::StringList list(c.text);
        EXPECT_EQ(list.getItems(), c.items) << c.text;
        EXPECT_EQ(list.getText(), c.text);
    }
    Halden::StringList list("a,,b,");
    EXPECT_EQ(list.item(0), "a");
    EXPECT_EQ(list.item(1), "");
    EXPECT_EQ(list.item(2), "b");
    EXPECT_EQ(list.item(3), "");
    EXPECT_EQ(list.item(-1), "");
    list.set("");
    EXPECT_EQ(list.size(), 0);
}

TEST(ParamForwarding, UnhostedParametersAnswerNeutrallyAndCallNoHost) {
    FakeParamHost host;
    host.keys["p"] = {10.0, 20.0};

    PlainParam loose("p");  // no set
    ParamSet unhostedSet;   // a set without a host
    auto_ref<Param> inSet = plain("p");
    unhostedSet.addParam(inSet);
    ParamSet hostedSet;  // a host, but the parameter is not valid
    hostedSet.setHost(&host);
    auto_ref<Param> invalid = plain("p");
    invalid->valid = false;
    hostedSet.addParam(invalid);

    for (Param* p : {static_cast<Param*>(&loose), inSet.get(), invalid.get()}) {
        EXPECT_FALSE(p->isHosted());
        EXPECT_FALSE(p->isAnimated());
        EXPECT_EQ(p->getNumKeys(), 0);
        EXPECT_FALSE(p->hasKeyAt(10.0));
        EXPECT_EQ(p->getKeyTime(0), 0.0);
        double keyFrame = -7.0;
        EXPECT_FALSE(p->findKeyTime(15.0, 1, keyFrame));
        EXPECT_EQ(keyFrame, -7.0);
        p->deleteKey(0);
        p->deleteKeyAtTime(10.0);
        p->deleteAllKeys();
        p->setNextKeyTime(5.0);
        p->setEnabled(false);
        EXPECT_FALSE(p->enabled);
        EXPECT_EQ(p->getCurrentTime(), 0.0);
    }
    EXPECT_TRUE(host.log.empty());
    EXPECT_EQ(host.keys["p"].size(), 2u);
}

TEST(ParamForwarding, HostedParameterForwardsUnderItsName) {
    FakeParamHost host;
    host.keys["p"] = {10.0, 20.0};
    ParamSet set;
    auto_ref<Param> p = plain("p");
    set.addParam(p);
    set.setHost(&host);
    ASSERT_TRUE(p->isHosted());

    EXPECT_TRUE(p->isAnimated());
    EXPECT_EQ(p->getNumKeys(), 2);
    EXPECT_TRUE(p->hasKeyAt(20.0));
    EXPECT_EQ(p->getKeyTime(1), 20.0);
    p->setEnabled(false);
    EXPECT_FALSE(p->enabled);
    EXPECT_EQ(host.enabled["p"], false);
    p->setEnabledFlag(true);  // from the host's side: not sent back
    EXPECT_TRUE(p->enabled);
    EXPECT_EQ(host.count("setEnabled"), 1);
    p->deleteKeyAtTime(10.0);
    EXPECT_EQ(host.keys["p"], (std::vector<double>{20.0}));

    set.setHost(nullptr);
    EXPECT_FALSE(p->isHosted());
}

// ---- Parameter set structure ---------------------------------------------------

TEST(ParamSetStructure, AddFindAndOwner) {
    ParamSet set;
    EXPECT_EQ(set.getNumParams(), 0);
    auto_ref<Param> a = plain("a");
    auto_ref<Param> b = plain("b");
    set.addParam(a);
    set.addParam(b);
    EXPECT_EQ(set.getNumParams(), 2);
    EXPECT_EQ(set.getParam("b", true), b);
    EXPECT_EQ(set.getParam(1, true), b);
    EXPECT_EQ(b->getParamSet(), &set);
    EXPECT_FALSE(set.getParam("B", false));  // names match with case
    EXPECT_TRUE(set.hasParam("a"));
    EXPECT_FALSE(set.hasParam("A"));

    try {
        set.addParam(plain("a"));
        FAIL();
    } catch (Halden::Exceptions::DuplicateObject& e) {
        EXPECT_EQ(ParamTest::valueText(e, 0), "a");
    }
    EXPECT_EQ(set.getNumParams(), 2);
    EXPECT_EQ(set.getParam("a", true), a);

    for (int index : {-1, 2}) {
        EXPECT_FALSE(set.getParam(index, false));
        try {
            set.getParam(index, true);
            FAIL();
        } catch (Halden::Exceptions::ObjectUndefined& e) {
            EXPECT_EQ(e.record().values.at(0).intValue(), index);
        }
    }
    EXPECT_THROW(set.getParam("zz", true), Halden::Exceptions::ObjectUndefined);
}

TEST(ParamSetStructure, FixedSetIsLockedBeforeAnyNameTest) {
    ParamSet set;
    auto_ref<Param> a = plain("a");
    set.addParam(a);
    set.setFixed(true);
    EXPECT_TRUE(set.isFixed());
    EXPECT_TRUE(a->isSetFixed());
    for (const char* name : {"new", "a"}) {
        try {
            set.addParam(plain(name));
            FAIL() << name;
        } catch (Halden::Exceptions::Locked& e) {
            EXPECT_EQ(e.errorCode(), 21);
            EXPECT_TRUE(e.record().values.empty());
        }
    }
    EXPECT_THROW(set.removeParam("a"), Halden::Exceptions::Locked);
    set.addAlias("alpha", "a");  // aliases are still allowed
    EXPECT_EQ(set.getParam("alpha", true), a);
    EXPECT_EQ(set.getNumParams(), 1);

    set.setFixed(false);
    set.addParam(plain("new"));
    EXPECT_EQ(set.getNumParams(), 2);
}

TEST(ParamSetStructure, Aliases) {
    ParamSet set;
    auto_ref<Param> t = plain("t");
    auto_ref<Param> u = plain("u");
    set.addParam(t);
    set.addParam(u);
    set.addAlias("a", "t");
    EXPECT_EQ(set.getParam("a", true), t);
    EXPECT_EQ(set.getNumParams(), 2);
    EXPECT_TRUE(set.hasParam("a"));
    set.addAlias("b", "a");
    EXPECT_EQ(set.getParam("b", true), t);
    set.addAlias("a", "u");  // silently replaced
    EXPECT_EQ(set.getParam("a", true), u);

    try {
        set.addAlias("u", "t");
        FAIL();
    } catch (Halden::Exceptions::DuplicateObject& e) {
        EXPECT_EQ(ParamTest::valueText(e, 0), "t");
    }
    EXPECT_THROW(set.addAlias("c", "zz"), Halden::Exceptions::ObjectUndefined);

    // A parameter named like an alias takes the name over.
    auto_ref<Param> named = plain("a");
    set.addParam(named);
    EXPECT_EQ(set.getParam("a", true), named);
    EXPECT_EQ(set.getNumParams(), 3);
}

TEST(ParamSetStructure, Remove) {
    ParamSet set;
    auto_ref<Param> a = plain("a");
    auto_ref<Param> b = plain("b");
    auto_ref<Param> c = plain("c");
    set.addParam(a);
    set.addParam(b);
    set.addParam(c);
    set.addAlias("beta", "b");

    set.removeParam("zz");
    set.removeParam("beta");  // only an alias: nothing happens
    EXPECT_EQ(set.getNumParams(), 3);
    EXPECT_EQ(b->getParamSet(), &set);

    set.removeParam("b");
    EXPECT_EQ(set.getNumParams(), 2);
    EXPECT_EQ(set.getParam(1, true), c);
    EXPECT_EQ(b->getParamSet(), nullptr);
    EXPECT_FALSE(set.hasParam("b"));
    EXPECT_EQ(set.getParam("beta", true), b);
}

TEST(ParamSetStructure, BaseSetHasNoFormatRangeAndTimeZero) {
    ParamSet set;
    EXPECT_EQ(set.currentTime(), 0.0);
    try {
        set.getFormatRange();
        FAIL();
    } catch (Halden::Exceptions::AssertionFailed& e) {
        EXPECT_EQ(ParamTest::valueText(e, 0), "false");
    }
}

TEST(ParamSetStructure, ParameterOutlivingItsSetLosesTheLink) {
    FakeParamHost host;
    auto_ref<Param> kept = plain("kept");
    auto_ref<Param> removedButAliased = plain("r");
    {
        ParamSet set;
        set.setHost(&host);
        set.addParam(kept);
        set.addParam(removedButAliased);
        set.addAlias("alias", "r");
        set.removeParam("r");
        ASSERT_TRUE(kept->isHosted());
    }
    EXPECT_EQ(kept->getParamSet(), nullptr);
    EXPECT_FALSE(kept->isHosted());
    EXPECT_FALSE(kept->isSetFixed());
    EXPECT_EQ(kept->getCurrentTime(), 0.0);
    EXPECT_EQ(removedButAliased->getParamSet(), nullptr);
}

TEST(ParamSetStructure, RemovedParameterAddedElsewhereKeepsItsNewSet) {
    ParamSet second;
    auto_ref<Param> p = plain("p");
    {
        ParamSet first;
        first.addParam(p);
        first.addAlias("alias", "p");
        first.removeParam("p");
        second.addParam(p);
    }
    EXPECT_EQ(p->getParamSet(), &second);
}

TEST(ParamSetStructure, NotifyParamByNameOrAlias) {
    struct Counter : Halden::ValueChangedCBI {
        explicit Counter(int& n) : n(n) {}
        void valueChanged(std::int32_t) override { ++n; }
        int& n;
    };
    int calls = 0;
    ParamSet set;
    auto_ref<Param> p = plain("p");
    p->addCallback(auto_ref<Halden::ValueChangedCBI>(new Counter(calls)));
    set.addParam(p);
    set.addAlias("q", "p");
    set.notifyParam("p", 0);
    set.notifyParam("q", 0);
    EXPECT_EQ(calls, 2);
    EXPECT_THROW(set.notifyParam("x", 0), Halden::Exceptions::ObjectUndefined);
}

TEST(ParamSetStructure, AddParamCallbackAppendsInOrderAndTakesOverTheReference) {
    struct Recorder : Halden::ValueChangedCBI {
        Recorder(std::vector<int>& calls, int tag) : calls(calls), tag(tag) {}
        void valueChanged(std::int32_t) override { calls.push_back(tag); }
        std::vector<int>& calls;
        int tag;
    };
    std::vector<int> calls;
    ParamSet set;
    set.addParam(plain("p"));
    set.addAlias("q", "p");
    Recorder* first = new Recorder(calls, 1);
    {
        auto_ref<Halden::ValueChangedCBI> handle(first);
        ParamSet::addParamCallback(set, "p", handle);
        EXPECT_EQ(first->refCount(), 2u);
    }
    // The parameter holds the only reference once the caller's handle goes.
    EXPECT_EQ(first->refCount(), 1u);
    ParamSet::addParamCallback(set, "q", auto_ref<Halden::ValueChangedCBI>(new Recorder(calls, 2)));
    set.notifyParam("p", 0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    auto_ref<Halden::ValueChangedCBI> spare(new Recorder(calls, 3));
    EXPECT_THROW(ParamSet::addParamCallback(set, "missing", spare),
                 Halden::Exceptions::ObjectUndefined);
    EXPECT_EQ(set.getParam("p", true)->getNumCallbacks(), 2u);
}

TEST(ParamSetStructure, TypedLookupTranslatesFailures) {
    ParamSet set;
    set.addParam(auto_ref<Param>(new Halden::Param::Scale("s")));
    set.addParam(auto_ref<Param>(new Halden::Param::Double("d")));

    Halden::Param::Double* d = nullptr;
    EXPECT_TRUE(set.getTypedParam("s", d, true));  // a Scale is a Double
    EXPECT_EQ(d->name, "s");
    Halden::Param::Scale* s = nullptr;
    EXPECT_FALSE(set.getTypedParam("d", s, false));
    EXPECT_EQ(s, nullptr);
    try {
        set.getTypedParam("d", s, true);
        FAIL();
    } catch (Halden::Exceptions::Param::ParamWrongType& e) {
        EXPECT_EQ(ParamTest::valueText(e, 0), "d");
        EXPECT_EQ(std::string(e.record().file), "Core/Parameter/include/kvParamSet");
        EXPECT_EQ(ParamTest::message(e), "'d' required");
    }
    try {
        set.getTypedParam("x", s, false);
        FAIL();
    } catch (Halden::Exceptions::Param::ParamUndefined& e) {
        EXPECT_EQ(ParamTest::message(e), "'x' is undefined");
    }
}

TEST(ParamSetStructure, TypedLookupOutOnEachFailure) {
    ParamSet set;
    set.addParam(auto_ref<Param>(new Halden::Param::Double("d")));
    Halden::Param::Scale other("other");
    // A wrong class clears out before it throws; a missing name leaves it.
    Halden::Param::Scale* s = &other;
    EXPECT_THROW(set.getTypedParam("d", s, true), Halden::Exceptions::Param::ParamWrongType);
    EXPECT_EQ(s, nullptr);
    s = &other;
    EXPECT_THROW(set.getTypedParam("x", s, true), Halden::Exceptions::Param::ParamUndefined);
    EXPECT_EQ(s, &other);
}

// ---- By-name state, keyframes, undo and labels ------------------------------------

namespace {

class HostedParamSet : public ::testing::Test {
protected:
    void SetUp() override {
        host.keys["p"] = {10.0, 20.0};
        p = plain("p");
        set.addParam(p);
        set.addAlias("alias", "p");
        set.setHost(&host);
    }
    FakeParamHost host;
    ParamSet set;
    auto_ref<Param> p;
};

}  // namespace

TEST_F(HostedParamSet, KeyframeOperationsThroughAliasUseTheParametersName) {
    EXPECT_TRUE(set.isAnimated("alias"));
    EXPECT_EQ(set.getNumKeys("alias"), 2);
    EXPECT_TRUE(set.hasKeyAt("alias", 10.0));
    EXPECT_EQ(set.getKeyTime("alias", 0), 10.0);
    set.setNextKeyTime("alias", 30.0);
    set.deleteKey("alias", 0);
    set.deleteAllKeys("alias");
    set.deleteKeyAtTime("alias", 20.0);
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"isAnimated p", "getNumKeys p", "hasKeyAt p 10",
                                        "getKeyTime p 0", "setNextKeyTime p 30", "deleteKey p 0",
                                        "deleteAllKeys p", "deleteKeyAtTime p 20"}));
}

TEST_F(HostedParamSet, FindKeyTimeDirections) {
    struct Case {
        double frame;
        int direction;
        bool found;
        double key;
    } cases[] = {
        {15.0, 0, true, 10.0}, {15.0, 2, true, 20.0}, {15.0, 1, true, 10.0}, {15.0, 7, true, 10.0},
        {10.0, 0, false, 0.0}, {10.0, 2, true, 20.0}, {10.0, 1, true, 10.0}, {16.0, 1, true, 20.0},
        {25.0, 2, false, 0.0}, {25.0, 1, true, 20.0}, {5.0, 1, true, 10.0},
    };
    for (const Case& c : cases) {
        double key = -1.0;
        bool found = set.findKeyTime("alias", c.frame, c.direction, key);
        EXPECT_EQ(found, c.found) << c.frame << " " << c.direction;
        EXPECT_EQ(key, c.found ? c.key : -1.0) << c.frame << " " << c.direction;
    }
    EXPECT_EQ(host.count("findKeyTime"), 11);
    EXPECT_EQ(host.log.front(), "findKeyTime p 15 0");
}

TEST_F(HostedParamSet, AbsentNames) {
    set.setEnabled("x", false);  // quiet
    EXPECT_FALSE(set.hasParam("x"));
    EXPECT_FALSE(set.hasParam("P"));
    try {
        set.isAnimated("x");
        FAIL();
    } catch (Halden::Exceptions::ObjectUndefined& e) {
        EXPECT_EQ(ParamTest::message(e), "'x' is undefined");
        EXPECT_EQ(std::string(e.record().file), "Core/Parameter/include/kvHostedObject");
    }
    double key = 0.0;
    EXPECT_THROW(set.getNumKeys("x"), Halden::Exceptions::ObjectUndefined);
    EXPECT_THROW(set.findKeyTime("x", 1.0, 1, key), Halden::Exceptions::ObjectUndefined);
    EXPECT_THROW(set.setNextKeyTime("x", 1.0), Halden::Exceptions::ObjectUndefined);
    EXPECT_TRUE(host.log.empty());
}

TEST_F(HostedParamSet, SetEnabledStoresAndForwardsUnderOwnName) {
    set.setEnabled("alias", false);
    EXPECT_FALSE(p->enabled);
    EXPECT_EQ(host.log, (std::vector<std::string>{"setEnabled p false"}));
}

TEST_F(HostedParamSet, InvalidParameterNeverReachesTheHost) {
    p->valid = false;
    double key = -1.0;
    EXPECT_FALSE(set.isAnimated("p"));
    EXPECT_EQ(set.getNumKeys("p"), 0);
    EXPECT_FALSE(set.hasKeyAt("p", 10.0));
    EXPECT_EQ(set.getKeyTime("p", 0), 0.0);
    EXPECT_FALSE(set.findKeyTime("p", 15.0, 1, key));
    EXPECT_EQ(key, -1.0);
    set.deleteKey("p", 0);
    set.deleteKeyAtTime("p", 10.0);
    set.deleteAllKeys("p");
    set.setNextKeyTime("p", 3.0);
    set.setEnabled("p", false);
    EXPECT_FALSE(p->enabled);
    EXPECT_TRUE(host.log.empty());
    EXPECT_EQ(host.keys["p"].size(), 2u);
}

TEST_F(HostedParamSet, UndoAndLabelsGoToTheHostUnchanged) {
    set.beginUndoGroup("Solve");
    set.endUndoGroup();
    set.setParamLabel("unknown", "U");
    set.setParamLabel("alias", "A");
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"beginUndoGroup Solve", "endUndoGroup",
                                        "setParamLabel unknown U", "setParamLabel alias A"}));
    EXPECT_EQ(host.undoGroups, (std::vector<std::string>{"Solve"}));
    EXPECT_EQ(host.openUndoGroups, 0);
    EXPECT_EQ(p->label, "");
}

TEST(ParamSetByName, WithoutAHostNothingIsForwarded) {
    ParamSet set;
    auto_ref<Param> p = plain("p");
    set.addParam(p);
    double key = 4.0;
    EXPECT_FALSE(set.isAnimated("p"));
    EXPECT_EQ(set.getNumKeys("p"), 0);
    EXPECT_FALSE(set.hasKeyAt("p", 0.0));
    EXPECT_EQ(set.getKeyTime("p", 0), 0.0);
    EXPECT_FALSE(set.findKeyTime("p", 0.0, 1, key));
    EXPECT_EQ(key, 4.0);
    set.deleteKey("p", 0);
    set.deleteKeyAtTime("p", 0.0);
    set.deleteAllKeys("p");
    set.setNextKeyTime("p", 0.0);
    set.beginUndoGroup("u");
    set.endUndoGroup();
    set.setParamLabel("p", "L");
    EXPECT_EQ(p->label, "");
    set.setEnabled("p", false);
    EXPECT_FALSE(p->enabled);
}
