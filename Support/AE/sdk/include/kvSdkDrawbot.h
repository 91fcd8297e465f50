/* Drawing-surface ("DRAWBOT") references, records and suites of the host, and the
 * custom-UI suite that hands out a window's drawing reference. */
#ifndef KV_SDK_DRAWBOT_H
#define KV_SDK_DRAWBOT_H

#include "kvSdkEffect.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each of these four references points to its own incomplete struct, so a surface passed where a
   supplier is expected fails to compile, and code here can hold a reference but not look inside
   it. */
typedef struct _DRAWBOT_Object* DRAWBOT_ObjectRef;
typedef struct _DRAWBOT_Draw* DRAWBOT_DrawRef;
typedef struct _DRAWBOT_Supplier* DRAWBOT_SupplierRef;
typedef struct _DRAWBOT_Surface* DRAWBOT_SurfaceRef;
/* An image is the same type as a general object reference, so it goes to ReleaseObject without a
   cast. */
typedef DRAWBOT_ObjectRef DRAWBOT_ImageRef;
typedef uint8_t DRAWBOT_Boolean;

typedef struct {
    float red, green, blue, alpha;
} DRAWBOT_ColorRGBA;

typedef struct {
    float left, top, width, height;
} DRAWBOT_RectF32;

typedef struct {
    float x, y;
} DRAWBOT_PointF32;

typedef int32_t DRAWBOT_PixelLayout;
#define kDRAWBOT_PixelLayout_32ARGB_Straight 4
#define kDRAWBOT_PixelLayout_32BGRA_Straight 6

typedef struct {
    /* Both lookups start from the drawing reference that PF_GetDrawingReference yields; the
       supplier then makes images and the surface receives them. */
    A_Err (*GetSupplier)(DRAWBOT_DrawRef drawing_ref, DRAWBOT_SupplierRef* supplierP);
    A_Err (*GetSurface)(DRAWBOT_DrawRef drawing_ref, DRAWBOT_SurfaceRef* surfaceP);
} DRAWBOT_DrawbotSuite1;

typedef struct {
    /* Rows are row_bytes apart, not width times 4: at 10 pixels a row holds 40 bytes of colour but
       may have a stride of 48. The layout must match the byte order in dataP, which carries no
       format itself. */
    A_Err (*NewImageFromBuffer)(DRAWBOT_SupplierRef supplier, int32_t width, int32_t height,
                                int32_t row_bytes, DRAWBOT_PixelLayout layout, const void* dataP,
                                DRAWBOT_ImageRef* imageP);
    A_Err (*PrefersPixelLayoutBGRA)(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* preferP);
    A_Err (*SupportsPixelLayoutARGB)(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* supportsP);
    A_Err (*ReleaseObject)(DRAWBOT_ObjectRef object);
} DRAWBOT_SupplierSuite1;

typedef struct {
    A_Err (*PaintRect)(DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA* colorP,
                       const DRAWBOT_RectF32* rectP);
    A_Err (*DrawImage)(DRAWBOT_SurfaceRef surface, DRAWBOT_ImageRef image,
                       const DRAWBOT_PointF32* originP, float alpha);
} DRAWBOT_SurfaceSuite1;

typedef struct {
    PF_Err (*PF_GetDrawingReference)(PF_ContextH effect_contextH, DRAWBOT_DrawRef* referenceP);
} PF_EffectCustomUISuite1;

#ifdef __cplusplus
}
#endif

#endif
