/*
 * Tests how a container picks, draws and forwards to its children, mostly through a Manager, which
 * serves as the container. A hit test asks the children in the order they were added and records
 * the one that answers 1 in active; drawing order and the pen calls then depend on that index, so
 * hitTestChildren has to run before pen events reach a child. Lookup by name, the passing down of
 * manager and flags, and reference counts are covered too.
 */
#include <gtest/gtest.h>

#include "kvTextLabel.h"
#include "kvWidgetContainer.h"
#include "kvWidgetManager.h"
#include "kvWidgetTestSupport.h"

using namespace Halden;
using namespace Halden::Widget;
using namespace WidgetTest;

namespace {
// answer is what the box returns for a hit inside it: 1 makes it the active child, 2 ends the
// search without making it active.
auto_ref<BoxWidget> box(const char* name, GmBox2 b, int32_t answer = 1) {
    return auto_ref<BoxWidget>(new BoxWidget(name, b, answer));
}
}  // namespace

TEST(Container, TheFirstChildAnsweringOneIsActiveAndOnTop) {
    WIDGET_TARGET(target, 40, 40);
    Manager manager;
    auto_ref<BoxWidget> red = box("red", GmBox2(0, 30, 0, 30));
    auto_ref<BoxWidget> blue = box("blue", GmBox2(10, 40, 10, 40));
    red->colour = {1, 0, 0, 1};
    blue->colour = {0, 0, 1, 1};
    manager.addChild(red);
    manager.addChild(blue);
    // (20, 20) lies in both boxes; red was added first and answers 1, so blue is not asked.
    EXPECT_EQ(manager.hitTestChildren(GmVec2(20, 20), GmVec2(1, 1)), 1);
    EXPECT_EQ(manager.activeChild(), red);
    EXPECT_EQ(red->state, stateHot);
    EXPECT_EQ(blue->hits, 0);
    OffscreenImage image = target->render(manager);
    // Blue was added later and would cover red here if drawing simply followed child order.
    EXPECT_EQ(image.at(20, 20), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(image.at(35, 35), (Pixel{0, 0, 255, 255}));
    // The active child is drawn above all.
    manager.hitTestChildren(GmVec2(35, 35), GmVec2(1, 1));
    EXPECT_EQ(manager.activeChild(), blue);
    EXPECT_EQ(target->render(manager).at(20, 20), (Pixel{0, 0, 255, 255}));
}

TEST(Container, AnswerTwoStopsTheSearchWithNoActiveChild) {
    Manager manager;
    auto_ref<BoxWidget> handled = box("handled", GmBox2(0, 10, 0, 10), 2);
    auto_ref<BoxWidget> later = box("later", GmBox2(0, 10, 0, 10));
    manager.addChild(handled);
    manager.addChild(later);
    EXPECT_EQ(manager.hitTestChildren(GmVec2(5, 5), GmVec2(1, 1)), 2);
    EXPECT_EQ(manager.active, -1);
    EXPECT_EQ(later->hits, 0);
    EXPECT_EQ(manager.hitTestChildren(GmVec2(50, 50), GmVec2(1, 1)), 0);
}

TEST(Container, HiddenChildrenAreResetAndUpdatedButNeitherHitNorDrawn) {
    WIDGET_TARGET(target, 20, 20);
    Manager manager;
    auto_ref<BoxWidget> hidden = box("hidden", GmBox2(0, 20, 0, 20));
    auto_ref<BoxWidget> disabled = box("disabled", GmBox2(0, 20, 0, 20));
    hidden->visible = false;
    disabled->enabled = false;
    // Set to a non-idle value so that resetAll has something to change.
    hidden->state = statePressed;
    manager.addChild(hidden);
    manager.addChild(disabled);
    EXPECT_EQ(manager.hitTestChildren(GmVec2(5, 5), GmVec2(1, 1)), 0);
    EXPECT_EQ(hidden->hits + disabled->hits, 0);
    manager.resetAll();
    EXPECT_EQ(hidden->state, stateIdle);
    EXPECT_EQ(hidden->resets, 1);
    target->render(manager);
    EXPECT_EQ(hidden->draws, 0);
    // Clearing enabled stops hit tests but not drawing, unlike clearing visible.
    EXPECT_EQ(disabled->draws, 1);
    EXPECT_EQ(hidden->updates, 1);
}

TEST(Container, PenEventsGoToTheActiveChild) {
    Manager manager;
    auto_ref<BoxWidget> a = box("a", GmBox2(0, 1, 0, 1));
    auto_ref<BoxWidget> b = box("b", GmBox2(2, 3, 0, 1));
    auto_ref<BoxWidget> c = box("c", GmBox2(4, 5, 0, 1));
    manager.addChild(a);
    manager.addChild(b);
    manager.addChild(c);
    manager.penDownActive(GmVec2(0, 0));  // nothing active: nothing happens
    EXPECT_EQ(a->downs + b->downs + c->downs, 0);
    // Of the three boxes, c alone contains this point, so index 2 becomes active.
    manager.hitTestChildren(GmVec2(4.5f, 0.5f), GmVec2(0, 0));
    manager.penDownActive(GmVec2(4.5f, 0.5f));
    EXPECT_EQ(c->state, statePressed);
    EXPECT_EQ(c->pressPoint, GmVec2(4.5f, 0.5f));
    // (9, 9) is outside c's box: the active child receives drags and the release wherever the pen
    // is.
    manager.penDragActive(GmVec2(9, 9));
    manager.penUpActive(GmVec2(9, 9));
    EXPECT_EQ(c->state, stateIdle);
    EXPECT_EQ(c->downs + c->drags + c->ups, 3);
    EXPECT_EQ(manager.active, 2);
}

TEST(Container, FindWidgetPrefersADirectChild) {
    Manager manager;
    auto_ref<PlainWidget> nested(new TextLabel("nested", "x", 12));
    struct Group : PlainWidget, Container {
        Group() : PlainWidget("group") {}
        // Both bases have a setManager, so the group settles the call on PlainWidget's.
        void setManager(Manager* m) override { PlainWidget::setManager(m); }
    };
    auto_ref<Group> group(new Group);
    group->addChild(nested);
    auto_ref<PlainWidget> direct(new PlainWidget("nested"));
    manager.addChild(group);
    manager.addChild(direct);
    // group comes first and holds a match too, so this shows that direct children are compared
    // before nested ones.
    EXPECT_EQ(manager.findWidget("nested"), direct);
    EXPECT_EQ(group->findWidget("nested"), nested);
    EXPECT_FALSE(manager.findWidget("nobody"));
    // The tree learned its manager, a nested child included.
    EXPECT_EQ(nested->manager, &manager);
    EXPECT_EQ(nested->parent, static_cast<Draw*>(&manager));
    // The flag goes to leaves, not to containers.
    manager.setBlendingOff(true);
    EXPECT_TRUE(nested->blendingOff);
    EXPECT_TRUE(direct->blendingOff);
    EXPECT_FALSE(group->blendingOff);
}

TEST(Container, ChildrenLearnAManagerGivenLaterAndNullIsRefused) {
    Container loose;
    auto_ref<PlainWidget> w(new PlainWidget("w"));
    loose.addChild(w);
    // Both null forms are dropped without an entry, so the count stays 1.
    loose.addChild(nullptr, false);
    loose.addChild(auto_ref<PlainWidget>());
    EXPECT_EQ(loose.children.size(), 1u);
    EXPECT_EQ(w->manager, nullptr);
    Manager manager;
    loose.setManager(&manager);
    EXPECT_EQ(w->manager, &manager);
    // Adopting keeps the creator's reference; adding one takes its own.
    PlainWidget* raw = new PlainWidget("raw");
    loose.addChild(raw, false);
    // The call took over the reference that new created; passing true below takes one more, giving
    // 2.
    EXPECT_EQ(raw->refCount(), 1u);
    loose.addChild(raw, true);
    EXPECT_EQ(raw->refCount(), 2u);
}
