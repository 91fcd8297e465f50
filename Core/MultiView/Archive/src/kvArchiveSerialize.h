#ifndef KV_ARCHIVE_SERIALIZE_H
#define KV_ARCHIVE_SERIALIZE_H

// What the scene and render-feature archives share: the leaf types'
// serialisation, the containers' element version, and running a save or a
// load so that every failure becomes an ArchiveError.

#include <cstdint>
#include <istream>
#include <iterator>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include <vnl/vnl_matrix_fixed.h>
#include <vnl/vnl_vector.h>
#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/serialization.hpp>

#include "kvArchiveError.h"
#include "kvGmVec.h"
#include "kvPixel.h"
#include "kvRect.h"
#include "kvTextArchive.h"

namespace Halden {
namespace MultiView {
namespace ArchiveDetail {

// Containers carry an element version (always 0) from library version 4 on.
inline void loadElementVersion(TextIArchive& ar) {
    if (ar.get_library_version() > boost::serialization::library_version_type(3)) {
        unsigned int version = 0;
        ar& version;
    }
}
inline void saveElementVersion(TextOArchive& ar) {
    unsigned int version = 0;
    ar& version;
}

[[noreturn]] inline void throwArchiveError(const char* file, int line, const char* operation,
                                           const char* archive, const std::string& cause) {
    throw ArchiveError("unknown()", file, line, Exceptions::ExceptionValue(operation),
                       Exceptions::ExceptionValue(archive), Exceptions::ExceptionValue(cause));
}

// The cause text of whatever a save or load raised.
inline std::string causeOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Refusal& r) {
        return r.cause;
    } catch (const boost::archive::archive_exception& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unexpected failure";
    }
}

// Writes through body into a text in the classic locale, so that numbers
// never take the user's locale; returns the text.
template <class Body>
std::string runSave(const char* file, const char* archive, Body body) {
    std::exception_ptr failure;
    std::ostringstream out;
    try {
        out.imbue(std::locale::classic());
        body(out);
        if (out.fail())
            throw boost::archive::archive_exception(
                boost::archive::archive_exception::output_stream_error);
        return out.str();
    } catch (...) {
        failure = std::current_exception();
    }
    throwArchiveError(file, __LINE__, "save", archive, causeOf(failure));
}

inline void writeText(const char* file, const char* archive, std::ostream& os,
                      const std::string& text) {
    os.write(text.data(), std::streamsize(text.size()));
    if (os.fail()) throwArchiveError(file, __LINE__, "save", archive, "output stream error");
}

// Reads the whole stream and runs body over it in the classic locale; on
// any failure runs discard, then throws ArchiveError with the cause.
template <class Body, class Discard>
void runLoad(const char* file, const char* archive, std::istream& is, Body body, Discard discard) {
    std::exception_ptr failure;
    try {
        std::string text{std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>()};
        if (is.bad())
            throw boost::archive::archive_exception(
                boost::archive::archive_exception::input_stream_error);
        std::istringstream in(std::move(text));
        in.imbue(std::locale::classic());
        body(in);
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    discard();
    throwArchiveError(file, __LINE__, "load", archive, causeOf(failure));
}

}  // namespace ArchiveDetail
}  // namespace MultiView
}  // namespace Halden

namespace boost {
namespace serialization {

template <class Archive>
void serialize(Archive& ar, GmVec2& v, const unsigned int) {
    ar& v.x;
    ar& v.y;
}

template <class Archive>
void serialize(Archive& ar, GmVec4& v, const unsigned int) {
    ar& v.x;
    ar& v.y;
    ar& v.z;
    ar& v.w;
}

template <class Archive>
void serialize(Archive& ar, KvRectI& r, const unsigned int) {
    ar& r.x0;
    ar& r.y0;
    ar& r.x1;
    ar& r.y1;
}

template <class Archive>
void serialize(Archive& ar, Halden::PixelRGBF& c, const unsigned int) {
    ar& c.r();
    ar& c.g();
    ar& c.b();
}

// The element count as a signed 32-bit number, then the elements; the
// reader resizes to the stored count.
template <class Archive, class T>
void serialize(Archive& ar, vnl_vector<T>& v, const unsigned int) {
    using Halden::MultiView::ArchiveDetail::Refusal;
    if constexpr (Archive::is_loading::value) {
        std::int32_t count = 0;
        ar& count;
        if (count < 0) throw Refusal{"a vector count is negative"};
        ar.checkCount(std::uint64_t(count), 2);
        if (std::size_t(count) != v.size()) v.set_size(std::size_t(count));
    } else {
        if (v.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
            throw Refusal{"a vector is too long for the archive"};
        std::int32_t count = std::int32_t(v.size());
        ar& count;
    }
    for (std::size_t i = 0; i < v.size(); ++i) ar& v[i];
}

// Column by column, each column top to bottom.
template <class Archive, unsigned int R, unsigned int C>
void serialize(Archive& ar, vnl_matrix_fixed<double, R, C>& m, const unsigned int) {
    for (unsigned int c = 0; c < C; ++c)
        for (unsigned int r = 0; r < R; ++r) ar& m(r, c);
}

}  // namespace serialization
}  // namespace boost

#endif
