// Layer-to-texture conversion: colour layers wrapped in place, masks
// computed per pixel on all processors.

#include <algorithm>
#include <map>
#include <vector>

#include "kvAEClip.h"
#include "kvAEHaldenFunctions.h"
#include "kvMultiProcessor.h"

namespace Halden {

namespace {
// The parameter check-outs that textures hold, per call record of this
// thread.
thread_local std::map<std::uint64_t, std::vector<AEDataHandle*>> tOpenLayers;
}  // namespace

// Wraps a host layer's pixels and, where needed, takes on the duty to check the parameter in
// again. Without pixel data or a call on this thread there is no such duty.
AEDataHandle::AEDataHandle(void* lastRow, std::int32_t checkoutId, const PF_ParamDef& record)
    : m_data(lastRow), m_checkoutId(checkoutId), m_record(record) {
    if (!m_record.u.ld.data || AfterEffects::hasNoZeitgeist()) return;
    const AfterEffects::Zeitgeist* z = AfterEffects::currentZeitgeist();
    // Layers from the smart-render callbacks belong to the host for the
    // render.
    const bool inRender = z->cmd == PF_Cmd_RENDER || z->cmd == PF_Cmd_SMART_RENDER;
    // Both conditions count: a negative id is registered for check-in even during a render, and a
    // non-negative one outside a render is too.
    if (m_checkoutId >= 0 && inRender) return;
    // The serial and in_data are stored because the check-in may run while a nested call's record
    // is on top of the stack.
    m_call = z->serial;
    m_in = z->in_data;
    m_open = true;
    // The list holds the raw address; checkIn, run at the latest by the destructor, takes it out
    // again.
    tOpenLayers[m_call].push_back(this);
}

AEDataHandle::~AEDataHandle() {
    checkIn();
}

// Works once per handle. Both the end of the call and the destructor come here, and whichever is
// second finds m_open false and returns.
void AEDataHandle::checkIn() {
    if (!m_open) return;
    m_open = false;
    auto it = tOpenLayers.find(m_call);
    if (it != tOpenLayers.end()) {
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        // Empty lists are removed so that the map does not grow with each call that had layers.
        if (list.empty()) tOpenLayers.erase(it);
    }
    if (m_in && m_in->inter.checkin_param) m_in->inter.checkin_param(m_in->effect_ref, &m_record);
}

namespace AfterEffects {

// Called by popZeitgeist while the call is still current. Textures may outlive the call, so their
// parameters are checked in here; their later destruction then does nothing.
void checkInCallLayers(const Zeitgeist* call) {
    auto it = tOpenLayers.find(call->serial);
    if (it == tOpenLayers.end()) return;
    // A copy, because each checkIn erases itself from the original list, and the last one removes
    // the list from the map.
    const std::vector<AEDataHandle*> open = it->second;
    for (AEDataHandle* h : open) h->checkIn();
    tOpenLayers.erase(call->serial);
}

}  // namespace AfterEffects

namespace AfterEffects {

namespace {

// Declared without a general definition, so a pixel type with no specialization below fails to
// compile.
template <class P>
struct DepthOf;
template <>
struct DepthOf<PixelARGB8> {
    typedef PixelSingle8 Mask;
    static constexpr float kWhite = 255.f;
    static constexpr bool kInteger = true;
};
template <>
struct DepthOf<PixelARGB16> {
    typedef PixelSingle16 Mask;
    // White is 32768 in this depth, not 65535, so a stored 16-bit value can lie above white.
    static constexpr float kWhite = 32768.f;
    static constexpr bool kInteger = true;
};
template <>
struct DepthOf<PixelARGBF> {
    typedef PixelSingleF Mask;
    static constexpr float kWhite = 1.f;
    static constexpr bool kInteger = false;
};

// The four operations; channel 0 is alpha in memory order.
enum class MaskOp { eGrey, eInvertedGrey, eChannel, eInvertedChannel };

// Computes one mask value in the pixel's own scale. The integer depths drop the fraction: 8-bit
// colour 100, 150, 201 has the mean 150.33, so grey gives 150 and inverted grey 104, which add up
// to 254 and not 255.
template <MaskOp op, class P>
float maskValue(const P& p) {
    typedef DepthOf<P> D;
    const float r = float(p.v[1]), g = float(p.v[2]), b = float(p.v[3]), a = float(p.v[0]);
    switch (op) {
        case MaskOp::eGrey:
            if constexpr (std::is_same_v<P, PixelARGB8>)
                return float(int((r + g + b) / 3.f / 255.f * 255.f));
            if constexpr (std::is_same_v<P, PixelARGB16>) return float(int((r + g + b) / 3.f));
            return (r + g + b) / 3.f;
        case MaskOp::eInvertedGrey:
            if constexpr (std::is_same_v<P, PixelARGB8>)
                return float(int(255.f - (r + g + b) / 3.f / 255.f * 255.f));
            if constexpr (std::is_same_v<P, PixelARGB16>)
                return float(int(32768.f - (r + g + b) / 3.f));
            return 1.f - (r + g + b) / 3.f;
        case MaskOp::eChannel:
            // Alpha above white is cut: 40000 becomes 32768. The inverted case would give -7232
            // and is clamped to 0. The 8-bit type cannot exceed its white.
            if constexpr (std::is_same_v<P, PixelARGB16>) return std::min(a, D::kWhite);
            return a;
        case MaskOp::eInvertedChannel:
            if constexpr (std::is_same_v<P, PixelARGB16>)
                return std::clamp(D::kWhite - a, 0.f, D::kWhite);
            // Float is not clamped, so an alpha of 1.5 gives -0.5.
            return D::kWhite - a;
    }
    return 0.f;
}

// One mask operation over every row of the output, rows split between the
// processors. Input and output share their geometry.
template <class P>
class MaskProcessor : public KvMultiProcessor {
public:
    typedef typename DepthOf<P>::Mask M;
    // The textures are held by reference and must outlive run().
    MaskProcessor(const KvTexture<P>& in, KvTexture<M>& out, MaskOp op)
        : in(in), out(out), op(op) {}
    void processThread() override {
        int begin = 0, end = out.height();
        // Starts from the full height and narrows begin and end to this thread's share, so no two
        // threads write the same row.
        splitRange(*this, begin, end);
        // The operation chosen once, so that each row's loop has one body.
        switch (op) {
            case MaskOp::eGrey:
                return rows<MaskOp::eGrey>(begin, end);
            case MaskOp::eInvertedGrey:
                return rows<MaskOp::eInvertedGrey>(begin, end);
            case MaskOp::eChannel:
                return rows<MaskOp::eChannel>(begin, end);
            case MaskOp::eInvertedChannel:
                return rows<MaskOp::eInvertedChannel>(begin, end);
        }
    }

private:
    template <MaskOp o>
    void rows(int begin, int end) {
        // Only the output's size is consulted; the input is read at the same positions, which is
        // why both must have the same geometry.
        const int w = out.width();
        for (int j = begin; j < end; ++j) {
            const P* src = in.row(j);
            M* dst = out.row(j);
            for (int i = 0; i < w; ++i)
                dst[i].v[0] = typename M::StorageChannel(maskValue<o>(src[i]));
        }
    }

    const KvTexture<P>& in;
    KvTexture<M>& out;
    MaskOp op;
};

}  // namespace

// Converts an edge colour in red, green, blue, alpha order to a pixel with alpha first. Values are
// clamped and then truncated: 0.5 becomes 127 in 8 bits and 16384 in 16 bits, and 2.0 becomes
// white.
template <class P>
P colourToPixel(const float edge[4]) {
    const float white = DepthOf<P>::kWhite;
    auto channel = [white](float c) {
        return typename P::StorageChannel(std::clamp(c * white, 0.f, white));
    };
    P p;
    p.v[0] = channel(edge[3]);
    p.v[1] = channel(edge[0]);
    p.v[2] = channel(edge[1]);
    p.v[3] = channel(edge[2]);
    return p;
}

template <class P>
bool wrapLayer(const PF_LayerDef& world, const PF_ParamDef& record, std::int32_t checkoutId,
               KvTexIndexer* image, const LayerGeometry& geometry, const float edge[4]) {
    auto* texture = dynamic_cast<KvTexture<P>*>(image);
    // A texture of another pixel type is refused before a handle exists, so nothing is registered
    // or changed.
    if (!texture) return false;
    // Points at the world's last row; with the negative row step given to setBuffer, texture row 0
    // is that last row. For 1080 rows of 7680 bytes the offset is 8286720. The product is formed
    // in ptrdiff_t so that large layers do not overflow 32 bits.
    char* lastRow = static_cast<char*>(world.data) +
                    std::ptrdiff_t(world.rowbytes) * std::ptrdiff_t(world.height - 1);
    std::int32_t originY = world.origin_y;
    // Measures the origin from the opposite edge: with flipBase 1080, height 200 and origin_y 100
    // the result is 780.
    if (geometry.flip) originY = geometry.flipBase - world.height - world.origin_y;
    // The texture receives this handle along with the pixels, which ties the check-in to the
    // buffer's lifetime.
    auto_ref<Memory::Handle> handle(new AEDataHandle(lastRow, checkoutId, record));
    texture->clear();
    texture->x.size = world.width;
    texture->y.size = world.height;
    texture->setBuffer(handle, static_cast<P*>(handle->data()), -std::ptrdiff_t(world.rowbytes));
    texture->x.origin = texture->x.start = world.origin_x;
    texture->y.origin = texture->y.start = originY;
    // Integer textures get a default pixel as their fill value and ignore the edge colour; only
    // float takes it, clamped to 0 to 1. extractMask relies on knowing this difference.
    if constexpr (DepthOf<P>::kInteger) {
        texture->setFillValue(P());
    } else {
        P fill;
        fill.v[0] = std::clamp(edge[3], 0.f, 1.f);
        fill.v[1] = std::clamp(edge[0], 0.f, 1.f);
        fill.v[2] = std::clamp(edge[1], 0.f, 1.f);
        fill.v[3] = std::clamp(edge[2], 0.f, 1.f);
        texture->setFillValue(fill);
    }
    return true;
}

template <class P>
bool extractMask(const PF_LayerDef& world, const PF_ParamDef& record, std::int32_t checkoutId,
                 KvTexIndexer* image, const LayerGeometry& geometry, const float edge[4],
                 std::int32_t choice) {
    typedef typename DepthOf<P>::Mask M;
    auto* mask = dynamic_cast<KvTexture<M>*>(image);
    if (!mask) return false;
    const float white = DepthOf<P>::kWhite;
    P fill;
    {
        // The temporary wrap goes (and with it a parameter check-out) before
        // this returns: a mask keeps no hold on the host's layer.
        KvTexture<P> colour;
        // The result needs no test: colour has exactly the type the cast inside asks for.
        wrapLayer<P>(world, record, checkoutId, &colour, geometry, edge);
        // wrapLayer leaves integer textures with a default fill, so the edge colour is put in here
        // before it is read as the base of the mask's fill.
        if constexpr (DepthOf<P>::kInteger) colour.setFillValue(colourToPixel<P>(edge));
        fill = colour.fillValue;
        mask->clear();
        // Copying both axes gives the mask the same size and origin as the colour texture, which
        // MaskProcessor depends on.
        mask->x = colour.x;
        mask->y = colour.y;
        mask->setFillValue(M());
        mask->allocate();
        M meanFill;
        // Integer depths average with whole numbers: 255, 128, 0 sums to 383 and gives 127.
        if constexpr (DepthOf<P>::kInteger)
            meanFill.v[0] =
                typename M::StorageChannel((int(fill.v[1]) + int(fill.v[2]) + int(fill.v[3])) / 3);
        else
            meanFill.v[0] = (fill.v[1] + fill.v[2] + fill.v[3]) / 3.f;
        mask->setFillValue(meanFill);
        // The mean fill set just above stays in force on this path; only the pixels inside are
        // black.
        if (choice < 0) {
            // No choice parameter: nothing is written, so the mask is black.
            if (mask->pixels)
                for (int j = 0; j < mask->height(); ++j)
                    std::fill(mask->row(j), mask->row(j) + mask->width(), M());
            return true;
        }
        MaskOp op;
        M maskFill = meanFill;
        switch (choice) {
            case eSrcLuminance:
            case eMatteLuminance:
                op = MaskOp::eGrey;
                break;
            case eSrcInvertedLuminance:
            case eMatteInvertedLuminance:
                op = MaskOp::eInvertedGrey;
                // The float mean is subtracted before truncating: for 255, 128, 0 that is 255 -
                // 127.67 = 127.33, stored as 127.
                maskFill.v[0] = typename M::StorageChannel(
                    white - (float(fill.v[1]) + float(fill.v[2]) + float(fill.v[3])) / 3.f);
                break;
            case eSrcAlpha:
            case eMatteAlpha:
                op = MaskOp::eChannel;
                maskFill.v[0] = typename M::StorageChannel(fill.v[0]);
                break;
            case eSrcInvertedAlpha:
            case eMatteInvertedAlpha:
                op = MaskOp::eInvertedChannel;
                maskFill.v[0] = typename M::StorageChannel(white - float(fill.v[0]));
                break;
            default:
                // An unknown choice empties the mask again, so the caller does not get an
                // allocated but uncomputed one together with false.
                mask->clear();
                return false;
        }
        // Without pixels there is nothing to compute, but the mask still gets its fill value and
        // counts as a success.
        if (mask->pixels) {
            MaskProcessor<P> processor(colour, *mask, op);
            processor.run();
        }
        // The fill has been through the same operation as the pixels, so the area outside the
        // layer matches the inside.
        mask->setFillValue(maskFill);
    }
    return true;
}

// The template bodies are in this source file, so other files can link only to the depths
// instantiated here. A new depth needs a DepthOf specialization and a line below.
#define KV_AE_LAYER_TEXTURE(P)                                                         \
    template P colourToPixel<P>(const float[4]);                                       \
    template bool wrapLayer<P>(const PF_LayerDef&, const PF_ParamDef&, std::int32_t,   \
                               KvTexIndexer*, const LayerGeometry&, const float[4]);   \
    template bool extractMask<P>(const PF_LayerDef&, const PF_ParamDef&, std::int32_t, \
                                 KvTexIndexer*, const LayerGeometry&, const float[4],  \
                                 std::int32_t);
KV_AE_LAYER_TEXTURE(PixelARGB8)
KV_AE_LAYER_TEXTURE(PixelARGB16)
KV_AE_LAYER_TEXTURE(PixelARGBF)

}  // namespace AfterEffects
}  // namespace Halden
