#include "kvWrapperBlending.h"

#include "kvWrapperEffect.h"

namespace Halden {
namespace Wrapper {
namespace Blending {

const char* const kBlendParams =
    "<paramset>\n"
    "  <choice name='blendMethod' label='Blend Method' default='None'"
    " description='How to blend the processed image back to the original'>\n"
    "    <option label='None' value='0'/>\n"
    "    <option label='Colour' value='1'/>\n"
    "    <option label='Colour Burn' value='2'/>\n"
    "    <option label='Colour Dodge' value='3'/>\n"
    "    <option label='Darken' value='4'/>\n"
    "    <option label='Difference' value='5'/>\n"
    "    <option label='Exclusion' value='6'/>\n"
    "    <option label='Hard Light' value='7'/>\n"
    "    <option label='Hue' value='8'/>\n"
    "    <option label='Lighten' value='9'/>\n"
    "    <option label='Linear Burn' value='10'/>\n"
    "    <option label='Linear Dodge' value='11'/>\n"
    "    <option label='Linear Light' value='12'/>\n"
    "    <option label='Luminosity' value='13'/>\n"
    "    <option label='Multiply' value='14'/>\n"
    "    <option label='Overlay' value='15'/>\n"
    "    <option label='Saturation' value='16'/>\n"
    "    <option label='Screen' value='17'/>\n"
    "    <option label='Soft Light' value='18'/>\n"
    "    <option label='Mix' value='19'/>\n"
    "    <option label='Composite' value='24'/>\n"
    "  </choice>\n"
    "  <scale name='blendMix' label='Blend Mix' default='0.5' min='0.0' max='1.0'"
    " visualmin='0.0' visualmax='1'"
    " description='How much to blend between the original and the processed image'/>\n"
    "  <scale name='blendEffectGain' label='Effect Gain' default='1.0' visualmin='0.0'"
    " visualmax='10' description='How much to exaggerate the processed image when blending"
    " back'/>\n"
    "  <scale name='blendSrcGain' label='Source Gain' default='1.0' visualmin='0.0'"
    " visualmax='10' description='How much to exaggerate the source image when blending"
    " back'/>\n"
    "  <bool name='blendClampValues' label='Clamp Values 0 to 1' default='false'"
    " description='Clamp values before blending. Some blending modes, such as Screen, do not"
    " make sense for superwhites and superblacks.'/>\n"
    "</paramset>\n";

const char* const kProcessParamWithAlpha =
    "<paramset>\n"
    "  <choice name='process' label='Process' default='RGBA'"
    " description='Which channels are processed.'>\n"
    "    <option label='RGBA' value='13'/>\n"
    "    <option label='RGB' value='0'/>\n"
    "    <option label='Alpha' value='15'/>\n"
    "  </choice>\n"
    "</paramset>\n";

const char* const kProcessParam =
    "<paramset>\n"
    "  <choice name='process' label='Process' default='RGBA'"
    " description='Which channels are processed.'>\n"
    "    <option label='RGBA' value='13'/>\n"
    "    <option label='RGB' value='0'/>\n"
    "  </choice>\n"
    "</paramset>\n";

void EnableBlendingCB::valueChanged(std::int32_t) {
    const bool on = effect->getIntParam("blendMethod", effect->getCurrentFrame()) != 0;
    for (const char* name : {"blendMix", "blendSrcGain", "blendEffectGain", "blendClampValues"})
        effect->setEnabled(name, on);
}

}  // namespace Blending
}  // namespace Wrapper
}  // namespace Halden
