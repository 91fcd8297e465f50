#include "kvWrapperParamHelper.h"

#include <vector>

#include "kvException.h"
#include "kvParam.h"

namespace Halden {
namespace Wrapper {
namespace ParamHelper {

namespace {

// The names of the blend parameters in the order they are grouped and laid out.
const char* const kBlendNames[] = {"blendMethod", "blendMix", "blendSrcGain", "blendEffectGain",
                                   "blendClampValues"};

// The parameter of that name as a T, sharing the set's reference; null when
// absent or of another class.
template <class T>
auto_ref<T> paramAs(const auto_ref<EffectI>& effect, const std::string& name) {
    auto_ref<Param::Param> p = effect->getParam(name, false);
    T* typed = dynamic_cast<T*>(p.get());
    if (typed) static_cast<KvRefCounter*>(typed)->addRef();
    return auto_ref<T>(typed);
}

void appendToRoot(const auto_ref<EffectI>& effect, const std::string& child,
                  Param::GroupInsert where = Param::eLast) {
    if (auto_ref<Param::Group> root = paramAs<Param::Group>(effect, "root"))
        root->insertChild(child, where);
}

// Adds a group or page of that name and label unless the set has the name.
template <class T>
void addLayoutParam(const auto_ref<EffectI>& effect, const std::string& name,
                    const std::string& label) {
    if (effect->hasParam(name)) return;
    auto_ref<T> layout(new T(name));
    layout->label = label;
    effect->addParam(layout);
}

}  // namespace

auto_ref<Param::Choice> makeEdgeMethodParam(const std::string& name, const std::string& label,
                                            const std::string& prefix, int defaultEdge) {
    auto_ref<Param::Choice> choice(new Param::Choice(name));
    choice->label = label;
    for (const char* option : {"Colour", "Repeat", "Reflect", "Wrap"})
        choice->addOption(option, -1);
    choice->description = "The method to use at the edges of the " + prefix + " clip.";
    choice->setDefaultIndex(defaultEdge);
    choice->setToDefault();
    return choice;
}

auto_ref<Param::Scale> makeCropParam(float defaultValue, const std::string& name,
                                     const std::string& label) {
    auto_ref<Param::Scale> crop(new Param::Scale(name));
    crop->label = label;
    crop->defaultValue = double(defaultValue);
    crop->setToDefault();
    crop->setMin(0.0);
    crop->setMax(1.0);
    return crop;
}

std::string maskComponentWord(const std::string& hostName) {
    return hostName == "AfterEffects" ? "Source" : "Component";
}

auto_ref<Param::Page> getCommonPage(const auto_ref<EffectI>& effect, HostDescription) {
    addLayoutParam<Param::Page>(effect, "common", "Common");
    return paramAs<Param::Page>(effect, "common");
}

void addClipParams(const auto_ref<EffectI>& effect, HostDescription host) {
    const int clipCount = effect->getNumClips();
    int qualifying = 0;
    for (int i = 0; i < clipCount; ++i) {
        auto_ref<Clip> clip = effect->getClip(i, false);
        if (clip && clip->isValid() && clip->cropping != Clip::eCroppingNone) ++qualifying;
    }
    for (int i = 0; i < clipCount; ++i) {
        auto_ref<Clip> clip = effect->getClip(i, false);
        if (!clip || !clip->isValid()) continue;
        const std::string& n = clip->name;
        const std::string prefix = qualifying == 1 ? std::string() : clip->getLabelOrName() + " ";
        std::vector<std::string> added;
        auto add = [&](const auto_ref<Param::Param>& param) {
            effect->addParam(param);
            added.push_back(param->name);
        };
        if (clip->cropping == Clip::eCroppingMethods || clip->cropping == Clip::eCroppingCrops) {
            add(makeEdgeMethodParam(n + "XMethod", "X Method", prefix, clip->xEdge));
            add(makeEdgeMethodParam(n + "YMethod", "Y Method", prefix, clip->yEdge));
            auto_ref<Param::RGBAColour> colour(new Param::RGBAColour(n + "EdgeColour"));
            colour->label = "Edge Colour";
            colour->description = "The colour to use at the edges of the " + prefix +
                                  " clip when the edge methods are set to Colour.";
            colour->defaultValue = PixelRGBAF(0, 0, 0, 0);
            colour->setValue(PixelRGBAF(0, 0, 0, 0));
            add(colour);
        }
        if (clip->cropping == Clip::eCroppingCrops) {
            const struct {
                const char* suffix;
                const char* label;
                float value;
                const char* where;
            } crops[] = {{"CropL", "Left", 0.0f, " input by this amount on the left."},
                         {"CropR", "Right", 1.0f, " input by this amount on the right."},
                         {"CropB", "Bottom", 0.0f, " input by this amount at the bottom."},
                         {"CropT", "Top", 1.0f, " input by this amount at the top."}};
            for (const auto& c : crops) {
                auto_ref<Param::Scale> crop = makeCropParam(c.value, n + c.suffix, c.label);
                crop->description = "Crop the " + prefix + c.where;
                add(crop);
            }
        }
        if (added.empty()) continue;

        auto_ref<Param::Group> group(new Param::Group(n + "Controls"));
        if (qualifying <= 1)
            group->label = "Crops";
        else if (host.kind == "fxPlug")
            group->label = prefix + " Crops";
        else
            group->label = clip->getShortLabelOrName() + " Crops";
        effect->addParam(group);
        for (const std::string& name : added) group->insertChild(name, Param::eLast);
        appendToRoot(effect, group->name);

        if (auto_ref<Param::Page> page = getCommonPage(effect, host)) {
            for (std::size_t j = 0; j < added.size(); ++j)
                page->setParamAtPosition(added[j], int(j), i);
        }
    }
}

auto_ref<Param::Group> addBlendingGroup(const auto_ref<EffectI>& effect, HostDescription) {
    addLayoutParam<Param::Group>(effect, "blendingGroup", "Blending");
    auto_ref<Param::Group> group = paramAs<Param::Group>(effect, "blendingGroup");
    if (!group) return group;
    const PostProcessingHelper& post = *effect->getPostProcessingHelper();
    if (post.blendEnabled)
        for (const char* name : kBlendNames) group->insertChild(name, Param::eLast);
    if (paramAs<Param::Group>(effect, "root")) {
        if (post.processChannels) appendToRoot(effect, "process", Param::eFirst);
        appendToRoot(effect, "blendingGroup");
    }
    return group;
}

auto_ref<Param::Page> addBlendingPage(const auto_ref<EffectI>& effect, HostDescription) {
    addLayoutParam<Param::Page>(effect, "blendingPage", "Blending");
    auto_ref<Param::Page> page = paramAs<Param::Page>(effect, "blendingPage");
    if (!page) return page;
    const PostProcessingHelper& post = *effect->getPostProcessingHelper();
    if (post.processChannels) page->setParamAtPosition("process", 0, 0);
    if (post.blendEnabled) {
        const int column = post.processChannels ? 1 : 0;
        int row = 0;
        for (const char* name : kBlendNames) page->setParamAtPosition(name, row++, column);
    }
    return page;
}

void addMaskComponentParam(const auto_ref<EffectI>& effect, HostDescription host) {
    const int clipCount = effect->getNumClips();
    for (int i = 0; i < clipCount; ++i) {
        auto_ref<Clip> clip = effect->getClip(i, false);
        if (!clip || !clip->isValid() || !(clip->planes & ePlaneMask)) continue;
        std::string f;
        if (!clip->fallback.empty()) {
            if (auto_ref<Clip> fallback = effect->getClip(clip->fallback, false))
                f = fallback->getShortLabelOrName();
        }
        const std::string m = clip->getShortLabelOrName() + " ";
        const bool usesFallback = clip->usesFallback(effect->getContext());

        auto_ref<Param::Choice> choice;
        if (clip->maskComponentChoiceParam.empty()) {
            const std::string word = maskComponentWord(host.hostName);
            choice = auto_ref<Param::Choice>(new Param::Choice(clip->name + word));
            choice->label = m + word;
            if (!clip->maskComponentChoiceHasFallbackLuminance)
                choice->description = "Which component of the " + m + "clip to use.";
            else if (!usesFallback)
                choice->description = "Which component of the " + f + " or " + m +
                                      " clip to use as the " + m + " input.";
            else
                choice->description = "Which component of the " + f + " to use as a " + m + ".";
            effect->addParam(choice);
            choice->setDefaultIndex(0);
            clip->maskComponentChoiceParam = choice->name;
        } else {
            choice =
                effect->getParams().findAs<Param::Choice>(clip->maskComponentChoiceParam, true);
            if (!usesFallback) {
                for (const Param::Choice::Option& option : choice->getOptions()) {
                    if (option.value >= 5 && option.value <= 8) {
                        throw Exceptions::BadValue(
                            "unknown()", "Core/Wrapper/src/kvWrapperParamHelper", __LINE__,
                            choice->name,
                            "Mask Component Extraction Choice Param already has options with "
                            "values used to specify component types!");
                    }
                }
            }
        }

        if (clip->maskComponentChoiceHasNone &&
            choice->findOptionByValue(0) == choice->getOptions().end())
            choice->addOption("None", 0);
        if (!clip->fallback.empty()) {
            if (clip->maskComponentChoiceHasFallbackLuminance) {
                choice->addOption(f + " Luminance", 1);
                choice->addOption(f + " Inverted Luminance", 2);
            }
            choice->addOption(f + " Alpha", 3);
            choice->addOption(f + " Inverted Alpha", 4);
        }
        if (!usesFallback) {
            const std::string q = clip->fallback.empty() ? std::string() : m;
            choice->addOption(q + "Luminance", 5);
            choice->addOption(q + "Inverted Luminance", 6);
            choice->addOption(q + "Alpha", 7);
            choice->addOption(q + "Inverted Alpha", 8);
        }
    }
}

}  // namespace ParamHelper
}  // namespace Wrapper
}  // namespace Halden
