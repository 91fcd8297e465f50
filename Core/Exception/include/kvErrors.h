#pragma once

#include <cstdint>

namespace Halden {

// Error codes of the exception family. Each code has message templates keyed
// by placeholder count (see kvExceptionTemplate.h). Codes are shared between
// exception classes: test the class, not the code, to know the failure.
namespace Errors {

enum Code : std::int32_t {
    eOk = 0,
    eUnknown = 1,
    eOutOfRange = 2,
    eWrongType = 3,
    eFailed = 4,
    eOutOfMemory = 5,
    eOverFlow = 6,
    eUnderFlow = 7,
    eUndefined = 8,
    eNull = 9,
    eTooMany = 10,
    eDuplicate = 11,
    eUnregistered = 12,
    eNoDefault = 13,
    eUnsupported = 14,
    eMissing = 15,
    eUnknownThing = 16,
    eBadValue = 17,
    eGreaterThan = 18,
    eLessThan = 19,
    eBusy = 20,
    eLocked = 21,
    eAssertionFailed = 22,
    eErrno = 23,
    eInterrupted = 24,
};

}  // namespace Errors
}  // namespace Halden
