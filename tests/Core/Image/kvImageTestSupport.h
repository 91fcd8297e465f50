#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kvException.h"

// Error templates are registered once per test process, as global set-up
// does in the plug-in.
inline void kvRegisterTemplatesOnce() {
    static const bool done = [] {
        Halden::Exceptions::registerErrorTemplates();
        return true;
    }();
    (void)done;
}

// The message an exception of the family carries.
inline std::string kvMessageOf(Halden::Exceptions::ExceptionI& e) {
    return Halden::Exceptions::messageText(e.record());
}

// Runs stmt and expects an exception of class E with the given message.
#define KV_EXPECT_THROW_MSG(stmt, E, text)                      \
    do {                                                        \
        kvRegisterTemplatesOnce();                              \
        bool kvThrown = false;                                  \
        try {                                                   \
            stmt;                                               \
        } catch (E & kvError) {                                 \
            kvThrown = true;                                    \
            EXPECT_EQ(kvMessageOf(kvError), std::string(text)); \
        }                                                       \
        EXPECT_TRUE(kvThrown) << "expected " #E " from " #stmt; \
    } while (0)
