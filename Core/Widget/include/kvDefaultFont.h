#pragma once

#include <cstddef>

namespace Halden::Widget {

// The bytes of the built-in font face; they live as long as the program.
const unsigned char* defaultFontData();
std::size_t defaultFontSize();

}  // namespace Halden::Widget
