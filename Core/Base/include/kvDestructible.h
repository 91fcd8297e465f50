#pragma once

namespace Halden {

// Root interface of objects destroyed through a base pointer.
class KvDestructible {
public:
    virtual ~KvDestructible() {}
};

}  // namespace Halden
