#ifndef KV_TEXT_ARCHIVE_H
#define KV_TEXT_ARCHIVE_H

// The text archives behind the scene and render-feature archives: boost's
// text archives with two changes. Numbers are written in general notation
// with enough digits to read back exactly (boost's own form is scientific),
// and non-finite values as "nan", "inf" and "-inf", which the reader parses
// back. The reader is hardened for archive text from a project file: boost's
// loader indexes its class table with the class identifier it reads and
// sizes strings from the text, so this reader checks every class identifier
// against the classes registered so far and against the kind of pointer
// being read, refuses class names and long strings, and lets containers
// check a count against the text that is left.

#include <cstdint>
#include <istream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>

namespace Halden {
namespace MultiView {
namespace ArchiveDetail {

// A failure that the archive functions report with this cause text.
struct Refusal {
    std::string cause;
};

class TextOArchive : public boost::archive::text_oarchive_impl<TextOArchive> {
    typedef boost::archive::text_oarchive_impl<TextOArchive> Base;
    friend class boost::archive::detail::interface_oarchive<TextOArchive>;
    friend class boost::archive::basic_text_oarchive<TextOArchive>;
    friend class boost::archive::save_access;

public:
    // Flags 0: with the header, in the stream's locale (the callers hand in
    // a stream with the classic locale).
    explicit TextOArchive(std::ostream& os);
    ~TextOArchive() override;

    using Base::save;
    void save(const float& t);
    void save(const double& t);

    // An object reference starts a new line, as an object identifier does.
    using Base::save_override;
    void save_override(const boost::archive::object_reference_type& t) {
        this->newline();
        Base::save_override(t);
    }

private:
    template <class T>
    void saveReal(T t, int digits);
};

class TextIArchive : public boost::archive::text_iarchive_impl<TextIArchive> {
    typedef boost::archive::text_iarchive_impl<TextIArchive> Base;
    friend class boost::archive::detail::interface_iarchive<TextIArchive>;
    friend class boost::archive::basic_text_iarchive<TextIArchive>;
    friend class boost::archive::load_access;

public:
    typedef boost::archive::detail::basic_iserializer Serializer;

    // Reads and checks the header.
    explicit TextIArchive(std::istream& is);
    ~TextIArchive() override;

    using Base::load;
    void load(float& t);
    void load(double& t);
    void load(std::string& s);

    using Base::load_override;
    void load_override(boost::archive::class_id_type& t);
    void load_override(boost::archive::class_name_type& t);
    // Every class is at version 0; boost itself no longer refuses newer ones.
    void load_override(boost::archive::version_type& t);

    // Mirrors of the two ways boost registers a class, so that the reader
    // knows the class behind every identifier it hands out.
    void register_basic_serializer(const Serializer& s);
    void load_object(void* t, const Serializer& s);

    // The next class identifier belongs to a pointer of this kind (0: no
    // pointer is expected); it must be -1 or name one of allow()'s classes.
    void expectPointer(int kind) { m_expected = kind; }
    void allow(int kind, const Serializer& s) { m_allowed.insert({kind, &s}); }

    // Characters not yet read: a container of n elements needs at least n
    // tokens, so a larger count cannot be genuine.
    std::uint64_t remaining();
    void checkCount(std::uint64_t count, std::uint64_t bytesPerElement);

    // The stream has not failed (the last token of an archive is tested
    // like every other).
    void checkStream();

    // What the archive's user keeps for the serialisation functions (the
    // scene loader's record of the objects it created).
    void* context = nullptr;

private:
    template <class T>
    void loadReal(T& t);
    void noteClass(const Serializer& s);

    std::vector<const Serializer*> m_classes;
    std::set<const Serializer*> m_known;
    std::set<std::pair<int, const Serializer*>> m_allowed;
    int m_expected = 0;
};

}  // namespace ArchiveDetail
}  // namespace MultiView
}  // namespace Halden

#endif
