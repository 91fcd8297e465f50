/*
 * Checks how commands reach their handlers, either directly through EventManager or from a key
 * through the Manager's hot keys. A binding is a pair of handler and command, and a command runs
 * its bound handlers in the order they were added. The result is true if at least one of them
 * answers true. Recorder handlers write to a log owned by the test, which shows who ran and in
 * what order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kvEventManager.h"
#include "kvWidgetManager.h"

using namespace Halden;
using namespace Halden::Widget;

namespace {

// Records each call in a shared log and answers as told.
class Recorder : public CommandHandler {
public:
    // The log is held by reference, so it must outlive the recorder. The tests declare it before
    // the manager that keeps the handlers.
    Recorder(std::vector<std::string>& log, std::string tag, bool answer, bool throws = false)
        : log(log), tag(std::move(tag)), answer(answer), throws(throws) {}
    bool execute(const std::string& command) override {
        // Logged before the throw, so a failing call shows up as well.
        log.push_back(tag + ":" + command);
        if (throws) throw std::runtime_error("handler failed");
        return answer;
    }
    std::vector<std::string>& log;
    std::string tag;
    bool answer, throws;
};

auto_ref<CommandHandler> recorder(std::vector<std::string>& log, const char* tag, bool answer,
                                  bool throws = false) {
    return auto_ref<CommandHandler>(new Recorder(log, tag, answer, throws));
}

}  // namespace

TEST(EventManager, RunsEveryBoundHandlerInOrder) {
    std::vector<std::string> log;
    EventManager events;
    auto_ref<CommandHandler> a = recorder(log, "a", false);
    auto_ref<CommandHandler> b = recorder(log, "b", true);
    events.addHandler(a, "select");
    events.addHandler(a, "select");  // the same pair once
    events.addHandler(b, "select");
    events.addHandler(a, "delete");
    EXPECT_EQ(events.bindings.size(), 3u);
    // The false answer from a does not stop the walk, and the true answer from b decides the
    // result.
    EXPECT_TRUE(events.handleCommand("select"));
    EXPECT_EQ(log, (std::vector<std::string>{"a:select", "b:select"}));
    log.clear();
    EXPECT_FALSE(events.handleCommand("delete"));
    EXPECT_EQ(log, (std::vector<std::string>{"a:delete"}));
    log.clear();
    EXPECT_FALSE(events.handleCommand(""));
    // Commands are matched with their case, so "Select" finds nothing.
    EXPECT_FALSE(events.handleCommand("Select"));
    EXPECT_TRUE(log.empty());
    // Handler b is bound, but to "select"; handler and command must both match for a removal.
    events.removeHandler(b, "delete");  // not bound: nothing changes
    EXPECT_EQ(events.bindings.size(), 3u);
    events.removeHandler(a, "select");
    EXPECT_TRUE(events.handleCommand("select"));
    EXPECT_EQ(log, (std::vector<std::string>{"b:select"}));
    events.addHandler(auto_ref<CommandHandler>(), "select");  // a null handler is refused
    // What remains is b on "select" and a on "delete".
    EXPECT_EQ(events.bindings.size(), 2u);
}

TEST(EventManager, AThrowingHandlerStopsTheRest) {
    std::vector<std::string> log;
    EventManager events;
    events.addHandler(recorder(log, "first", true), "go");
    events.addHandler(recorder(log, "throws", true, true), "go");
    events.addHandler(recorder(log, "last", true), "go");
    // The exception reaches the caller unchanged, and the handlers after the throwing one are not
    // run.
    EXPECT_THROW(events.handleCommand("go"), std::runtime_error);
    EXPECT_EQ(log, (std::vector<std::string>{"first:go", "throws:go"}));
}

TEST(EventManager, AHandlerMayUnbindAnotherWhileRunning) {
    std::vector<std::string> log;
    EventManager events;
    auto_ref<CommandHandler> b = recorder(log, "b", false);
    // Removes the victim's binding and then drops its own reference to it, all while handleCommand
    // is still walking the handlers.
    struct Unbinder : CommandHandler {
        EventManager* events;
        auto_ref<CommandHandler> victim;
        bool execute(const std::string& c) override {
            events->removeHandler(victim, c);
            victim = auto_ref<CommandHandler>();
            return true;
        }
    };
    auto_ref<Unbinder> a(new Unbinder);
    a->events = &events;
    a->victim = b;
    events.addHandler(a, "x");
    events.addHandler(b, "x");
    // With the test's reference gone, the binding and the Unbinder hold the last two, and both are
    // given up during the call.
    b = auto_ref<CommandHandler>();
    // The walk had already matched b: it still runs, kept alive for the call.
    EXPECT_TRUE(events.handleCommand("x"));
    EXPECT_EQ(log, (std::vector<std::string>{"b:x"}));
    EXPECT_TRUE(events.handleCommand("x"));
    // The second run no longer finds b, so the log has not grown.
    EXPECT_EQ(log.size(), 1u);
}

TEST(HotKeys, AKeyRunsEveryHandlerOfItsCommand) {
    std::vector<std::string> log;
    Manager manager;
    EXPECT_TRUE(manager.addHotKey(0x51, "toggleSelect"));
    // A key that is already bound keeps its first command.
    EXPECT_FALSE(manager.addHotKey(0x51, "other"));
    EXPECT_EQ(manager.hotKeys[0x51], "toggleSelect");
    EXPECT_TRUE(manager.addHotKey(0x80000002u, "special"));
    manager.eventManager.addHandler(recorder(log, "a", false), "toggleSelect");
    manager.eventManager.addHandler(recorder(log, "b", true), "toggleSelect");
    EXPECT_TRUE(manager.keyDown(0x51));
    EXPECT_EQ(log, (std::vector<std::string>{"a:toggleSelect", "b:toggleSelect"}));
    EXPECT_FALSE(manager.keyDown(0x52));
    EXPECT_FALSE(manager.keyDown(0x80000002u));  // bound, but nobody handles it
    // Removal needs the right command as well as the key.
    EXPECT_FALSE(manager.removeHotKey(0x51, "other"));
    // count is used because operator[] would insert the missing key and hide a wrong removal.
    EXPECT_EQ(manager.hotKeys.count(0x51), 1u);
    EXPECT_FALSE(manager.removeHotKey(0x60, "toggleSelect"));
    EXPECT_TRUE(manager.removeHotKey(0x51, "toggleSelect"));
    EXPECT_FALSE(manager.keyDown(0x51));
}
