/*
 * Checks exceptions without the standard table, first with an empty registry, then with one code
 * set by hand. Both tests share the registry of the process, and the second fills it, so the first
 * must run before it.
 */
#include <gtest/gtest.h>

#include "kvException.h"

using namespace Halden::Exceptions;

namespace {

// Runs in a process whose registry is never filled by registerErrorTemplates.
TEST(BeforeRegistration, ExceptionsStillWork) {
    ASSERT_FALSE(errorTemplatesRegistered());
    EXPECT_TRUE(errorTemplatesFor(4).templates.empty());
    OutOfMemory e("unknown()", "Core/Image/src/kvImage", 10, std::int32_t(8), "Image allocation");
    // The code is kept although no templates were found, so the message can still name it.
    EXPECT_EQ(e.record().code(), 5);
    EXPECT_TRUE(e.record().templateSet.templates.empty());
    EXPECT_EQ(messageText(e.record()), "\"Unregistered Error (5)\"");
}

TEST(BeforeRegistration, AnyRegisteredCodeStopsTheTable) {
    TemplateSet own(3);
    own.addTemplate("own default");
    registerTemplateSet(own);
    EXPECT_THROW(registerTemplateSet(own), ExException::DuplicateTemplate);

    registerErrorTemplates();  // the registry is not empty: nothing happens
    EXPECT_TRUE(isErrorRegistered(3));
    EXPECT_FALSE(isErrorRegistered(4));
    EXPECT_STREQ(errorTemplatesFor(3).templateFor(0), "own default");
    // One value, but the set has a text for count 0 alone, hence the quoted default.
    WrongType e("unknown()", "kvX", 1, "a");
    EXPECT_EQ(messageText(e.record()), "\"own default\"");
}

}  // namespace
