#pragma once

#include "kvPixel.h"

// Pixel operations of the post-process and the fallback output: the channel
// restoration after an effect's render (which channels come from the source)
// and the blank output. Channel numbers follow memory order (ARGB: 0 alpha,
// 1 red, 2 green, 3 blue). Run by Processor::Functor1 (one texture) and
// Functor2 (source, destination).

namespace Halden {
namespace PixelFunctor {

// Every channel 0.
struct Blank {
    template <class P>
    void operator()(P& p) const {
        for (int k = 0; k < P::kChannels; ++k) p.v[k] = typename P::Channel(0);
    }
};

// The destination's alpha becomes the source's.
struct CopyAlpha {
    template <class P>
    void operator()(const P& in, P& out) const {
        out.a() = in.a();
    }
};

// Opaque: the alpha becomes white.
struct WhitePointAlpha {
    template <class P>
    void operator()(P& p) const {
        p.a() = typename P::Channel(P::kWhite);
    }
};

// Every channel but `channel` from the source; `channel` keeps the
// destination's value.
struct CopyAllButOne {
    int channel = 0;

    explicit CopyAllButOne(int k = 0) : channel(k) {}
    template <class P>
    void operator()(const P& in, P& out) const {
        for (int k = 0; k < P::kChannels; ++k)
            if (k != channel) out.v[k] = in.v[k];
    }
};

// Every channel but `channel` 0, `channel` taken from the source. Run with
// the destination as its own source, so the kept value is read before any
// channel is cleared.
struct BlankAllButOne {
    int channel = 0;

    explicit BlankAllButOne(int k = 0) : channel(k) {}
    template <class P>
    void operator()(const P& in, P& out) const {
        const typename P::Channel kept = in.v[channel];
        for (int k = 0; k < P::kChannels; ++k) out.v[k] = typename P::Channel(0);
        out.v[channel] = kept;
    }
};

}  // namespace PixelFunctor
}  // namespace Halden
