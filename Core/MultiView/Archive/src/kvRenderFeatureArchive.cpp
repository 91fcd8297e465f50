/*
 * Saves and loads overlay markers as text archives, with one serialize function per type covering
 * both directions. The public functions forward to two templates, so a whole container and a
 * single record take the same path. Saving builds the complete text in memory before touching the
 * caller's stream, and loading fills a temporary that replaces the caller's object only at the
 * end.
 */
#include "kvRenderFeatureArchive.h"

#include <cstdint>
#include <utility>

#include <boost/serialization/serialization.hpp>

#include "kvArchiveSerialize.h"

namespace boost {
namespace serialization {

using Halden::Vantage::Render3DFeatureContainer;
using Halden::Vantage::Render3DFeatureData;

template <class Archive>
void serialize(Archive& ar, Render3DFeatureData& d, const unsigned int) {
    // The order of these fields is the stored format; changing it would make existing archives
    // load wrongly.
    ar& d.id;
    ar& d.position;
    ar& d.spareFlag;
    ar& d.selected;
}

template <class Archive>
void serialize(Archive& ar, std::vector<Render3DFeatureData>& v, const unsigned int) {
    namespace Detail = Halden::MultiView::ArchiveDetail;
    if constexpr (Archive::is_loading::value) {
        std::uint64_t count = 0;
        ar& count;
        // Has to sit between the count and the elements, where the save branch writes it; archives
        // of library version 3 or lower carry none.
        Detail::loadElementVersion(ar);
        // An element is at least its four numbers.
        ar.checkCount(count, 8);
        v.clear();
        for (std::uint64_t i = 0; i < count; ++i) {
            Render3DFeatureData d;
            ar& d;
            v.push_back(d);
        }
    } else {
        std::uint64_t count = v.size();
        ar& count;
        Detail::saveElementVersion(ar);
        for (Render3DFeatureData& d : v) ar& d;
    }
}

template <class Archive>
void serialize(Archive& ar, Render3DFeatureContainer& c, const unsigned int) {
    ar& c.frame;
    ar& c.features;
}

}  // namespace serialization
}  // namespace boost

namespace Halden {
namespace Vantage {

namespace {

const char* const kFile = "Core/MultiView/src/kvRenderFeatureArchive";
const char* const kArchive = "render-feature archive";

template <class T>
void saveArchive(std::ostream& os, const T& object) {
    // A serialisation failure throws here, before anything has reached os.
    const std::string text =
        MultiView::ArchiveDetail::runSave(kFile, kArchive, [&](std::ostream& out) {
            MultiView::ArchiveDetail::TextOArchive ar(out);
            ar << object;
        });
    MultiView::ArchiveDetail::writeText(kFile, kArchive, os, text);
}

template <class T>
void loadArchive(std::istream& is, T& object) {
    T fresh;
    // The discard callback is empty because fresh holds its markers by value and frees them itself
    // when the exception unwinds.
    MultiView::ArchiveDetail::runLoad(
        kFile, kArchive, is,
        [&](std::istream& in) {
            MultiView::ArchiveDetail::TextIArchive ar(in);
            ar >> fresh;
            ar.checkStream();
        },
        []() {});
    // Reached only when runLoad returns normally, so a failed load leaves object as it was.
    object = std::move(fresh);
}

}  // namespace

void saveRenderFeatureArchive(std::ostream& os, const Render3DFeatureContainer& container) {
    saveArchive(os, container);
}

void loadRenderFeatureArchive(std::istream& is, Render3DFeatureContainer& container) {
    loadArchive(is, container);
}

void saveRenderFeatureRecordArchive(std::ostream& os, const Render3DFeatureData& record) {
    saveArchive(os, record);
}

void loadRenderFeatureRecordArchive(std::istream& is, Render3DFeatureData& record) {
    loadArchive(is, record);
}

}  // namespace Vantage
}  // namespace Halden
