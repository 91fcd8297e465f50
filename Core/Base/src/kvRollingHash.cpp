#include "kvRollingHash.h"

#include <cstring>
#include <sstream>

namespace Halden {

RollingHash::RollingHash(std::size_t wordCount) : words(wordCount, 0u), position(0) {}

void RollingHash::reset() {
    for (std::uint32_t& word : words) word = 0u;
    position = 0;
}

void RollingHash::feed(unsigned char byte) {
    // A hash without words has nowhere to put a byte; taking the position
    // modulo 0 would be undefined.
    if (words.empty()) return;
    std::uint32_t& word = words[position];
    word = word * 65599u + byte;
    position = (position + 1) % words.size();
}

void RollingHash::add(const std::string& text) {
    for (char c : text) feed(static_cast<unsigned char>(c));
}

void RollingHash::addByte(unsigned value) {
    feed(static_cast<unsigned char>(value & 0xffu));
}

void RollingHash::addWords(const std::vector<std::uint32_t>& values) {
    for (std::uint32_t value : values)
        for (int shift = 0; shift < 32; shift += 8)
            feed(static_cast<unsigned char>((value >> shift) & 0xffu));
}

void RollingHash::addBytes(const char* data, int length) {
    if (!data || length == 0) return;
    std::size_t count = length < 0 ? std::strlen(data) : static_cast<std::size_t>(length);
    for (std::size_t i = 0; i < count; ++i) feed(static_cast<unsigned char>(data[i]));
}

std::string RollingHash::toHex() const {
    std::ostringstream out;
    out << std::hex;
    out.fill('0');
    out.width(4);  // set once: a stream resets the width after the first word
    for (std::uint32_t word : words) out << word;
    return out.str();
}

}  // namespace Halden
