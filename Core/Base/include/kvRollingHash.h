#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Halden {

// Multi-word sdbm hash used to notice cheaply whether a long text changed.
// Byte k since the last reset goes into word k mod wordCount, so consecutive
// add calls equal one add of the joined text.
class RollingHash {
public:
    explicit RollingHash(std::size_t wordCount);

    void reset();
    void add(const std::string& text);
    void addByte(unsigned value);                             // the low 8 bits
    void addWords(const std::vector<std::uint32_t>& values);  // 4 bytes each, LSB first
    // length < 0: up to the terminating zero byte; 0: nothing.
    void addBytes(const char* data, int length);

    // Lower-case hex, words back to back. Only the first word is padded to 4
    // digits: stored hash texts depend on this form.
    std::string toHex() const;

    const std::vector<std::uint32_t>& getWords() const { return words; }
    std::uint64_t getPosition() const { return position; }

    // Compares the words only, never the position.
    bool operator==(const RollingHash& other) const { return words == other.words; }
    bool operator!=(const RollingHash& other) const { return !(*this == other); }

private:
    void feed(unsigned char byte);

    std::vector<std::uint32_t> words;
    std::uint64_t position;
};

}  // namespace Halden
