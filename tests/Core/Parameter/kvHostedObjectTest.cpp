/*
 * Checks named objects that carry XML attributes and change callbacks, the ordered set that holds
 * them, and a few small value types and host defaults. Callback tests register Recorders that
 * write to a shared journal, so the order and number of calls can be compared as one list; a
 * counter shows when a Recorder is destroyed. The set tests start from three members and check
 * lookup by name, position, alias and type, along with the error each failure raises. Where a call
 * is refused, the tests also check that the set or callback list is unchanged.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kvFakeParamHost.h"
#include "kvHostedObject.h"
#include "kvParamTestSupport.h"

using Halden::auto_ref;
using Halden::HostedObject;
using Halden::HostedSet;
using Halden::ValueChangedCBI;
using ParamTest::attributes;

namespace {

// The text is only the attribute part of a tag, with a space at both ends, which the expected
// strings include.
std::string attributesOf(const HostedObject& o, bool full) {
    std::ostringstream os;
    o.writeXMLAttributes(os, full);
    return os.str();
}

// Appends its tag to a shared journal, and runs an optional action after.
class Recorder : public ValueChangedCBI {
public:
    // The journal is held by reference and the counter by pointer, so both must outlive the
    // Recorder; the tests therefore declare them before the objects that own callbacks.
    Recorder(std::vector<std::string>& journal, const std::string& tag, int* destroyed = nullptr)
        : journal(journal), tag(tag), destroyed(destroyed) {}
    // Lets a test see when the last reference is dropped; a null counter means nobody is counting.
    ~Recorder() override {
        if (destroyed) ++*destroyed;
    }
    void valueChanged(std::int32_t reason) override {
        // Written before the action runs, so a callback whose action throws still leaves its
        // entry.
        journal.push_back(tag + ":" + std::to_string(reason));
        // An empty std::function would throw when called, hence the test.
        if (action) action();
    }

    std::vector<std::string>& journal;
    std::string tag;
    int* destroyed;
    std::function<void()> action;
};

}  // namespace

TEST(HostedObjectXML, WritesNameThenFullFormFields) {
    HostedObject fresh("p");
    // Empty texts and an unset id are left out, but the full form writes valid even when it is
    // true.
    EXPECT_EQ(attributesOf(fresh, true), " name='p' valid='true' ");
    EXPECT_EQ(attributesOf(fresh, false), " name='p' ");

    HostedObject o("p");
    o.description = "help";
    o.label = "Label";
    o.shortLabel = "L";
    o.scriptName = "never";
    o.icon = "never";
    o.valid = false;
    // A negative number other than the unset state, to show that such an id is written like any
    // other.
    o.id = -5;
    EXPECT_EQ(attributesOf(o, true),
              " name='p' description='help' label='Label' shortLabel='L' valid='false' id='-5' ");
    // The id is written in the short form too; scriptName and icon never.
    EXPECT_EQ(attributesOf(o, false), " name='p' id='-5' ");
}

TEST(HostedObjectXML, ReadsEachPresentAttributeOnceAndNeverTheName) {
    HostedObject o("p");
    // The name is given a different value on purpose: it must neither change the object nor be
    // taken out of the set.
    AttributeSet a = attributes({{"name", "other"},
                                 {"description", "d"},
                                 {"label", "l"},
                                 {"shortLabel", "s"},
                                 {"valid", "false"},
                                 {"scriptName", "sn"},
                                 {"icon", "ic"},
                                 {"id", "42"}});
    // Each attribute that is read is also removed, so whatever remains can be handled by the
    // caller, here the name alone.
    o.readXMLAttributes(a);
    EXPECT_EQ(o.name, "p");
    EXPECT_EQ(o.description, "d");
    EXPECT_EQ(o.label, "l");
    EXPECT_EQ(o.shortLabel, "s");
    EXPECT_FALSE(o.valid);
    EXPECT_EQ(o.scriptName, "sn");
    EXPECT_EQ(o.icon, "ic");
    EXPECT_EQ(o.id, 42);
    // Only the name is left for the caller.
    EXPECT_EQ(a.size(), 1u);
    EXPECT_TRUE(a.has("name"));

    HostedObject only("q");
    only.description = "keep";
    only.id = 7;
    // Attributes that are absent must leave their fields as they were, not reset them.
    AttributeSet labelOnly = attributes({{"label", "new"}});
    only.readXMLAttributes(labelOnly);
    EXPECT_EQ(only.label, "new");
    EXPECT_EQ(only.description, "keep");
    EXPECT_TRUE(only.valid);
    EXPECT_EQ(only.id, 7);
}

TEST(HostedObjectXML, ValidTextsAsParseBoolReadsThem) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {{"yes", true},    {"TRUE", true}, {"True", true}, {"1", true},
                 {"false", false}, {"0", false},   {"no", false}};
    for (const Case& c : cases) {
        HostedObject o("p");
        // Starts from the opposite value, so an attribute that was ignored would fail the check.
        o.valid = !c.expected;
        AttributeSet a = attributes({{"valid", c.text}});
        o.readXMLAttributes(a);
        EXPECT_EQ(o.valid, c.expected) << c.text;
    }
}

TEST(HostedObjectNames, LabelOrNameFallbacks) {
    HostedObject o("name");
    EXPECT_EQ(o.getLabelOrName(), "name");
    EXPECT_EQ(o.getShortLabelOrName(), "name");
    o.label = "Label";
    EXPECT_EQ(o.getLabelOrName(), "Label");
    // The short form falls back in two steps, first to the label and then to the name. The reverse
    // does not hold: a short label does not affect getLabelOrName.
    EXPECT_EQ(o.getShortLabelOrName(), "Label");
    o.shortLabel = "L";
    EXPECT_EQ(o.getLabelOrName(), "Label");
    EXPECT_EQ(o.getShortLabelOrName(), "L");
}

TEST(HostedObjectCallbacks, RunInRegistrationOrderTwiceWhenRegisteredTwice) {
    std::vector<std::string> journal;
    HostedObject o("p");
    o.notifyCallbacks(0);  // nothing registered: nothing happens
    auto_ref<ValueChangedCBI> a(new Recorder(journal, "a"));
    auto_ref<ValueChangedCBI> b(new Recorder(journal, "b"));
    o.addCallback(a);
    o.addCallback(b);
    o.addCallback(a);
    o.notifyCallbacks(0);
    // Registering the same callback again adds a second entry at the end instead of moving or
    // merging the first.
    EXPECT_EQ(journal, (std::vector<std::string>{"a:0", "b:0", "a:0"}));
}

TEST(HostedObjectCallbacks, ListReferenceKeepsCallbackAliveAcrossItsOwnCall) {
    std::vector<std::string> journal;
    int destroyed = 0;
    auto* object = new HostedObject("p");
    {
        // The local reference ends with this block, leaving the one in the object's list.
        auto_ref<ValueChangedCBI> cb(new Recorder(journal, "a", &destroyed));
        object->addCallback(cb);
    }
    // Only the list holds it now; it survives its call and later ones.
    object->notifyCallbacks(0);
    object->notifyCallbacks(0);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(journal.size(), 2u);
    // Drops the object's last reference, which destroys it and with it the list holding the
    // callback.
    object->release();
    EXPECT_EQ(destroyed, 1);
}

TEST(HostedObjectCallbacks, CallbackAddedDuringWalkRunsInSameWalk) {
    std::vector<std::string> journal;
    HostedObject o("p");
    auto* first = new Recorder(journal, "first");
    auto_ref<ValueChangedCBI> firstRef(first);
    auto_ref<ValueChangedCBI> late(new Recorder(journal, "late"));
    bool added = false;
    // The action captures locals by reference, so it may run only while this test is active; the
    // flag limits it to a single addition.
    first->action = [&] {
        if (!added) {
            added = true;
            o.addCallback(late);
        }
    };
    o.addCallback(firstRef);
    o.notifyCallbacks(0);
    // The walk must notice entries appended while it runs; one that fixed its end beforehand would
    // give only "first:0".
    EXPECT_EQ(journal, (std::vector<std::string>{"first:0", "late:0"}));
}

TEST(HostedObjectCallbacks, ThrowingCallbackStopsTheWalk) {
    std::vector<std::string> journal;
    HostedObject o("p");
    auto* thrower = new Recorder(journal, "thrower");
    thrower->action = [] {
        throw Halden::Exceptions::BadValue("unknown()", "tests", __LINE__, "boom");
    };
    o.addCallback(auto_ref<ValueChangedCBI>(new Recorder(journal, "a")));
    o.addCallback(auto_ref<ValueChangedCBI>(thrower));
    o.addCallback(auto_ref<ValueChangedCBI>(new Recorder(journal, "c")));
    // The exception reaches the caller of notifyCallbacks, and the callbacks after the throwing
    // one are not run.
    EXPECT_THROW(o.notifyCallbacks(0), Halden::Exceptions::BadValue);
    EXPECT_EQ(journal, (std::vector<std::string>{"a:0", "thrower:0"}));
    // The failed walk removes nothing from the list, neither the thrower nor the callback that was
    // skipped.
    EXPECT_EQ(o.getNumCallbacks(), 3u);
}

TEST(HostedObjectCallbacks, NullCallbackIsRefused) {
    HostedObject o("p");
    // Refused when it is added, so the walk does not have to meet a null entry.
    EXPECT_THROW(o.addCallback(auto_ref<ValueChangedCBI>()), Halden::Exceptions::NullPointer);
    EXPECT_EQ(o.getNumCallbacks(), 0u);
    o.notifyCallbacks(0);
}

TEST(HostedObjectCallbacks, DestructorReleasesEachEntry) {
    std::vector<std::string> journal;
    int destroyed = 0;
    auto* object = new HostedObject("p");
    auto* cb = new Recorder(journal, "a", &destroyed);
    // The temporary reference is gone after this statement, so the list alone keeps the callback
    // alive; the raw pointer adds nothing to the count.
    object->addCallback(auto_ref<ValueChangedCBI>(cb));  // adopts: count 1 + list
    object->addCallback(auto_ref<ValueChangedCBI>(new Recorder(journal, "b", &destroyed)));
    object->release();
    EXPECT_EQ(destroyed, 2);
}

// ---- HostedSet -------------------------------------------------------------

namespace {

class Item : public HostedObject {
public:
    explicit Item(const std::string& name) : HostedObject(name) {}
};
class SpecialItem : public Item {
public:
    explicit SpecialItem(const std::string& name) : Item(name) {}
};

// Walks the list directly, so it shows members in their order and would expose an alias that had
// been listed.
std::vector<std::string> namesOf(const HostedSet<Item>& set) {
    std::vector<std::string> names;
    for (const auto& item : set.list()) names.push_back(item->name);
    return names;
}

class HostedSetTest : public ::testing::Test {
protected:
    // Runs before each test on a new fixture. A reference to "a" is kept so that tests can check
    // for the same object and not just the same name, and "b" is of the derived class for the
    // typed lookups.
    void SetUp() override {
        a = auto_ref<Item>(new Item("a"));
        set.add(a);
        set.add(auto_ref<Item>(new SpecialItem("b")));
        set.add(auto_ref<Item>(new Item("c")));
    }
    HostedSet<Item> set;
    auto_ref<Item> a;
};

}  // namespace

TEST_F(HostedSetTest, KeepsInsertionOrderAndFindsByName) {
    EXPECT_EQ(namesOf(set), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(set.size(), 3);
    EXPECT_EQ(set.at(1, true)->name, "b");
    // Compares references, so a copy with the same name would not pass.
    EXPECT_EQ(set.find("a", true), a);
    EXPECT_TRUE(set.contains("c"));
    EXPECT_FALSE(set.contains("A"));  // case matters
}

TEST_F(HostedSetTest, AbsentNamesAndPositions) {
    EXPECT_FALSE(set.contains("x"));
    // With false, a missing name gives an empty reference instead of an exception.
    EXPECT_FALSE(set.find("x", false));
    try {
        set.find("x", true);
        FAIL();
    } catch (Halden::Exceptions::ObjectUndefined& e) {
        EXPECT_EQ(ParamTest::valueText(e, 0), "x");
        EXPECT_EQ(std::string(e.record().file), "Core/Parameter/include/kvHostedObject");
    }
    // The nearest invalid positions on either side of the valid range 0 to 2.
    for (int index : {-1, 3}) {
        EXPECT_FALSE(set.at(index, false)) << index;
        try {
            set.at(index, true);
            FAIL() << index;
        } catch (Halden::Exceptions::ObjectUndefined& e) {
            // The index is reported as an integer value, unlike the name in the lookup above,
            // which is reported as text.
            EXPECT_EQ(e.record().values.at(0).type(), Halden::Type::eInteger);
            EXPECT_EQ(e.record().values.at(0).intValue(), index);
        }
    }
    // notify has no flag for a quiet failure: an unknown name throws.
    EXPECT_THROW(set.notify("x", 0), Halden::Exceptions::ObjectUndefined);
}

TEST_F(HostedSetTest, DuplicatesAreRefusedAndChangeNothing) {
    // A different object with a name already in use; the member added first must stay in place.
    auto_ref<Item> second(new Item("a"));
    try {
        set.add(second);
        FAIL();
    } catch (Halden::Exceptions::DuplicateObject& e) {
        EXPECT_EQ(ParamTest::valueText(e, 0), "a");
    }
    EXPECT_EQ(set.size(), 3);
    EXPECT_EQ(set.find("a", true), a);
    EXPECT_THROW(set.add(auto_ref<Item>()), Halden::Exceptions::NullPointer);
    EXPECT_EQ(set.size(), 3);
}

TEST_F(HostedSetTest, AliasesResolveAndAreNeitherListedNorCounted) {
    set.addAlias("alpha", "a");
    // The target may itself be an alias, and both then lead to the same member.
    set.addAlias("beta", "alpha");  // an alias of an alias
    EXPECT_TRUE(set.contains("alpha"));
    EXPECT_EQ(set.find("alpha", true), a);
    EXPECT_EQ(set.find("beta", true), a);
    EXPECT_EQ(set.size(), 3);
    EXPECT_EQ(namesOf(set), (std::vector<std::string>{"a", "b", "c"}));

    try {
        // An alias may not take the name of an existing member. The error names the target "a",
        // although "b" is what clashes.
        set.addAlias("b", "a");
        FAIL();
    } catch (Halden::Exceptions::DuplicateObject& e) {
        EXPECT_EQ(ParamTest::valueText(e, 0), "a");  // the target, not the alias
    }
    try {
        set.addAlias("gamma", "zz");
        FAIL();
    } catch (Halden::Exceptions::ObjectUndefined& e) {
        EXPECT_EQ(ParamTest::valueText(e, 0), "zz");
    }
    // The failed call left no alias behind.
    EXPECT_FALSE(set.contains("gamma"));

    // A member named like an alias takes the name over.
    auto_ref<Item> alpha(new Item("alpha"));
    set.add(alpha);
    // Members are preferred to aliases, so "alpha" now gives the new object and no longer "a".
    EXPECT_EQ(set.find("alpha", true), alpha);
    EXPECT_EQ(set.size(), 4);
}

TEST_F(HostedSetTest, RemoveKeepsOrderAndAliases) {
    set.addAlias("alpha", "a");
    // Removing an unknown name is not an error.
    set.remove("zz");
    set.remove("alpha");  // only an alias: nothing happens
    EXPECT_EQ(set.size(), 3);
    EXPECT_EQ(set.find("a", true), a);
    set.remove("a");
    EXPECT_EQ(namesOf(set), (std::vector<std::string>{"b", "c"}));
    EXPECT_FALSE(set.contains("a"));
    // An alias leads to the object itself, not to its name: "a" can no longer be found, yet
    // "alpha" still returns it.
    EXPECT_EQ(set.find("alpha", true), a);
}

TEST_F(HostedSetTest, TypedLookups) {
    EXPECT_EQ(set.findAs<SpecialItem>("b", true)->name, "b");
    EXPECT_THROW(set.findAs<SpecialItem>("a", true), Halden::Exceptions::WrongType);
    // The flag covers only the lookup by name. With false, a missing member passes that step as an
    // empty reference and then fails the type check, so the error differs from the next line.
    EXPECT_THROW(set.findAs<SpecialItem>("x", false), Halden::Exceptions::WrongType);
    EXPECT_THROW(set.findAs<SpecialItem>("x", true), Halden::Exceptions::ObjectUndefined);

    SpecialItem* special = nullptr;
    EXPECT_TRUE(set.getTyped("b", special, false));
    EXPECT_EQ(special->name, "b");
    Item* item = nullptr;
    EXPECT_TRUE(set.getTyped("b", item, true));  // a derived class is accepted
    // The pointer still holds "b" from the call above, so the null check that follows proves that
    // a failed call clears it.
    EXPECT_FALSE(set.getTyped("a", special, false));
    EXPECT_EQ(special, nullptr);
    EXPECT_THROW(set.getTyped("a", special, true), Halden::Exceptions::WrongType);
    // Here the flag covers only a wrong type; an absent name throws even with false.
    EXPECT_THROW(set.getTyped("x", special, false), Halden::Exceptions::ObjectUndefined);
}

namespace {
// Hides the (empty) hook with one that records, as the clip set's clips may.
class HookedItem : public HostedObject {
public:
    HookedItem(const std::string& name, std::vector<std::string>& journal)
        : HostedObject(name), journal(journal) {}
    // Hiding works only for calls made through HookedItem, which is why the test uses a set of
    // exactly that type.
    void setHostAttached(bool attached) { journal.push_back(name + (attached ? ":on" : ":off")); }
    std::vector<std::string>& journal;
};
}  // namespace

TEST(HostedSetWalks, HostHookRunsOncePerMemberInListOrder) {
    std::vector<std::string> journal;
    HostedSet<HookedItem> empty;
    // With no members the walk must simply do nothing.
    empty.setHostAttached(true);
    EXPECT_TRUE(journal.empty());

    HostedSet<HookedItem> set;
    set.add(auto_ref<HookedItem>(new HookedItem("b", journal)));
    set.add(auto_ref<HookedItem>(new HookedItem("a", journal)));
    // An alias must not cause a second call for its member.
    set.addAlias("alias", "a");
    set.setHostAttached(true);
    set.setHostAttached(false);
    // Detaching walks in the same order as attaching, not in reverse, and neither walk sorts by
    // name.
    EXPECT_EQ(journal, (std::vector<std::string>{"b:on", "a:on", "b:off", "a:off"}));
}

TEST(HostedSetWalks, NotifyThroughAliasReachesMemberOnce) {
    std::vector<std::string> journal;
    HostedSet<Item> set;
    auto_ref<Item> a(new Item("a"));
    set.add(a);
    set.addAlias("alpha", "a");
    a->addCallback(auto_ref<ValueChangedCBI>(new Recorder(journal, "cb")));
    // The alias is resolved first, then the member's own callbacks run with the reason passed
    // here.
    set.notify("alpha", 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"cb:0"}));
}

// ---- Value tags and interface defaults ---------------------------------------

TEST(ValueTags, CarryTheirDoubleAndTypeCodes) {
    Halden::Scale scale(2.5);
    EXPECT_EQ(scale.getType(), Halden::Type::eScale);
    EXPECT_EQ(static_cast<double>(scale), 2.5);
    Halden::Exceptions::ExceptionValue v(0.0);
    // Writing to a value drops the scale tag: what arrives is a plain double.
    scale.toValue(v);
    EXPECT_EQ(v.type(), Halden::Type::eDouble);
    EXPECT_EQ(v.doubleValue(), 2.5);

    Halden::Angle angle(0.5);
    EXPECT_EQ(angle.getType(), Halden::Type::eAngle);
    // Reuses the value that held 2.5, so reading 0.5 shows that it was overwritten.
    angle.toValue(v);
    EXPECT_EQ(v.type(), Halden::Type::eDouble);
    EXPECT_EQ(v.doubleValue(), 0.5);
}

namespace {
// A host that keeps the interface's default undo and label bodies.
class MinimalHost : public Halden::Test::FakeParamHost {
public:
    // The qualified call goes straight to the interface's body and past whatever FakeParamHost
    // does, so an entry in the log could come only from the default itself.
    void beginUndoGroup(const std::string& n) override { HostI::beginUndoGroup(n); }
    void endUndoGroup() override { HostI::endUndoGroup(); }
    void setParamLabel(const std::string& n, const std::string& l) override {
        HostI::setParamLabel(n, l);
    }
};
}  // namespace

TEST(NamedParamSetIDefaults, UndoAndLabelDoNothing) {
    MinimalHost host;
    host.beginUndoGroup("u");
    host.endUndoGroup();
    host.setParamLabel("p", "l");
    // Log and labels belong to the fake host; both staying empty shows that the defaults have no
    // visible effect.
    EXPECT_TRUE(host.log.empty());
    EXPECT_TRUE(host.labels.empty());
}
