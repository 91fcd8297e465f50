/*
 * Checks how a choice parameter maps labels, aliases and option values to one selected position,
 * both on its own and with a host that stores that position. Many cases start from trickyChoice,
 * whose labels "1" and "2" cross over with the values 2 and 1, so a lookup by the wrong key lands
 * on another option. Hosted adds a host that logs its calls, which tells a refused change from one
 * that was sent.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kvFakeParamHost.h"
#include "kvParamChoice.h"
#include "kvParamSet.h"
#include "kvParamTestSupport.h"

using namespace Halden::Param;
using Halden::auto_ref;
using Halden::Test::FakeParamHost;
using ParamTest::xmlOf;

namespace {

// Labels that look like values of other options, and an alias.
auto_ref<Choice> trickyChoice(Choice* c = new Choice("c")) {
    auto_ref<Choice> ref(c);
    ref->addOption("low", 3);  // index 0
    ref->addOption("1", 2);    // index 1
    ref->addOption("2", 1);    // index 2
    ref->addAlias("old", "low");
    return ref;
}

// A choice in a set with a recording host.
struct Hosted {
    // The log is emptied last, so whatever the setup sent to the host does not count in a test's
    // expectations.
    Hosted() {
        set.setHost(&host);
        choice = trickyChoice();
        set.addParam(auto_ref<Param>(choice));
        host.clearLog();
    }
    // Declared before the set, so it is destroyed after the set that was given its address.
    FakeParamHost host;
    ParamSet set;
    auto_ref<Choice> choice;
};

}  // namespace

TEST(Choice, NewChoiceIsEmptyAndNotAnimatable) {
    Choice c("c");
    EXPECT_FALSE(c.animatable);
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.getNumOptions(), 0);
    EXPECT_EQ(c.getValue(0.0), 0);
    EXPECT_EQ(c.getDefaultValue(), 0);
    c.setToDefault();  // looks for the value 0: nothing to select
    EXPECT_EQ(c.getCurrentIndex(), 0);
    EXPECT_THROW(c.setValueFromString("0"), Halden::Exceptions::BadValue);
    EXPECT_EQ(c.typeName(), "choice");
    EXPECT_EQ(Filtering("f").typeName(), "filtering");
}

// "1" is a label and gives position 1. "\t1\n" matches no label as it stands, is read as the
// number 1 and gives position 2, the option with that value.
TEST(Choice, TextSelectsLabelThenAliasThenValueAndTheHostGetsThePosition) {
    struct Case {
        const char* text;
        int index;
    } cases[] = {
        {"2", 2},     // a label before a number: not the option with the value 2
        {"1", 1},     //
        {"old", 0},   // an alias
        {" 3 ", 0},   // a value, white space around it
        {"1 2", 2},   // no label; the number 1 is read
        {"\t1\n", 2}  //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Hosted h;
        // A fresh choice stands at position 0, so without this move the index check would pass
        // even if nothing were selected.
        if (c.index == 0) h.choice->setValueByLabel("2");  // start elsewhere
        h.host.clearLog();
        h.choice->setValueFromString(c.text);
        EXPECT_EQ(h.choice->getCurrentIndex(), c.index);
        ASSERT_EQ(h.host.log.size(), 1u);
        EXPECT_EQ(h.host.log[0], "setIntParam c " + std::to_string(c.index));
    }
}

TEST(Choice, TextThatIsNoOptionFailsWithTheTextAndTheName) {
    // Matching respects case, so "Low" and "OLD" find nothing. "-1" and "7" are numbers that no
    // option has, while "+3", "3.0" and "0x3" are refused although "low" has the value 3.
    // "99999999999" does not fit a 32-bit int and must fail too.
    const char* texts[] = {"-1", "", "   ", "+3", "3.0", "0x3", "7", "99999999999", "Low", "OLD"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Hosted h;
        // Position 1 is not the starting one, so a failed call that reset the selection would show
        // below.
        h.choice->setValueByLabel("1");
        h.host.clearLog();
        try {
            h.choice->setValueFromString(text);
            // FAIL returns from the test function, so the first accepted text ends the whole loop.
            FAIL() << "accepted";
        } catch (Halden::Exceptions::BadValue& e) {
            EXPECT_EQ(ParamTest::valueText(e, 0), text);
            EXPECT_EQ(ParamTest::valueText(e, 1), " is not an option to the choice parameter ");
            EXPECT_EQ(ParamTest::valueText(e, 2), "c");
            EXPECT_EQ(std::string(e.record().file), "Core/Parameter/src/kvParamChoice");
            EXPECT_EQ(e.record().line, 65);
        }
        EXPECT_EQ(h.choice->getCurrentIndex(), 1);
        EXPECT_TRUE(h.host.log.empty());
    }
}

// Empty text is compared with the labels like any other text. It fails only where no option has an
// empty label, as in the test above.
TEST(Choice, AnEmptyLabelIsSelectedByTheEmptyText) {
    Choice c("c");
    c.addOption("a", 5);
    c.addOption("", 6);
    c.setValueFromString("");
    EXPECT_EQ(c.getValue(0.0), 6);
}

TEST(Choice, DuplicatesAreRefusedWithTheirMessagesAndChangeNothing) {
    auto_ref<Choice> c = trickyChoice();
    struct Case {
        std::function<void()> call;
        const char* message;
        int line;
    };
    // Each call has a single cause to fail: the value 9 and the label "new" are unused. Labels and
    // aliases share one set of names, so a clash is refused from either side.
    std::vector<Case> cases = {
        {[&] { c->addOption("old", 9); }, "Tried to add a choice option for an existing alias",
         116},
        {[&] { c->addOption("low", 9); }, "Tried to add a choice option for an existing option",
         120},
        {[&] { c->addOption("new", 2); }, "Tried to add a choice option for an existing value",
         124},
        {[&] { c->addAlias("1", "low"); }, "Tried to set a choice alias for an existing options",
         213},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        try {
            k.call();
            FAIL() << "accepted";
        } catch (Halden::Exceptions::DuplicateObject& e) {
            EXPECT_EQ(ParamTest::valueText(e, 0), k.message);
            EXPECT_EQ(std::string(e.record().file), "Core/Parameter/src/kvParamChoice");
            EXPECT_EQ(e.record().line, k.line);
            ASSERT_EQ(e.record().values.size(), 2u);
        }
    }
    EXPECT_EQ(c->getNumOptions(), 3);
    EXPECT_EQ(c->getAliases().size(), 1u);
    // The offending text, or the value for the value test.
    try {
        c->addOption("low", 9);
    } catch (Halden::Exceptions::DuplicateObject& e) {
        EXPECT_EQ(ParamTest::valueText(e, 1), "low");
    }
    try {
        c->addOption("new", 2);
    } catch (Halden::Exceptions::DuplicateObject& e) {
        EXPECT_EQ(e.record().values.at(1).intValue(), 2);
    }
}

// Passing -1 asks for the option's own position as its value. That number skips the duplicate
// check, so "a" and "c" both have 2, while an explicit 2 is still refused at the end.
TEST(Choice, MinusOneBecomesThePositionUntested) {
    Choice c("c");
    c.addOption("a", 2);
    c.addOption("b", 7);
    c.addOption("c", -1);  // position 2, although "a" has the value 2
    EXPECT_EQ(c.getOption(2).value, 2);
    c.setValue(2);
    EXPECT_EQ(c.getCurrentIndex(), 0);  // the first with the value
    c.addOption("d", -1);
    EXPECT_EQ(c.getOption(3).value, 3);
    EXPECT_THROW(c.addOption("e", 2), Halden::Exceptions::DuplicateObject);
}

TEST(Choice, AliasesResolveForEveryLabelOperationAndMayBeReplaced) {
    auto_ref<Choice> c = trickyChoice();
    c->setValueByLabel("old");
    EXPECT_EQ(c->getCurrentIndex(), 0);
    c->setDefaultByLabel("2");
    EXPECT_EQ(c->getDefaultIndex(), 2);
    c->setDefaultByLabel("old");
    EXPECT_EQ(c->getDefaultIndex(), 0);
    // Reusing an alias name redirects it, unlike reusing a label as an alias, which throws.
    c->addAlias("old", "2");  // replaced
    c->setValueByLabel("old");
    EXPECT_EQ(c->getCurrentIndex(), 2);
    EXPECT_EQ(c->resolveAlias("old"), "2");
    EXPECT_EQ(c->resolveAlias("x"), "x");
    EXPECT_EQ(c->indexOfLabel("old"), -1);  // no resolution here

    // Nothing to match: nothing changes.
    c->addAlias("dangling", "nothing");
    // These setters ignore what they cannot match, whereas setValueFromString throws. An alias may
    // be added although its target is no label.
    c->setValueByLabel("dangling");
    c->setValueByLabel("LOW");
    c->setDefaultByLabel("none");
    c->setValue(42);
    EXPECT_EQ(c->getCurrentIndex(), 2);
    EXPECT_EQ(c->getDefaultIndex(), 0);
}

TEST(Choice, DefaultIsFoundByValue) {
    Choice c("c");
    c.addOption("a", 4);
    c.addOption("b", 5);
    // The default is kept as a position but applied by value: position 1 gives the value 5, and
    // reset selects the option that has 5.
    c.setDefaultIndex(1);
    EXPECT_EQ(c.getDefaultValue(), 5);
    c.reset();
    EXPECT_EQ(c.getValue(0.0), 5);
    c.setDefaultIndex(9);  // stored as passed; reads as the value 0, which no option has
    EXPECT_EQ(c.getDefaultIndex(), 9);
    EXPECT_EQ(c.getDefaultValue(), 0);
    c.setToDefault();
    EXPECT_EQ(c.getCurrentIndex(), 1);
}

TEST(Choice, HostedReadsKeepTheHostsIndexAndReadOutsideAsZero) {
    Hosted h;
    // The host holds positions, not values. The read takes over its 7 although there is no such
    // option, and only the returned value falls back to 0.
    h.host.ints["c"] = 7;
    EXPECT_EQ(h.choice->getValue(3.0), 0);
    EXPECT_EQ(h.choice->getCurrentIndex(), 7);
    EXPECT_EQ(h.host.last(), "getIntParam c 3");
    h.host.ints["c"] = 1;
    EXPECT_EQ(h.choice->getValue(0.0), 2);  // the value of option 1
    h.host.ints["c"] = -1;
    EXPECT_EQ(h.choice->getValue(0.0), 0);

    h.host.clearLog();
    h.choice->setValue(1);  // the option labelled "2"
    EXPECT_EQ(h.host.log, std::vector<std::string>{"setIntParam c 2"});
    h.choice->setValue(8);  // no such value: no host call
    h.choice->setDefaultByLabel("1");
    EXPECT_EQ(h.host.log.size(), 1u);
    // The default position 1 has the value 2, which is found at position 1 again, and that
    // position is sent.
    h.choice->setToDefault();
    EXPECT_EQ(h.host.last(), "setIntParam c 1");
}

TEST(Choice, GetOptionChecksItsIndex) {
    auto_ref<Choice> c = trickyChoice();
    EXPECT_EQ(c->getOption(0).label, "low");
    EXPECT_TRUE(c->getOption(0).description.empty());
    // Position 3 is one past the last option. getOption throws at both ends, while the find
    // methods report a miss with the end iterator.
    EXPECT_THROW(c->getOption(3), Halden::Exceptions::ObjectUndefined);
    EXPECT_THROW(c->getOption(-1), Halden::Exceptions::ObjectUndefined);
    EXPECT_EQ(c->findOptionByValue(1) - c->getOptions().begin(), 2);
    EXPECT_EQ(c->findOptionByLabel("x"), c->getOptions().end());
}

// The flag chooses between a short form and one with all attributes, options and aliases. Value
// and default are written as labels. Aliases come out ordered by name, y before z although z was
// added first, and an option without a description gets no such attribute.
TEST(ChoiceXML, WritesLabelsOptionsAndAliases) {
    auto_ref<Choice> c(new Choice("c"));
    c->addOption("a", "first", 0);
    c->addOption("b", 5);
    c->addAlias("z", "b");
    c->addAlias("y", "a");
    c->setDefaultIndex(1);
    EXPECT_EQ(xmlOf(*c, false), "  <choice name='c'  value='a'>\n  </choice>\n");
    EXPECT_EQ(xmlOf(*c, true),
              "  <choice name='c' valid='true' enabled='true' significant='true' "
              "animatable='false' persistant='true' undoable='true' pluginKeyFrameable='false'  "
              "default='b'  value='a'>\n"
              "    <option label='a' description='first' value='0'/>\n"
              "    <option label='b' value='5'/>\n"
              "    <alias name='y' original='a' />\n"
              "    <alias name='z' original='b' />\n"
              "  </choice>\n");

    auto_ref<Choice> f = trickyChoice(new Filtering("f"));
    std::string text = xmlOf(*f, true);
    EXPECT_EQ(text.rfind("  <filtering name='f'", 0), 0u);
    EXPECT_NE(text.find("  </filtering>\n"), std::string::npos);
}

TEST(ChoiceXML, IndexesOutsideTheOptionsWriteEmptyLabels) {
    Choice empty("e");
    EXPECT_NE(xmlOf(empty, true).find(" default=''  value=''>\n  </choice>\n"), std::string::npos);

    Hosted h;
    h.host.ints["c"] = 12;
    // This read brings the host's 12 into the choice before it is written. The default of -3 is
    // stored unchecked and also ends as an empty label.
    h.choice->getValue(0.0);
    h.choice->setDefaultIndex(-3);
    EXPECT_NE(xmlOf(*h.choice, true).find(" default=''  value=''>\n"), std::string::npos);
}
