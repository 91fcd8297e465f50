#pragma once

#include <iostream>

#include "kvDestructible.h"

namespace Halden {

// An object whose state is read from and written to a text stream. The base
// versions touch nothing and answer false.
class KvSerializable : public KvDestructible {
public:
    ~KvSerializable() override {}

    // True when the state was read from the stream's input side.
    virtual bool load(std::iostream& /*stream*/) { return false; }
    // True when the state was written to the stream's output side.
    virtual bool save(std::iostream& /*stream*/) { return false; }
};

}  // namespace Halden
