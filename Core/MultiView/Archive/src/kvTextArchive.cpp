#include "kvTextArchive.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include <boost/archive/archive_exception.hpp>

// The out-of-line parts of boost's text archives, instantiated for the two
// archive classes here (boost ships them only for its own archive classes).
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_text_iarchive.ipp>
#include <boost/archive/impl/basic_text_oarchive.ipp>
#include <boost/archive/impl/text_iarchive_impl.ipp>
#include <boost/archive/impl/text_oarchive_impl.ipp>

namespace boost {
namespace archive {

template class detail::archive_serializer_map<Halden::MultiView::ArchiveDetail::TextOArchive>;
template class detail::archive_serializer_map<Halden::MultiView::ArchiveDetail::TextIArchive>;
template class basic_text_oarchive<Halden::MultiView::ArchiveDetail::TextOArchive>;
template class basic_text_iarchive<Halden::MultiView::ArchiveDetail::TextIArchive>;
template class text_oarchive_impl<Halden::MultiView::ArchiveDetail::TextOArchive>;
template class text_iarchive_impl<Halden::MultiView::ArchiveDetail::TextIArchive>;

}  // namespace archive
}  // namespace boost

namespace Halden {
namespace MultiView {
namespace ArchiveDetail {

namespace {

// Longer than any number or the signature: a longer token is refused before
// it is buffered.
const std::size_t kMaxToken = 64;

}  // namespace

// ---- writing ---------------------------------------------------------------

TextOArchive::TextOArchive(std::ostream& os) : Base(os, 0) {
    init();
}

TextOArchive::~TextOArchive() {}

template <class T>
void TextOArchive::saveReal(T t, int digits) {
    if (os.fail())
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::output_stream_error);
    this->newtoken();
    // General notation, independent of any locale; to_chars writes the
    // non-finite values as "inf", "-inf" and "nan", which loadReal reads.
    char buffer[kMaxToken];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof(buffer), t, std::chars_format::general, digits);
    os.write(buffer, r.ptr - buffer);
}

void TextOArchive::save(const float& t) {
    // 9 significant digits: every float reads back to the same bits.
    saveReal(t, std::numeric_limits<float>::max_digits10);
}

void TextOArchive::save(const double& t) {
    saveReal(t, std::numeric_limits<double>::max_digits10);
}

// ---- reading ---------------------------------------------------------------

TextIArchive::TextIArchive(std::istream& is) : Base(is, 0) {
    init();
}

TextIArchive::~TextIArchive() {}

template <class T>
void TextIArchive::loadReal(T& t) {
    char buffer[kMaxToken];
    std::size_t n = 0;
    is >> std::ws;
    while (n < sizeof(buffer)) {
        const int c = is.peek();
        if (c == std::char_traits<char>::eof() || std::isspace(static_cast<unsigned char>(c)))
            break;
        buffer[n++] = char(is.get());
    }
    const char* end = buffer + n;
    const std::from_chars_result r =
        n == sizeof(buffer) ? std::from_chars_result{buffer, std::errc::invalid_argument}
                            : std::from_chars(buffer, end, t, std::chars_format::general);
    if (n == 0 || r.ec != std::errc() || r.ptr != end) {
        is.setstate(std::ios::failbit);
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::input_stream_error);
    }
}

void TextIArchive::load(float& t) {
    loadReal(t);
}

void TextIArchive::load(double& t) {
    loadReal(t);
}

void TextIArchive::load(std::string& s) {
    // Only the signature is a string in these archives; its length must not
    // size a buffer from the text.
    std::size_t size = 0;
    Base::load(size);
    if (size > kMaxToken)
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::invalid_signature);
    is.get();
    s.assign(size, '\0');
    if (size > 0) is.read(&s[0], std::streamsize(size));
    checkStream();
}

void TextIArchive::load_override(boost::archive::class_id_type& t) {
    Base::load_override(t);
    const int kind = m_expected;
    m_expected = 0;
    const int id = t;
    if (id == -1) return;  // a null pointer
    if (kind == 0 || id < 0 || std::size_t(id) >= m_classes.size())
        throw Refusal{"a pointer names an unknown class"};
    if (!m_allowed.count({kind, m_classes[std::size_t(id)]}))
        throw Refusal{"a pointer names a class of the wrong kind"};
}

void TextIArchive::load_override(boost::archive::class_name_type&) {
    // Classes are never exported under a name.
    throw boost::archive::archive_exception(boost::archive::archive_exception::unregistered_class);
}

void TextIArchive::load_override(boost::archive::version_type& t) {
    Base::load_override(t);
    if (unsigned(t) != 0)
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::unsupported_class_version);
}

void TextIArchive::noteClass(const Serializer& s) {
    if (m_known.insert(&s).second) m_classes.push_back(&s);
}

void TextIArchive::register_basic_serializer(const Serializer& s) {
    noteClass(s);
    Base::register_basic_serializer(s);
}

void TextIArchive::load_object(void* t, const Serializer& s) {
    noteClass(s);
    Base::load_object(t, s);
}

std::uint64_t TextIArchive::remaining() {
    const std::streamsize n = is.rdbuf()->in_avail();
    return n > 0 ? std::uint64_t(n) : 0;
}

void TextIArchive::checkCount(std::uint64_t count, std::uint64_t bytesPerElement) {
    // Every element is at least one token and a separator.
    if (count > remaining() / bytesPerElement + 1)
        throw Refusal{"a count exceeds the archive's length"};
}

void TextIArchive::checkStream() {
    if (is.fail())
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::input_stream_error);
}

}  // namespace ArchiveDetail
}  // namespace MultiView
}  // namespace Halden
