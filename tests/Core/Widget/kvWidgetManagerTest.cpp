/*
 * Tests the manager at the root of a widget tree: it holds the current transform with its inverse,
 * turns pen input into calls on the active widget, and asks its host for redraws. penMotion sets
 * the pen position and, while the pen is up, what is hot; penDown, penUp and releasePen take no
 * position and work from what motion left. The last tests swap the process-wide GL context
 * provider and cover a loader that retries until it succeeds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kvGLContext.h"
#include "kvOffscreenContext.h"
#include "kvWidgetManager.h"
#include "kvWidgetOffscreen.h"
#include "kvWidgetTestSupport.h"

using namespace Halden;
using namespace Halden::Widget;
using namespace WidgetTest;

namespace {
// Compares bytes, so a matrix that was recomputed with different rounding instead of restored
// fails.
bool sameBits(const GmMatrix33& a, const GmMatrix33& b) {
    return std::memcmp(a.e, b.e, sizeof a.e) == 0;
}
}  // namespace

TEST(Manager, PushSetPopRestoresBothMatricesExactly) {
    Manager manager;
    GmMatrix33 view;
    view.scale(1.7f, 0.3f).rotate(0.4f).translate(-3.1f, 8.9f);
    manager.setTransform(view);
    const GmMatrix33 current = manager.current, inverse = manager.inverse;
    manager.pushTransform();
    GmMatrix33 other;
    other.scale(5, 5);
    manager.setTransform(other);
    EXPECT_FALSE(sameBits(manager.current, current));
    manager.popTransform();
    EXPECT_TRUE(sameBits(manager.current, current));
    EXPECT_TRUE(sameBits(manager.inverse, inverse));
    manager.popTransform();  // empty stack: unchanged
    EXPECT_TRUE(sameBits(manager.current, current));
    // A widget answers with the manager's transform.
    auto_ref<PlainWidget> w(new PlainWidget("w"));
    manager.addChild(w);
    EXPECT_EQ(w->transformPoint(GmVec2(1, 2)), view.transformPoint(GmVec2(1, 2)));
}

// (1, 1) scales to (2, 3), then moves to (12, 23); the other order would give (22, 63).
TEST(Manager, MultiplyAppliesTheNewStepAfterTheCurrentOne) {
    Manager manager;
    GmMatrix33 s;
    s.scale(2, 3);
    GmMatrix33 t;
    t.translate(10, 20);
    manager.setTransform(s);
    manager.multiplyTransform(t);
    EXPECT_EQ(manager.transformPoint(GmVec2(1, 1)), GmVec2(12, 23));
    const GmVec2 back = manager.inverseTransformPoint(GmVec2(12, 23));
    EXPECT_FLOAT_EQ(back.x, 1);
    EXPECT_FLOAT_EQ(back.y, 1);
}

TEST(Manager, ANearlySingularTransformInvertsToTheIdentity) {
    Manager manager;
    // det = 2^-51 * 1: below the threshold.
    manager.setTransform(GmMatrix33(std::ldexp(1.0f, -51), 0, 0, 0, 1, 0, 5, 6, 1));
    // The whole inverse falls back, the translation (5, 6) included, so mapping back through it
    // returns a point unchanged.
    EXPECT_EQ(manager.inverse, GmMatrix33::identity);
    // Exactly 2^-50 = 8.881784197001252e-16 is not below it.
    manager.setTransform(GmMatrix33(std::ldexp(1.0f, -50), 0, 0, 0, 1, 0, 0, 0, 1));
    EXPECT_NE(manager.inverse, GmMatrix33::identity);
    // Powers of two are exact in float, so the comparison needs no tolerance.
    EXPECT_EQ(manager.inverse[0], std::ldexp(1.0f, 50));
}

TEST(Manager, APressBegunOnNothingReachesNoWidget) {
    Manager manager;
    FakeHost host;
    manager.setHost(&host);
    auto_ref<BoxWidget> w(new BoxWidget("w", GmBox2(0, 10, 0, 10)));
    manager.addChild(w);
    EXPECT_FALSE(manager.penMotion(GmVec2(50, 50)));
    // No widget is under the pen, so the result is false, yet the press is recorded.
    EXPECT_FALSE(manager.penDown());
    EXPECT_TRUE(manager.penPressed);
    // While pressed, moving onto w neither hovers nor drags it: the press stays with the place
    // where it began.
    EXPECT_FALSE(manager.penMotion(GmVec2(5, 5)));
    manager.penUp();
    EXPECT_EQ(w->downs + w->drags + w->ups, 0);
    // The release's hover step finds the widget under the pen.
    EXPECT_TRUE(manager.hot);
    EXPECT_FALSE(manager.penPressed);

    EXPECT_TRUE(manager.penMotion(GmVec2(5, 5)));
    EXPECT_TRUE(manager.penDown());
    // (60, 60) is outside w, but the drag goes to the widget that took the press.
    EXPECT_TRUE(manager.penMotion(GmVec2(60, 60)));
    manager.releasePen();
    EXPECT_EQ(w->downs, 1);
    EXPECT_EQ(w->drags, 1);
    EXPECT_EQ(w->ups, 1);
    // penDown took its point from the last penMotion before it.
    EXPECT_EQ(w->pressPoint, GmVec2(5, 5));
    manager.releasePen();  // not pressed: nothing
    EXPECT_EQ(w->ups, 1);
}

TEST(Manager, LeavingAWidgetRequestsOneRedraw) {
    Manager manager;
    FakeHost host;
    manager.setHost(&host);
    auto_ref<BoxWidget> w(new BoxWidget("w", GmBox2(0, 10, 0, 10)));
    auto_ref<BoxWidget> self(new BoxWidget("self", GmBox2(20, 30, 0, 10), 2));
    manager.addChild(w);
    manager.addChild(self);
    EXPECT_TRUE(manager.penMotion(GmVec2(5, 5)));
    EXPECT_EQ(host.redraws, 1);
    // w is left for a widget answering 2, so hot clears and one redraw follows; the later move
    // from there to empty space changes nothing and asks for none.
    EXPECT_FALSE(manager.penMotion(GmVec2(25, 5)));  // a widget that handled it itself
    EXPECT_FALSE(manager.hot);
    EXPECT_EQ(host.redraws, 2);
    EXPECT_FALSE(manager.penMotion(GmVec2(50, 5)));
    EXPECT_EQ(host.redraws, 2);
    manager.setHost(nullptr);
    // Without a host the request has nowhere to go and must simply return.
    manager.requestRedraw();
}

TEST(Manager, CarriesWhatWidgetsReadFromIt) {
    Manager plain;
    EXPECT_EQ(plain.windowKind(), 0u);
    EXPECT_EQ(plain.paramSet, nullptr);
    EXPECT_EQ(plain.hitTolerance, GmVec2(10, 10));
    EXPECT_EQ(plain.pixelScale(), 1.0f);
    Manager layer(1);
    EXPECT_EQ(layer.windowKind(), 1u);
    auto_ref<PlainWidget> w(new PlainWidget("w"));
    layer.addChild(w);
    float out[3] = {0, 0, 0};
    EXPECT_FALSE(w->getViewport(out));
    FakeHost host;
    layer.setHost(&host);
    EXPECT_TRUE(w->getViewport(out));
    EXPECT_EQ(out[0], 7.0f);
    w->askHost = false;
    EXPECT_FALSE(w->getViewport(out));
    EXPECT_EQ(w->paramSet(), nullptr);
}

TEST(Manager, AWidgetOutlivingItsManagerForgetsIt) {
    auto_ref<PlainWidget> w(new PlainWidget("w"));
    {
        // The inner scope destroys the manager while w is still referenced; w's two pointers must
        // be cleared or they would dangle.
        Manager manager;
        manager.addChild(w);
        EXPECT_EQ(w->manager, &manager);
    }
    EXPECT_EQ(w->manager, nullptr);
    EXPECT_EQ(w->parent, nullptr);
}

TEST(Manager, ExtensionSetUpKeepsTheThreadsContext) {
    using Halden::Platform::OffscreenContext;
    auto context = OffscreenContext::create(4, 4);
    if (!context) GTEST_SKIP() << "no off-screen GL context";
    ASSERT_TRUE(context->makeCurrent());
    // Built while a context is current, which set-up must leave current. The second manager is
    // built with none current and must leave none.
    Manager first;
    EXPECT_TRUE(Manager::extensionsInitialised());
    EXPECT_TRUE(context->isCurrent());
    OffscreenContext::releaseCurrent();
    Manager second;
    EXPECT_EQ(OffscreenContext::current(), nullptr);
}

namespace {

// The platform's provider, counting what the widgets ask of it.
struct CountingProvider final : GLContextProvider {
    GLContextProvider& platform = Halden::Platform::offscreenContexts();
    int created = 0;
    int loads = 0;
    std::unique_ptr<GLContext> create(int width, int height) override {
        ++created;
        return platform.create(width, height);
    }
    GLContext* current() override { return platform.current(); }
    bool initExtensions(std::string* error) override { return platform.initExtensions(error); }
    bool loadExtensions() override {
        ++loads;
        return platform.loadExtensions();
    }
};

// Hands the provider in for one test and the platform's back afterwards.
struct ProviderScope {
    // The provider is handed over as a plain pointer, so it must live until the destructor
    // replaces it.
    explicit ProviderScope(GLContextProvider* p) { setGLContextProvider(p); }
    ~ProviderScope() { setGLContextProvider(&Halden::Platform::offscreenContexts()); }
};

}  // namespace

TEST(GLContextProvider, TargetsAndManagersUseTheProviderHandedInAndMakeNoneWithout) {
    if (!Halden::Platform::OffscreenContext::create(4, 4))
        GTEST_SKIP() << "no off-screen GL context";
    {
        ProviderScope none(nullptr);
        EXPECT_EQ(OffscreenTarget::create(8, 8), nullptr);
    }
    CountingProvider counting;
    // Declared after counting, so it is destroyed first and the platform's provider is back before
    // counting goes away.
    ProviderScope scope(&counting);
    auto target = OffscreenTarget::create(8, 8);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(counting.created, 1);
    EXPECT_TRUE(target->begin({0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_EQ(counting.current(), counting.platform.current());
    EXPECT_EQ(target->read().at(3, 3), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    // The extensions are loaded once a process; a manager asks only while
    // they are not.
    const bool before = Manager::extensionsInitialised();
    Manager manager;
    // Zero when an earlier test in this process already loaded the extensions, so the check holds
    // in either test order.
    EXPECT_EQ(counting.loads, before ? 0 : 1);
    EXPECT_TRUE(Manager::extensionsInitialised());
}

TEST(OnceLoader, SucceedsOnceAndRetriesAfterAFailure) {
    // Two failing runs both call attempt and the third succeeds; the fourth returns true without
    // calling it, so the count stops at 3.
    OnceLoader loader;
    int attempts = 0;
    bool succeed = false;
    auto attempt = [&] {
        ++attempts;
        return succeed;
    };
    EXPECT_FALSE(loader.run(attempt));
    EXPECT_FALSE(loader.run(attempt));
    EXPECT_EQ(attempts, 2);
    succeed = true;
    EXPECT_TRUE(loader.run(attempt));
    EXPECT_TRUE(loader.run(attempt));
    EXPECT_EQ(attempts, 3);
}
