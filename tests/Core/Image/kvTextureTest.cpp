#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kvHostMemory.h"
#include "kvImageTestSupport.h"
#include "kvTexture.h"

using Halden::PixelARGB16;
using Halden::PixelARGB8;
using Halden::PixelBGRA8;
using Halden::PixelSingle8;
using Halden::PixelSingleF;

namespace {

// Fills texel (i, j) of a float texture with f(i, j).
template <class F>
void fill(KvTextureSingleF& t, F f) {
    for (int j = 0; j < t.height(); ++j)
        for (int i = 0; i < t.width(); ++i) t.texel(i, j).value() = f(i, j);
}

float at(const KvTextureSingleF& t, int i, int j) {
    return t.texel(i, j).value();
}

TEST(KvPixel, WorkingValuesKeepTheStorageScaleAndOrder) {
    const PixelARGB16 white(32768, 32768, 32768, 32768);
    const auto w = Halden::Pixel::toWorking(white);
    EXPECT_EQ(w.a(), 32768.0f);
    const PixelARGB8 p(255, 10, 20, 30);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&p);
    EXPECT_EQ(bytes[0], 255);  // alpha first in memory
    EXPECT_EQ(bytes[3], 30);
    const PixelBGRA8 q(1, 2, 3, 4);
    EXPECT_EQ(q.b(), 1);
    EXPECT_EQ(q.a(), 4);
}

TEST(KvTexture, AllocationSizesAndLimit) {
    KvTextureSingleF empty;
    empty.resize(0, 5);
    EXPECT_NO_THROW(empty.allocate());
    EXPECT_EQ(empty.pixels, nullptr);

    KvTextureSingleF t;
    t.resize(3, 2);
    t.allocate();
    ASSERT_NE(t.pixels, nullptr);
    EXPECT_EQ(t.rowBytes, 12);
    EXPECT_EQ(t.handle->refCount(), 1u);

    KvTextureVec2 box;
    box.allocate(-2, 3, 5, 4);
    EXPECT_EQ(box.width(), 8);
    EXPECT_EQ(box.height(), 2);
    EXPECT_EQ(box.x.origin, -2);
    EXPECT_EQ(box.y.start, 3);
    EXPECT_EQ(box.rowBytes, 8 * 8);

    // 46341 x 46341 bytes is just above 2147483647.
    KvTextureByte big;
    big.resize(46341, 46341);
    kvRegisterTemplatesOnce();
    bool thrown = false;
    try {
        big.allocate();
    } catch (Halden::Exceptions::OutOfMemory& e) {
        thrown = true;
        EXPECT_EQ(kvMessageOf(e).rfind("'Image allocation' failed to allocate ", 0), 0u)
            << kvMessageOf(e);
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(big.pixels, nullptr);
    EXPECT_EQ(big.width(), 46341);  // sizes kept

    // Byte counts are 64-bit: a wide float texture over the limit is caught
    // before any 32-bit product can wrap.
    KvTextureARGBF wide;
    wide.resize(65536, 2048);
    EXPECT_THROW(wide.allocate(), Halden::Exceptions::OutOfMemory);
}

TEST(KvTexture, BuildSharesTheBufferAndDetachSeparates) {
    KvTextureSingleF a(4, 4);
    a.setOrigin(10, 20);
    a.setEdgeModes(KvTexAxis::eWrap, KvTexAxis::eMirror);
    a.setFillValue(PixelSingleF(0.25f));
    fill(a, [](int i, int j) { return float(i + 10 * j); });

    a.build(a);  // itself: nothing
    EXPECT_EQ(a.handle->refCount(), 1u);

    KvTextureSingleF b;
    b.build(a);
    EXPECT_EQ(b.pixels, a.pixels);
    EXPECT_EQ(b.width(), 4);
    EXPECT_EQ(b.x.origin, 10);
    EXPECT_EQ(b.y.origin, 20);
    EXPECT_EQ(b.y.edgeMode, KvTexAxis::eMirror);
    EXPECT_EQ(b.fillValue.value(), 0.25f);
    EXPECT_EQ(b.rowBytes, a.rowBytes);
    EXPECT_EQ(a.handle->refCount(), 2u);

    b.texel(1, 1).value() = 99.0f;
    EXPECT_EQ(at(a, 1, 1), 99.0f);

    EXPECT_TRUE(b.detach());
    EXPECT_NE(b.pixels, a.pixels);
    EXPECT_EQ(a.handle->refCount(), 1u);
    b.texel(2, 2).value() = -1.0f;
    EXPECT_EQ(at(a, 2, 2), 22.0f);
    EXPECT_EQ(at(b, 1, 1), 99.0f);

    KvTextureSingleF none;
    EXPECT_FALSE(none.detach());
}

TEST(KvTexture, CropMovesTheViewIntoTheSameBuffer) {
    KvTextureSingleF t(8, 8);
    t.setOrigin(10, 20);
    fill(t, [](int i, int j) { return float(i + 100 * j); });
    PixelSingleF* before = t.pixels;
    EXPECT_TRUE(t.crop(12, 20, 14, 25));
    EXPECT_EQ(t.pixels, before + 2);
    EXPECT_EQ(t.x.origin, 12);
    EXPECT_EQ(t.y.origin, 20);
    EXPECT_EQ(t.x.start, 2);
    EXPECT_EQ(t.y.start, 0);
    EXPECT_EQ(t.width(), 2);
    EXPECT_EQ(t.height(), 5);
    EXPECT_EQ(t.rowBytes, 8 * 4);
    EXPECT_FALSE(t.crop(30, 30, 40, 40));
    EXPECT_EQ(t.width(), 2);

    // A view built from the crop shows the cropped region; its private copy
    // is packed and keeps the values.
    KvTextureSingleF view;
    view.build(t);
    EXPECT_EQ(at(view, 0, 1), 102.0f);
    EXPECT_TRUE(view.detach());
    EXPECT_EQ(view.rowBytes, 2 * 4);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 2; ++i) EXPECT_EQ(at(view, i, j), float(i + 2 + 100 * j));

    KvTextureSingleF noPixels;
    noPixels.resize(4, 4);
    EXPECT_FALSE(noPixels.crop(0, 0, 2, 2));
}

// A host layer stored bottom-up: the view starts at the last memory row and
// steps backwards.
TEST(KvTexture, NegativeRowStrideAddressesAndCropsBottomUpBuffers) {
    const int w = 4, h = 3;
    std::vector<float> memory(w * h);
    for (int r = 0; r < h; ++r)  // memory row r holds image row h - 1 - r
        for (int i = 0; i < w; ++i) memory[r * w + i] = float(10 * (h - 1 - r) + i);
    KvTextureSingleF t;
    t.resize(w, h);
    Halden::auto_ref<Halden::Memory::Handle> owner(new Halden::Memory::SimpleHandle(memory.data()));
    t.setBuffer(owner, reinterpret_cast<PixelSingleF*>(memory.data()) + (h - 1) * w,
                -std::ptrdiff_t(w * sizeof(float)));
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) EXPECT_EQ(at(t, i, j), float(10 * j + i));
    EXPECT_FLOAT_EQ(t.sample(1.5f, 2.0f).value(), 16.0f);  // between rows 1 and 2

    KvTextureSingleF copy;
    copy.build(t);
    EXPECT_TRUE(copy.crop(1, 1, 3, 3));
    EXPECT_EQ(at(copy, 0, 0), 11.0f);
    EXPECT_EQ(at(copy, 1, 1), 22.0f);
    EXPECT_TRUE(copy.detach());
    EXPECT_GT(copy.rowBytes, 0);
    EXPECT_EQ(at(copy, 0, 1), 21.0f);
    t.clear();
    EXPECT_EQ(memory[0], 20.0f);  // the simple handle leaves the memory alone
}

struct SampleCase {
    int mode;
    float x;
    float expected;
};

TEST(KvTexture, BilinearSamplingUnderEachEdgeMode) {
    // Width 4, origin 0, every texel 200 except where noted, fill 0.
    KvTextureSingleF flat(4, 1);
    fill(flat, [](int, int) { return 200.0f; });
    const SampleCase black[] = {{0, 4.0f, 100.0f}, {0, 4.5f, 0.0f},  {0, 9.0f, 0.0f},
                                {0, 0.0f, 100.0f}, {0, -0.5f, 0.0f}, {0, 2.0f, 200.0f}};
    for (const SampleCase& c : black)
        EXPECT_FLOAT_EQ(flat.sample(c.x, 0.5f).value(), c.expected) << c.x;

    KvTextureSingleF ramp(4, 2);
    fill(ramp, [](int i, int j) { return float(100 * (i + 1) + j); });
    ramp.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    EXPECT_FLOAT_EQ(ramp.sample(1.0f, 0.5f).value(), 150.0f);   // half way
    EXPECT_FLOAT_EQ(ramp.sample(0.75f, 0.5f).value(), 125.0f);  // a quarter
    EXPECT_FLOAT_EQ(ramp.sample(7.0f, 0.5f).value(), 400.0f);
    EXPECT_FLOAT_EQ(ramp.sample(7.0f, 1.0f).value(), 400.5f);  // along y only
    ramp.setEdgeModes(KvTexAxis::eWrap, KvTexAxis::eClamp);
    EXPECT_FLOAT_EQ(ramp.sample(4.0f, 0.5f).value(), 250.0f);  // columns 3 and 0
    ramp.setEdgeModes(KvTexAxis::eMirror, KvTexAxis::eClamp);
    EXPECT_FLOAT_EQ(ramp.sample(4.0f, 0.5f).value(), 400.0f);  // column 3 repeated

    for (float x : {0.3f, 1.7f, 3.5f}) {
        EXPECT_EQ(ramp.sampleRect(x, 0.2f, x, 0.2f).value(),
                  ramp.sampleAround(x, 0.2f, 5.0f, 5.0f).value());
    }
    EXPECT_EQ(ramp.sampleRect(2, 2, 4, 4).value(), ramp.sample(3, 3).value());
    EXPECT_EQ(ramp.sampleAround(3, 3, 1, 1).value(), ramp.sample(3, 3).value());

    KvTextureSingleF one(1, 1);
    one.texel(0, 0).value() = 8.0f;
    one.setFillValue(PixelSingleF(4.0f));
    EXPECT_EQ(one.sample(0.5f, 0.5f).value(), 8.0f);
    EXPECT_FLOAT_EQ(one.sample(0.0f, 0.0f).value(), (3 * 4.0f + 8.0f) / 4);
    one.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    EXPECT_EQ(one.sample(-3.0f, 7.0f).value(), 8.0f);

    KvTextureSingleF zero;
    KV_EXPECT_THROW_MSG(zero.sample(0, 0), Halden::Exceptions::OutOfRange,
                        "'Texture has zero resolution.' out of range");
}

// Far outside, infinite and NaN positions on a 4-wide ramp (texels 100 to
// 400, fill -7): the index saturates instead of overflowing, so each edge
// mode answers as it does for the saturated texel; NaN is no position and
// reads the fill value under every mode.
// A tap as its parts define it: the floor of the texel-relative position,
// the fraction above it and the axis's neighbours.
KvTextureSingleF::Tap definedTap(const KvTexAxis& axis, float p) {
    const float u = (p - 0.5f) - float(axis.origin);
    const int i = KvTexelMath::floorToInt(u);
    KvTextureSingleF::Tap t;
    t.nan = std::isnan(u);
    t.f = KvTexelMath::fractionAbove(u, i);
    t.adjacent = axis.neighbours(i, &t.i0, &t.i1);
    return t;
}

// Around every texel boundary, far outside and at NaN, on short axes under
// each edge mode and off the origin.
TEST(KvTexture, TapsFollowTheirDefinition) {
    std::vector<float> offsets = {0.0f, 0.25f, 0.5f, 0.75f, 1e-6f, -1e-6f, -0.0f};
    offsets.push_back(std::nextafter(0.0f, 1.0f));
    offsets.push_back(std::nextafter(0.5f, 0.0f));
    offsets.push_back(std::nextafter(0.5f, 1.0f));
    const float far[] = {std::numeric_limits<float>::quiet_NaN(),
                         INFINITY,
                         -INFINITY,
                         3.0e9f,
                         -3.0e9f,
                         2147483520.0f,
                         2147483648.0f,
                         16777217.0f};
    int inside = 0;
    for (const int mode : {int(KvTexAxis::eBlack), int(KvTexAxis::eClamp), int(KvTexAxis::eMirror),
                           int(KvTexAxis::eWrap)}) {
        for (const int size : {1, 2, 5}) {
            for (const int origin : {0, -3, 7}) {
                KvTexAxis axis;
                axis.size = size;
                axis.origin = origin;
                axis.edgeMode = mode;
                std::vector<float> positions(std::begin(far), std::end(far));
                for (int k = -3; k <= size + 3; ++k)
                    for (const float d : offsets) {
                        positions.push_back(float(origin + k) + 0.5f + d);
                        positions.push_back(float(origin + k) + 0.5f - d);
                    }
                for (const float p : positions) {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << " size " << size
                                                    << " origin " << origin << " at " << p);
                    const KvTextureSingleF::Tap got = KvTextureSingleF::tap(axis, p);
                    const KvTextureSingleF::Tap want = definedTap(axis, p);
                    ASSERT_EQ(got.i0, want.i0);
                    ASSERT_EQ(got.i1, want.i1);
                    ASSERT_EQ(std::memcmp(&got.f, &want.f, sizeof got.f), 0)
                        << got.f << " " << want.f;
                    ASSERT_EQ(got.adjacent, want.adjacent);
                    ASSERT_EQ(got.nan, want.nan);
                    if (got.adjacent && got.i0 >= 0 && got.i1 == got.i0 + 1) ++inside;
                }
            }
        }
    }
    EXPECT_GT(inside, 0);
}

TEST(KvTexture, SamplingFarOutsideGivesTheEdgeModesAnswer) {
    KvTextureSingleF ramp(4, 1);
    fill(ramp, [](int i, int) { return float(100 * (i + 1)); });
    ramp.setFillValue(PixelSingleF(-7.0f));
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Mode {
        int mode;
        float below, above;  // the answer left and right of the texture
    };
    // Wrap and mirror read the texel of the saturated index: 2^31 is a whole
    // number of periods, so the lowest index lands on texel 0; the highest
    // on texel 3 (wrap) or on texel 0 again (mirror's period of 8).
    const Mode modes[] = {{KvTexAxis::eBlack, -7.0f, -7.0f},
                          {KvTexAxis::eClamp, 100.0f, 400.0f},
                          {KvTexAxis::eWrap, 100.0f, 400.0f},
                          {KvTexAxis::eMirror, 100.0f, 100.0f}};
    for (const Mode& m : modes) {
        ramp.setEdgeModes(m.mode, KvTexAxis::eClamp);
        for (float x : {-3e9f, -1e30f, -inf})
            EXPECT_EQ(ramp.sample(x, 0.5f).value(), m.below) << m.mode << " at " << x;
        for (float x : {3e9f, 1e30f, inf})
            EXPECT_EQ(ramp.sample(x, 0.5f).value(), m.above) << m.mode << " at " << x;
        EXPECT_EQ(ramp.sample(nan, 0.5f).value(), -7.0f) << m.mode;
        EXPECT_EQ(ramp.sample(2.0f, nan).value(), -7.0f) << m.mode;
        // The other axis saturates the same way.
        ramp.setEdgeModes(KvTexAxis::eClamp, m.mode);
        EXPECT_EQ(ramp.sample(0.5f, -inf).value(), m.mode == KvTexAxis::eBlack ? -7.0f : 100.0f);
    }
    EXPECT_EQ(KvTexelMath::floorToInt(-inf), -2147483647 - 1);
    EXPECT_EQ(KvTexelMath::floorToInt(-3e9f), -2147483647 - 1);
    EXPECT_EQ(KvTexelMath::floorToInt(inf), 2147483647);
    EXPECT_EQ(KvTexelMath::floorToInt(-2.5f), -3);
}

TEST(KvTexture, ColourAndIntegerTexturesSampleOnTheStorageScale) {
    KvTextureARGB8 argb(1, 1);
    argb.texel(0, 0) = PixelARGB8(255, 10, 20, 30);
    const auto a = argb.sample(0.5f, 0.5f);
    EXPECT_EQ(a.a(), 255.0f);
    EXPECT_EQ(a.b(), 30.0f);
    float result[4];
    sampleBilinearARGB8(result, argb, 0.5f, 0.5f);
    EXPECT_EQ(result[1], 10.0f);

    KvTextureARGB16 deep(2, 1);
    deep.texel(0, 0) = PixelARGB16(40000, 0, 0, 0);
    deep.texel(1, 0) = PixelARGB16(40000, 0, 0, 0);
    EXPECT_EQ(deep.sample(0.5f, 0.5f).a(), 40000.0f);
    deep.setFillValue(PixelARGB16(40000, 0, 0, 0));
    EXPECT_EQ(deep.sample(-5.0f, 0.5f).a(), 40000.0f);

    KvTextureBGRA8 bgra(1, 1);
    bgra.texel(0, 0) = PixelBGRA8(10, 20, 30, 40);
    const auto q = bgra.sample(0.5f, 0.5f);
    EXPECT_EQ(q.v[0], 10.0f);
    EXPECT_EQ(q.a(), 40.0f);

    // Bytes interpolate in truncated stages; 8-bit masks in float.
    KvTextureByte bytes(2, 2);
    KvTextureSingle8 mask(2, 2);
    for (int j = 0; j < 2; ++j) {
        bytes.texel(0, j) = 0;
        bytes.texel(1, j) = 255;
        mask.texel(0, j) = PixelSingle8(0);
        mask.texel(1, j) = PixelSingle8(255);
    }
    EXPECT_EQ(bytes.sample(1.0f, 1.0f), 127);
    EXPECT_EQ(mask.sample(1.0f, 1.0f).value(), 127.5f);

    KvTextureVec2 grad(2, 1);
    grad.texel(0, 0) = GmVec2(0.0f, 10.0f);
    grad.texel(1, 0) = GmVec2(4.0f, 20.0f);
    const GmVec2 g = grad.sample(1.25f, 0.5f);
    EXPECT_FLOAT_EQ(g.x, 3.0f);
    EXPECT_FLOAT_EQ(g.y, 17.5f);
}

// Host memory: blocks allocated inside a host call come from the host's
// handles and go back there exactly once, whichever thread state frees them.
struct HostCounters {
    int created = 0, disposed = 0, locked = 0, unlocked = 0;
    bool refuse = false;
};

HostCounters gHost;

void* hostNew(void* ctx, std::size_t n) {
    HostCounters* c = static_cast<HostCounters*>(ctx);
    if (c->refuse) return nullptr;
    ++c->created;
    return std::malloc(n);
}
void* hostLock(void* ctx, void* h) {
    ++static_cast<HostCounters*>(ctx)->locked;
    return h;
}
void hostUnlock(void* ctx, void*) {
    ++static_cast<HostCounters*>(ctx)->unlocked;
}
void hostDispose(void* ctx, void* h) {
    ++static_cast<HostCounters*>(ctx)->disposed;
    std::free(h);
}

class HostMemory : public ::testing::Test {
protected:
    void SetUp() override {
        gHost = HostCounters();
        const Halden::Memory::HostHandleCallbacks cb = {&gHost, hostNew, hostLock, hostUnlock,
                                                        hostDispose};
        Halden::Memory::setHostHandleCallbacks(&cb);
    }
    void TearDown() override { Halden::Memory::setHostHandleCallbacks(nullptr); }
};

TEST_F(HostMemory, LastReferenceFreesTheHostBlockExactlyOnce) {
    auto* shared = new KvTextureSingleF();
    {
        Halden::Memory::HostCallScope call;
        EXPECT_TRUE(Halden::Memory::insideHostCall());
        shared->resize(16, 16);
        shared->allocate();
    }
    EXPECT_FALSE(Halden::Memory::insideHostCall());
    EXPECT_EQ(gHost.created, 1);
    {
        KvTextureSingleF second;
        second.build(*shared);
        delete shared;  // outside the host call: the block lives on in `second`
        EXPECT_EQ(gHost.disposed, 0);
        second.texel(15, 15).value() = 1.0f;
    }
    EXPECT_EQ(gHost.disposed, 1);
    EXPECT_EQ(gHost.unlocked, 1);

    // Heap blocks never reach the host, even when freed inside a call.
    auto* heap = new KvTextureSingleF(8, 8);
    {
        Halden::Memory::HostCallScope call;
        delete heap;
    }
    EXPECT_EQ(gHost.created, 1);
    EXPECT_EQ(gHost.disposed, 1);
}

// A frame's large images freed inside a call serve the next frame's of the
// same size without a new handle; every handle is back with the host when
// the outermost call ends, also those a nested call freed.
TEST_F(HostMemory, LargeBlocksFreedInACallServeTheSameCall) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer every block goes back at once";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "under AddressSanitizer every block goes back at once";
#endif
#endif
    {
        Halden::Memory::HostCallScope call;
        for (int frame = 0; frame < 5; ++frame) {
            KvTextureSingleF big(512, 512), small(8, 8), other(256, 512);
            big.texel(511, 511).value() = float(frame);
            other.texel(0, 0).value() = 1.0f;
        }
        EXPECT_EQ(gHost.created, 3 + 4);  // the small one each frame, the large two once
        {
            Halden::Memory::HostCallScope nested;
            KvTextureSingleF big(512, 512);
        }
        EXPECT_EQ(gHost.created, 3 + 4);
        EXPECT_EQ(gHost.disposed, 5);
    }
    EXPECT_EQ(gHost.disposed, gHost.created);
    EXPECT_EQ(gHost.unlocked, gHost.locked);
}

TEST_F(HostMemory, RefusedHostMemoryRaisesOutOfMemory) {
    gHost.refuse = true;
    Halden::Memory::HostCallScope call;
    KvTextureSingleF t;
    t.resize(5, 5);
    KV_EXPECT_THROW_MSG(t.allocate(), Halden::Exceptions::OutOfMemory,
                        "'Image allocation' failed to allocate 100 bytes");
    EXPECT_EQ(t.pixels, nullptr);
    EXPECT_EQ(t.width(), 5);
}

TEST(KvTexture, DeleteTextureVectorReleasesEveryTexture) {
    std::vector<KvTextureSingleF*> textures;
    KvTextureSingleF keeper(2, 2);
    for (int k = 0; k < 3; ++k) {
        textures.push_back(new KvTextureSingleF());
        textures.back()->build(keeper);
    }
    EXPECT_EQ(keeper.handle->refCount(), 4u);
    deleteTextureVector(textures);
    EXPECT_TRUE(textures.empty());
    EXPECT_EQ(keeper.handle->refCount(), 1u);
}

}  // namespace
