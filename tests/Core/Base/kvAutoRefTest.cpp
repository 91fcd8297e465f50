/*
 * Tests the reference-counting handle auto_ref on small counted classes whose destructors add to a
 * shared tally, gDeleted. Each test builds, copies, reassigns or resets handles, then compares the
 * object's refCount and the tally with the expected numbers, so an early, missing or double delete
 * shows up. The tally is one variable for all tests, so the fixture sets it to zero before each of
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "kvAutoRef.h"

using Halden::auto_ref;

namespace {

int gDeleted = 0;

class Counted : public KvRefCounter {
public:
    ~Counted() override { ++gDeleted; }
};

// Two counted interfaces reached virtually: one count for the object.
class ParamSetLike : public virtual KvRefCounter {
public:
    int params = 1;
};
class ClipSetLike : public virtual KvRefCounter {
public:
    int clips = 2;
};
// Only this class adds to the tally, so a delete through a handle to either base must reach this
// destructor by virtual dispatch to be counted.
class EffectLike : public ParamSetLike, public ClipSetLike {
public:
    ~EffectLike() override { ++gDeleted; }
};

class AutoRef : public ::testing::Test {
protected:
    void SetUp() override { gDeleted = 0; }
};

TEST_F(AutoRef, AdoptsTheCreatorsReference) {
    {
        // A new object already carries a count of 1. The handle takes that reference over without
        // adding its own, or the count would be 2 and the object would outlive the block.
        auto_ref<Counted> handle(new Counted);
        EXPECT_EQ(handle->refCount(), 1u);
        EXPECT_TRUE(handle);
        EXPECT_EQ(gDeleted, 0);
    }
    EXPECT_EQ(gDeleted, 1);
    auto_ref<Counted> empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get(), nullptr);
}

TEST_F(AutoRef, LastOfThreeHandlesDeletesInAnyOrder) {
    // Must start in ascending order: next_permutation returns false when it wraps round to that
    // order, so the loop sees all 6 orders.
    std::array<int, 3> order = {0, 1, 2};
    do {
        gDeleted = 0;
        // Each handle sits behind its own unique_ptr, so that it can be destroyed singly and in
        // the chosen order.
        std::vector<std::unique_ptr<auto_ref<Counted>>> handles;
        handles.emplace_back(new auto_ref<Counted>(new Counted));
        handles.emplace_back(new auto_ref<Counted>(*handles[0]));
        handles.emplace_back(new auto_ref<Counted>(*handles[1]));
        EXPECT_EQ((*handles[0])->refCount(), 3u);
        for (int step = 0; step < 3; ++step) {
            EXPECT_EQ(gDeleted, 0);
            handles[order[step]].reset();
        }
        EXPECT_EQ(gDeleted, 1);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(AutoRef, AssigningTheSameObjectNeverDeletesIt) {
    auto_ref<Counted> a(new Counted);
    Counted* object = a.get();
    auto_ref<Counted>& alias = a;
    // With a count of 1, releasing the old target before taking the new one would reach 0 and
    // delete the object that is still held.
    a = alias;  // self-assignment
    EXPECT_EQ(a.get(), object);
    EXPECT_EQ(object->refCount(), 1u);

    auto_ref<Counted> b(a);  // the only two references
    a = b;
    b = a;
    EXPECT_EQ(gDeleted, 0);
    EXPECT_EQ(object->refCount(), 2u);
}

TEST_F(AutoRef, ReassignmentReleasesTheOldTarget) {
    auto_ref<Counted> a(new Counted);
    auto_ref<Counted> other(new Counted);
    // The first object loses its only reference here and dies, while the object of other goes from
    // 1 to 2.
    a = other;
    EXPECT_EQ(gDeleted, 1);
    EXPECT_EQ(other->refCount(), 2u);

    a = auto_ref<Counted>();  // an empty handle
    EXPECT_FALSE(a);
    EXPECT_EQ(other->refCount(), 1u);

    // A move hands the reference over: the source ends up empty and the count stays 1.
    auto_ref<Counted> moved(std::move(other));
    EXPECT_FALSE(other);
    EXPECT_EQ(moved->refCount(), 1u);
    moved.reset();
    EXPECT_EQ(gDeleted, 2);
}

TEST_F(AutoRef, VirtualBaseHasOneCount) {
    auto_ref<EffectLike> effect(new EffectLike);
    auto_ref<ParamSetLike> params(effect);
    auto_ref<ClipSetLike> clips(effect);
    EXPECT_EQ(effect->refCount(), 3u);
    EXPECT_EQ(clips->clips, 2);
    EXPECT_TRUE(params == effect);

    // The last handle left is the one to ClipSetLike, so the delete at the end goes through a base
    // class.
    effect = auto_ref<EffectLike>();
    params = auto_ref<ParamSetLike>();
    EXPECT_EQ(gDeleted, 0);
    EXPECT_EQ(clips->refCount(), 1u);
    clips = auto_ref<ClipSetLike>();
    EXPECT_EQ(gDeleted, 1);
}

TEST_F(AutoRef, HandlesAreOnePointerWide) {
    EXPECT_EQ(sizeof(auto_ref<Counted>), sizeof(Counted*));
    std::vector<auto_ref<Counted>> many;
    for (int i = 0; i < 5; ++i) many.emplace_back(new Counted);
    // Now 5 objects have 2 references each, and clearing one vector must leave them all alive.
    std::vector<auto_ref<Counted>> copies = many;
    many.clear();
    EXPECT_EQ(gDeleted, 0);
    copies.clear();
    EXPECT_EQ(gDeleted, 5);
}

}  // namespace
