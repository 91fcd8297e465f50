#pragma once

#include <algorithm>
#include <cmath>

#include "kvFunctor.h"
#include "kvImgProc.h"
#include "kvPixelFunctor.h"
#include "kvTexture.h"

// Blends an effect's rendered output (the destination, overwritten in place)
// with its source image, pixel by pixel, by one of the blend methods below,
// with a gain on the colour of each image, optional clamping of both inputs
// and a mix between source (0), blend result (0.5) and effect (1).
//
// Channels are held as floats on the storage scale. The formulas are written
// for values normalised to white W; on the storage scale the constants 1 and
// 0.5 become W and W / 2, a product of two channels is divided by W and a
// quotient is multiplied by W. For float pixels W is 1 and the two forms are
// the same numbers. Integer results are clamped to [0, W] and truncated.

namespace Halden {
namespace Blend {

// Values of the blend method (the "blendMethod" option values; 20 to 23, 25
// and 26 are not offered by the standard choice).
enum Method {
    eNone = 0,
    eColour = 1,
    eColourBurn = 2,
    eColourDodge = 3,
    eDarken = 4,
    eDifference = 5,
    eExclusion = 6,
    eHardLight = 7,
    eHue = 8,
    eLighten = 9,
    eLinearBurn = 10,
    eLinearDodge = 11,
    eLinearLight = 12,
    eLuminosity = 13,
    eMultiply = 14,
    eOverlay = 15,
    eSaturation = 16,
    eScreen = 17,
    eSoftLight = 18,
    eMix = 19,
    eSubtract = 20,
    eReverseSubtract = 21,
    eAdd = 22,
    eSourceOver = 23,
    eComposite = 24,
    eSourceOverPremultiplied = 25,
    eEffectOverPremultiplied = 26
};

// Hue, saturation and lightness of a colour normalised to white.
struct HSL {
    float h = 0.0f;
    float s = 0.0f;
    float l = 0.0f;
};

HSL toHSL(float r, float g, float b);
// Red, green and blue normalised to white; black for a non-positive m2 or a
// hue that gives no sextant.
void fromHSL(const HSL& c, float& r, float& g, float& b);

}  // namespace Blend
}  // namespace Halden

template <class P>
class KvColourBlendProc : public KvImgProc2<KvTexture<P>, KvTexture<P>> {
public:
    typedef typename P::Working Value;  // four float channels, A R G B, storage scale

    int method = Halden::Blend::eNone;
    float sourceGain = 1.0f;
    float effectGain = 1.0f;
    float mix = 0.5f;
    bool clamp = false;

    KvColourBlendProc() { this->enabled = true; }
    ~KvColourBlendProc() override {}

    void processRows() override;

    // One output pixel from the gained source s and effect e, before the mix.
    static Value blendPixel(const Value& s, const Value& e, int method, bool clamp, float mix);

    // The mix of step 4: s and e are the gained, unclamped pixels.
    static Value mixPixel(const Value& s, const Value& r, const Value& e, float mix);

private:
    template <int M>
    void blendRows(int y0, int y1, int x0, int x1);
};

extern template class KvColourBlendProc<Halden::PixelARGB8>;
extern template class KvColourBlendProc<Halden::PixelARGB16>;
extern template class KvColourBlendProc<Halden::PixelARGBF>;
