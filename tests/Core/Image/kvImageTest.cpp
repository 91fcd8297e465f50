/*
 * Covers image descriptors, the pixel buffer an Image allocates from one, and the casts that let a
 * texture use that buffer. Sizes derive from bit depth, pixel type and data window, and the later
 * tests build on those figures for allocation, addressing and reuse. Descriptor and buffer can
 * part ways: after a release the descriptor still gives its computed size while the buffer is
 * gone. A declined or failed cast must leave the target texture as it was.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kvImage.h"
#include "kvImageTestSupport.h"

using Halden::auto_ref;
using Halden::Image::Descriptor;
using Halden::Image::Image;
using Halden::Image::Rect;

namespace {

// The default window gives 10 pixels per row and 50 in all, the factors used by the size checks.
// Bounds and data window are the same rectangle here.
Descriptor format(int depth, int type, Rect window = Rect(0, 0, 10, 5)) {
    return Descriptor(window, window, depth, type);
}

}  // namespace

TEST(ImageDescriptor, SizesFollowDepthAndPixelType) {
    // A depth without a byte size, such as 12, brings bytes per pixel to 0 although type 2 still
    // has 4 components. White follows the depth alone: 255 at 8 bits even for a type with no
    // components, and 1 at 32 bits.
    struct Case {
        int depth, type, components, bpc, bpp, white;
    } cases[] = {
        {16, 2, 4, 2, 8, 65535}, {8, 1, 3, 1, 3, 255}, {32, 3, 1, 4, 4, 1},  {32, 4, 1, 4, 4, 1},
        {12, 2, 4, 0, 0, 0},     {0, 1, 3, 0, 0, 0},   {8, 5, 0, 1, 0, 255}, {8, 0, 0, 1, 0, 255},
    };
    for (const Case& c : cases) {
        const Descriptor d = format(c.depth, c.type);
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " type " << c.type);
        EXPECT_EQ(d.components(), c.components);
        EXPECT_EQ(d.bytesPerComponent(), c.bpc);
        EXPECT_EQ(d.bytesPerPixel(), c.bpp);
        EXPECT_EQ(d.whiteValue(), c.white);
        EXPECT_EQ(d.rowBytes(), 10 * c.bpp);
        EXPECT_EQ(d.dataBytes(), 50 * c.bpp);
    }
}

TEST(ImageDescriptor, BadPixelTypeRaisesOutOfRange) {
    // Building a descriptor with an unknown type does not throw; the error comes once a size is
    // asked for or an Image is made from it or assigned from it.
    const Descriptor d = format(16, 9);
    KV_EXPECT_THROW_MSG(d.components(), Halden::Exceptions::OutOfRange,
                        "'Image Pixel Type' out of range");
    KV_EXPECT_THROW_MSG(d.bytesPerPixel(), Halden::Exceptions::OutOfRange,
                        "'Image Pixel Type' out of range");
    KV_EXPECT_THROW_MSG(d.rowBytes(), Halden::Exceptions::OutOfRange,
                        "'Image Pixel Type' out of range");
    KV_EXPECT_THROW_MSG(d.dataBytes(), Halden::Exceptions::OutOfRange,
                        "'Image Pixel Type' out of range");
    KV_EXPECT_THROW_MSG(Image image(d), Halden::Exceptions::OutOfRange,
                        "'Image Pixel Type' out of range");
    Image image(format(8, 1));
    KV_EXPECT_THROW_MSG(image = d, Halden::Exceptions::OutOfRange,
                        "'Image Pixel Type' out of range");
}

TEST(ImageDescriptor, Emptiness) {
    // Empty is not the same as having no bytes: 12 bits counts as non-empty although its byte size
    // is 0. The last row has a window wholly outside the bounds and is still non-empty, so the two
    // rectangles are judged separately.
    struct Case {
        int depth, type;
        Rect bounds, window;
        bool empty;
    } cases[] = {
        {12, 2, Rect(0, 0, 4, 4), Rect(0, 0, 4, 4), false},
        {33, 2, Rect(0, 0, 4, 4), Rect(0, 0, 4, 4), true},
        {-1, 2, Rect(0, 0, 4, 4), Rect(0, 0, 4, 4), true},
        {8, 8, Rect(0, 0, 4, 4), Rect(0, 0, 4, 4), true},
        {8, 2, Rect(0, 0, 0, 4), Rect(0, 0, 4, 4), true},
        {8, 2, Rect(0, 0, 4, 4), Rect(2, 2, 6, 2), true},
        {8, 2, Rect(0, 0, 4, 4), Rect(-3, -3, -1, -1), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Descriptor(c.bounds, c.window, c.depth, c.type).isEmpty(), c.empty)
            << c.depth << " " << c.type;
    }
}

TEST(Image, AllocatesThePackedBufferOfItsFormat) {
    Image image(0, 0, 10, 5, 16, 2);
    EXPECT_EQ(image.refCount(), 1u);
    // 10 x 5 pixels of 4 components at 2 bytes each make 400 bytes, in rows of 80.
    EXPECT_EQ(image.byteCount(), 400u);
    ASSERT_NE(image.data(), nullptr);
    EXPECT_EQ(image.pixelAddress(0, 0), image.data());
    EXPECT_EQ(image.pixelAddress(0, 1), static_cast<char*>(image.data()) + 80);
    // 4 rows of 80 plus 9 pixels of 8 bytes is 392, the start of the last pixel. The window's far
    // edges are exclusive, so x = 10 and y = 5 have no address.
    EXPECT_EQ(image.pixelAddress(9, 4), static_cast<char*>(image.data()) + 392);
    EXPECT_EQ(image.pixelAddress(10, 0), nullptr);
    EXPECT_EQ(image.pixelAddress(-1, 0), nullptr);
    EXPECT_EQ(image.pixelAddress(0, 5), nullptr);

    // A window away from the origin addresses relative to its corner.
    Image offset(Rect(0, 0, 100, 100), Rect(20, 30, 24, 33), 8, 3);
    EXPECT_EQ(offset.byteCount(), 12u);
    EXPECT_EQ(offset.pixelAddress(20, 30), offset.data());
    // The window is 4 x 3 at one byte per pixel, so its last pixel lies at 2 * 4 + 3 = 11.
    EXPECT_EQ(offset.pixelAddress(23, 32), static_cast<char*>(offset.data()) + 11);
    EXPECT_EQ(offset.pixelAddress(24, 30), nullptr);

    // The first two lack a component size and the third has no components; in both situations
    // nothing is allocated and addresses are null.
    for (const Descriptor& none : {format(12, 2), format(0, 2), format(8, 5)}) {
        Image empty(none);
        EXPECT_EQ(empty.data(), nullptr);
        EXPECT_EQ(empty.byteCount(), 0u);
        EXPECT_EQ(empty.pixelAddress(0, 0), nullptr);
    }
    // Sizes beyond 32 bits are counted in 64 bits.
    const Descriptor large(Rect(0, 0, 70000, 70000), Rect(0, 0, 70000, 70000), 32, 2);
    EXPECT_EQ(large.rowBytes(), 70000LL * 16);
    EXPECT_EQ(large.dataBytes(), 70000LL * 70000LL * 16);
    // The width is 2^32 - 1, which an int cannot hold, so the edges must be widened before they
    // are subtracted.
    const Descriptor wide(Rect(), Rect(-2147483647 - 1, 0, 2147483647, 1), 8, 3);
    EXPECT_EQ(wide.dataBytes(), 4294967295LL);

    // An inverted window holds no pixels rather than a product of negatives.
    Image inverted(Rect(0, 0, 4, 4), Rect(4, 4, 0, 0), 8, 3);
    // Both extents are -4, and multiplied as they stand they would give 16 bytes.
    EXPECT_EQ(inverted.byteCount(), 0u);
    EXPECT_EQ(inverted.dataBytes(), 0);
}

TEST(Image, AssignmentKeepsOrReplacesTheBuffer) {
    Image image(0, 0, 10, 5, 16, 2);
    std::memset(image.data(), 7, 400);
    void* before = image.data();

    // 20 x 5 pixels at 4 bytes match the old size, so the buffer stays and its last byte is still
    // 7; only the layout over it changes.
    image = format(8, 2, Rect(0, 0, 20, 5));  // 400 bytes again
    EXPECT_EQ(image.data(), before);
    EXPECT_EQ(static_cast<unsigned char*>(image.data())[399], 7);
    EXPECT_EQ(image.rowBytes(), 80);

    image = format(8, 2, Rect(0, 0, 2, 2));
    EXPECT_EQ(image.byteCount(), 16u);
    EXPECT_EQ(image.bitDepth, 8);

    Image copy(image);
    ASSERT_NE(copy.data(), image.data());
    // Filling the two buffers with different values shows that a write to one does not reach the
    // other.
    std::memset(image.data(), 1, 16);
    std::memset(copy.data(), 2, 16);
    EXPECT_EQ(static_cast<unsigned char*>(image.data())[5], 1);
    EXPECT_EQ(copy.byteCount(), 16u);

    // Self-assignment must not release or clear the buffer it is about to read.
    copy = copy;
    EXPECT_EQ(static_cast<unsigned char*>(copy.data())[5], 2);
}

TEST(Image, PixelTypeChangesOnlyWithAWholeDescriptor) {
    Descriptor d = format(8, 1);
    d.setPixelType(9);
    EXPECT_EQ(d.pixelType, 9);
    Image image(format(8, 1));
    // The buffer was sized for 3 bytes per pixel, so an Image refuses a type change on its own and
    // keeps type 1, while a plain descriptor above accepts even 9.
    KV_EXPECT_THROW_MSG(image.setPixelType(2), Halden::Exceptions::IllegalFunction, "Failed");
    EXPECT_EQ(image.pixelType, 1);
}

TEST(Image, ReleasedBufferIsNeitherCopiedNorCast) {
    Image image(0, 0, 4, 4, 32, 3);
    image.deallocate();
    EXPECT_EQ(image.data(), nullptr);
    // The size is computed from the descriptor, 4 x 4 pixels at 4 bytes, and says nothing about
    // whether a buffer exists. Test data() for that.
    EXPECT_EQ(image.dataBytes(), 64);

    Image copy(image);
    EXPECT_EQ(copy.data(), nullptr);
    EXPECT_EQ(copy.byteCount(), 0u);
    EXPECT_EQ(copy.dataWindow.x1, 4);

    Halden::Image::TextureSingleF texture(2, 2);
    // The texture starts with pixels of its own, so an unchanged pointer proves that the refused
    // cast did not touch it.
    void* pixels = texture.pixels;
    EXPECT_FALSE(image.castToTexture(&texture));
    EXPECT_EQ(texture.pixels, pixels);
}

TEST(ImageCast, TextureSharesTheBufferWithoutCopying) {
    auto_ref<Image> image(new Image(Rect(0, 0, 20, 20), Rect(3, 4, 13, 9), 16, 2));
    Halden::Image::TextureRGBA16 texture;
    ASSERT_TRUE(image->castToTexture(&texture));
    EXPECT_EQ(texture.width(), 10);
    EXPECT_EQ(texture.height(), 5);
    // The texture's origin is the corner of the data window, not of the bounds, so image
    // coordinates go on working when sampling.
    EXPECT_EQ(texture.x.origin, 3);
    EXPECT_EQ(texture.y.origin, 4);
    EXPECT_EQ(texture.x.start, 3);
    EXPECT_EQ(texture.y.start, 4);
    EXPECT_EQ(texture.rowBytes, 80);
    EXPECT_EQ(static_cast<void*>(texture.pixels), image->data());

    texture.texel(2, 1).v[3] = 65535;  // alpha of image pixel (5, 5)
    auto* p = static_cast<unsigned short*>(image->pixelAddress(5, 5));
    EXPECT_EQ(p[3], 65535);
    // 5.5 is the centre of pixel 5, where neighbouring texels add nothing to the result.
    EXPECT_EQ(texture.sample(5.5f, 5.5f).v[3], 65535.0f);

    image.reset();  // the texture keeps the buffer alive
    EXPECT_EQ(texture.texel(2, 1).v[3], 65535);
}

TEST(ImageCast, ChoosesTheTextureTypeOrDeclines) {
    Halden::Image::TextureRGB8 rgb8;
    Halden::Image::TextureSingle16 single16;
    Halden::Image::TextureRGBAF rgbaf;
    Halden::Image::TextureSingleF singlef;
    // The images here are temporaries that end with their statement, so the row sizes below are
    // read from textures that outlive their source: 10 x 3 and 10 x 2 bytes.
    EXPECT_TRUE(Image(format(8, 1)).castToTexture(&rgb8));
    EXPECT_TRUE(Image(format(16, 4)).castToTexture(&single16));
    EXPECT_TRUE(Image(format(32, 2)).castToTexture(&rgbaf));
    EXPECT_TRUE(Image(format(32, 3)).castToTexture(&singlef));
    EXPECT_EQ(rgb8.rowBytes, 30);
    EXPECT_EQ(single16.rowBytes, 20);

    Halden::Image::TextureRGBA8 untouched(3, 3);
    void* pixels = untouched.pixels;
    const Descriptor declined[] = {format(0, 2), format(8, 0), format(24, 2), format(8, 6)};
    for (const Descriptor& d : declined) {
        EXPECT_FALSE(Image(d).castToTexture(&untouched)) << d.bitDepth << " " << d.pixelType;
    }
    EXPECT_FALSE(Image(format(8, 2)).castToTexture(nullptr));
    // The pixel format is valid, but 16-bit components do not suit an 8-bit texture, so the cast
    // answers false.
    EXPECT_FALSE(Image(format(16, 2)).castToTexture(&untouched));  // another texture type
    EXPECT_EQ(untouched.pixels, pixels);
    EXPECT_EQ(untouched.width(), 3);
}

TEST(ImageCast, CastToTheWrongSizeRaisesWrongType) {
    Image image(format(8, 1));
    Halden::Image::TextureRGBA8 texture;
    // Where castToTexture answers false, castTo throws: the image has 3 components per pixel and
    // the texture 4.
    KV_EXPECT_THROW_MSG(image.castTo(&texture), Halden::Exceptions::WrongType,
                        "'Image to Texture casting' should be 'a different pixel type'");
    EXPECT_EQ(texture.pixels, nullptr);
}
