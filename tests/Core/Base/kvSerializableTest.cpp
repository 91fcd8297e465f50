/*
 * Checks that a class which overrides nothing inherits a load and a save that answer false and
 * leave the stream's state, read position and text alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "kvSerializable.h"

namespace {

class Plain : public Halden::KvSerializable {};

TEST(KvSerializable, BaseLoadAndSaveTouchNothing) {
    std::stringstream stream(std::ios::in | std::ios::out);
    stream << "state";
    // Held through the destructible base, so the cast below depends on run-time type information.
    std::unique_ptr<Halden::KvDestructible> object(new Plain);
    auto* serializable = dynamic_cast<Halden::KvSerializable*>(object.get());
    ASSERT_NE(serializable, nullptr);
    EXPECT_FALSE(serializable->load(stream));
    EXPECT_FALSE(serializable->save(stream));
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(stream.tellg(), 0);
    EXPECT_EQ(stream.str(), "state");
}

}  // namespace
