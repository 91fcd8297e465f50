#ifndef KV_ARCHIVE_ERROR_H
#define KV_ARCHIVE_ERROR_H

#include "kvException.h"

namespace Halden {
namespace MultiView {

// A persisted archive (the scene archive, the render-feature archive) that
// could not be written or read. Three text values: the operation ("load" or
// "save"), the archive ("scene archive") and the cause ("invalid signature",
// "a feature is listed in two cameras"), so the message reads
// "Failed to 'load' 'scene archive' - 'invalid signature'".
class ArchiveError : public ::Halden::Exceptions::Exception {
    HALDEN_EXCEPTION_LEAF_BODY(ArchiveError, ::Halden::Exceptions::Exception,
                               ::Halden::Errors::eFailed, "Exception")
};

// The cause text of an ArchiveError (its third value), empty when it has none.
std::string archiveErrorCause(ArchiveError& e);

}  // namespace MultiView
}  // namespace Halden

#endif
