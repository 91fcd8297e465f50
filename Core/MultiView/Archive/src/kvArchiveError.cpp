/*
 * Defines the archive error's destructor and finds its cause under key 2, the third value counting
 * from zero.
 */
#include "kvArchiveError.h"

namespace Halden {
namespace MultiView {

ArchiveError::~ArchiveError() = default;

std::string archiveErrorCause(ArchiveError& e) {
    const auto& values = e.record().values;
    const auto it = values.find(2);
    return it == values.end() ? std::string() : it->second.text();
}

}  // namespace MultiView
}  // namespace Halden
