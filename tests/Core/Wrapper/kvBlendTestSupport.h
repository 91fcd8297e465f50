#pragma once

// A test effect bound to a fake host with one clip "source", for the
// post-process, the render driver and the standard parameters.

#include <string>

#include <gtest/gtest.h>

#include "kvFakeHost.h"
#include "kvParamSet.h"
#include "kvTestEffect.h"
#include "kvWrapperClip.h"
#include "kvWrapperEffect.h"

namespace Halden {
namespace Test {

template <class T>
T* typed(Param::ParamSet& set, const std::string& name) {
    T* p = dynamic_cast<T*>(set.getParam(name, true).get());
    EXPECT_NE(p, nullptr) << name;
    return p;
}

template <class T>
void fillTexture(T& texture, const typename T::Storage& pixel) {
    for (int j = 0; j < texture.height(); ++j)
        for (int i = 0; i < texture.width(); ++i) texture.texel(i, j) = pixel;
}

// The host texture types, for typed tests, and the RGBA format of each.
typedef ::testing::Types<KvTextureARGB8, KvTextureARGB16, KvTextureARGBF> HostTextures;
template <class T>
Wrapper::PixelFormat rgbaFormatOf() {
    const int size = int(sizeof(typename T::Storage::Channel));
    return Wrapper::makePixelFormat(Wrapper::eComponentRGBA, size == 1 ? 8 : size == 2 ? 16 : 32);
}

struct BlendRig {
    // After Effects' description with the three host depths.
    // The rig takes over made, when given.
    explicit BlendRig(std::int32_t context = Wrapper::eContextMultiInput,
                      TestEffect* made = nullptr)
        : description(aeHostDescription()), effect(made ? made : new TestEffect(context)) {
        description.secondVector = {8, 16, 32};
        host.description = description;
        effect->addClip(auto_ref<Wrapper::Clip>(new Wrapper::Clip(effect.get(), "source")));
        host.addClip("source");
        effect->setHost(&host);
    }
    ~BlendRig() { effect->setHost(nullptr); }

    void setupBlend(bool blend, bool process, bool processAlpha = true) {
        effect->getPostProcessingHelper()->setup(description, effect->getContext(), blend, process,
                                                 processAlpha, true, "source");
    }

    // The host's output of texture type T, filled; the input rect covers it.
    template <class T>
    void withOutput(int width, int height, const typename T::Storage& pixel) {
        host.setOutputSize(width, height);
        fillTexture(output<T>(), pixel);
        host.inputRect = KvRectI{0, 0, width - 1, height - 1};
    }
    template <class T>
    T& output() {
        if constexpr (std::is_same_v<T, KvTextureARGB8>)
            return host.output8;
        else if constexpr (std::is_same_v<T, KvTextureARGB16>)
            return host.output16;
        else
            return host.outputF;
    }
    // The source clip's image for every frame.
    template <class T>
    T& withSource(int width, int height, const typename T::Storage& pixel,
                  const std::string& clip = "source") {
        T& image = host.clip(clip)->setDefaultImage<T>(width, height);
        fillTexture(image, pixel);
        return image;
    }

    FakeHost host;
    Wrapper::HostDescription description;
    auto_ref<TestEffect> effect;
};

}  // namespace Test
}  // namespace Halden
