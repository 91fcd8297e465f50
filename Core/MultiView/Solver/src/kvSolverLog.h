#pragma once

#include "kvLog.h"

namespace Halden {
namespace MultiView {

// printf-style text to one of the solve's sinks; nothing is formatted while
// it is silent.
void print(const Log::Sink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace MultiView
}  // namespace Halden
