/* The declarations must compile as C, and the layout rules the plug-in relies on
 * must hold in C as well as in C++. */
#include <stddef.h>

#include "kvSdk.h"

_Static_assert(offsetof(PF_ParamDefUnion, sd.value) == 0, "slider value at offset 0");
_Static_assert(offsetof(PF_ParamDefUnion, pd.value) == 0, "popup value at offset 0");
_Static_assert(offsetof(PF_ParamDefUnion, bd.value) == 0, "checkbox value at offset 0");
_Static_assert(offsetof(PF_EventExtra, effect_win) == offsetof(PF_EventExtra, viewer_area),
               "viewer area overlays effect_win");
_Static_assert(sizeof(((PF_ParamDef*)0)->name) == 32, "name is 32 bytes");
_Static_assert(sizeof(((PF_OutData*)0)->return_msg) == 256, "return_msg is 256 bytes");
_Static_assert(sizeof(PF_Boolean) == 1, "one-byte boolean");

int kvSdkLayoutCompiledAsC(void) {
    return (int)sizeof(PF_InData);
}
