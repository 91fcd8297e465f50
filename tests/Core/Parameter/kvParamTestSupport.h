#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kvAttributeSet.h"
#include "kvException.h"
#include "kvParam.h"
#include "kvParamSet.h"

namespace ParamTest {

// An attribute set as the parser builds it (names folded to lower case).
inline AttributeSet attributes(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    std::vector<const char*> flat;
    for (const auto& p : pairs) {
        flat.push_back(p.first);
        flat.push_back(p.second);
    }
    flat.push_back(nullptr);
    return AttributeSet(flat.data(), true);
}

// Exceptions take their code's templates when they are made, so the
// templates are registered before any test runs.
inline const bool kTemplatesRegistered = (Halden::Exceptions::registerErrorTemplates(), true);

// The message an exception's record builds.
inline std::string message(Halden::Exceptions::ExceptionI& e) {
    return Halden::Exceptions::messageText(e.record());
}

inline std::string valueText(Halden::Exceptions::ExceptionI& e, int index) {
    return e.record().values.at(index).text();
}

// A parameter set with a format range, as the effect has one.
class FormatSet : public Halden::Param::ParamSet {
public:
    explicit FormatSet(const GmBox2& range = GmBox2(0.0f, 1920.0f, 0.0f, 1080.0f)) : range(range) {}
    GmBox2 getFormatRange() override { return range; }
    double currentTime() override { return time; }

    GmBox2 range;
    double time = 0.0;
};

template <class P>
std::string xmlOf(const P& param, bool full) {
    std::ostringstream os;
    param.writeXML(os, full);
    return os.str();
}

}  // namespace ParamTest
