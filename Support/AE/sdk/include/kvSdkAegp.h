/* The host's general-plug-in ("AEGP") handles, records, constants and the
 * function tables of every suite (name, version) the plug-in acquires. Slot order
 * within a table is ours except where a slot position is relied upon (noted). */
#ifndef KV_SDK_AEGP_H
#define KV_SDK_AEGP_H

#include "kvSdkEffect.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- opaque host handles ---- */

typedef struct _AEGP_Layer* AEGP_LayerH;
/* Each handle points to its own incomplete struct, so a C++ compiler rejects a layer passed where
   a composition is expected. The plug-in can store handles and pass them on, but cannot look
   inside them. */
typedef struct _AEGP_Comp* AEGP_CompH;
typedef struct _AEGP_Item* AEGP_ItemH;
typedef struct _AEGP_Footage* AEGP_FootageH;
/* A stream reference from either AEGP_GetNew...Stream call belongs to the caller and goes back
   through AEGP_DisposeStream. */
typedef struct _AEGP_StreamRef* AEGP_StreamRefH;
/* Made by the PF interface suite but disposed of by the effect suite, so a holder needs both. */
typedef struct _AEGP_EffectRef* AEGP_EffectRefH;
typedef struct _AEGP_Collection2* AEGP_Collection2H;
typedef struct _AEGP_AddKeyframesInfo* AEGP_AddKeyframesInfoH;
typedef struct _AEGP_GlobalRefcon* AEGP_GlobalRefcon;

typedef uint16_t A_UTF16Char;
/* One byte wide: an out parameter of this type must not be given the address of an int, whose
   other bytes would stay unset. */
typedef uint8_t A_Boolean;
typedef int32_t A_long;
typedef int32_t AEGP_LayerIDVal;
typedef int32_t AEGP_KeyframeIndex;

typedef struct {
    double mat[4][4]; /* element (r, c) */
} A_Matrix4;

typedef struct {
    double x, y;
} A_FloatPoint;

typedef struct {
    /* Alpha comes first. The initialiser {1, 0.5, 0, 0} therefore means alpha 1 and red 0.5, not
       red 1 and green 0.5. */
    double alpha, red, green, blue;
} AEGP_ColorVal;

typedef double AEGP_OneDVal;
typedef struct {
    double x, y;
} AEGP_TwoDVal;
typedef struct {
    double x, y, z;
} AEGP_ThreeDVal;

/* The union carries no tag; the stream's AEGP_StreamType tells which member holds the value.
   Members overlap, so reading one_d from a colour yields its alpha, and writing two_d does not set
   three_d.z. */
typedef union {
    AEGP_OneDVal one_d;
    AEGP_TwoDVal two_d;
    AEGP_ThreeDVal three_d;
    AEGP_ColorVal color;
    PF_ArbitraryH arbH;
    AEGP_LayerIDVal layer_id; /* a layer parameter's chosen layer */
} AEGP_StreamVal2;
/* An alias, not a second union, so the layer-value calls of stream suites 7 and 9 take the same
   argument types. */
typedef AEGP_StreamVal2 AEGP_StreamVal;

typedef struct {
    AEGP_StreamRefH streamH;
    AEGP_StreamVal2 val;
} AEGP_StreamValue2;

/* Value form of the version-7 stream suite. */
typedef struct {
    /* Same members as AEGP_StreamValue2 but a distinct type, so pointers to the two do not convert
       to each other in C++. */
    AEGP_StreamRefH streamH;
    AEGP_StreamVal val;
} AEGP_StreamValue;

typedef int32_t AEGP_StreamType;
/* The order fixes the values, from 0 up to 8 for LAYER_ID. Spatial and plain forms of a dimension
   use the same union member: both ThreeD types are read from three_d. */
enum {
    AEGP_StreamType_NO_DATA = 0,
    AEGP_StreamType_ThreeD_SPATIAL,
    AEGP_StreamType_ThreeD,
    AEGP_StreamType_TwoD_SPATIAL,
    AEGP_StreamType_TwoD,
    AEGP_StreamType_OneD,
    AEGP_StreamType_COLOR,
    AEGP_StreamType_ARB,
    AEGP_StreamType_LAYER_ID
};

/* ---- constants ---- */

typedef int32_t AEGP_LTimeMode;
/* Layer time counts from the layer's own start. For an unstretched layer offset by 2 s,
   composition time 5 s is layer time 3 s, so mixing the modes shifts every key. */
enum { AEGP_LTimeMode_LayerTime = 0, AEGP_LTimeMode_CompTime = 1 };

typedef int32_t AEGP_ObjectType;
/* Solids and nulls both report AV; telling them apart takes the layer flags and the source
   footage. */
enum {
    AEGP_ObjectType_AV = KV_AEGP_ObjectType_AV,
    AEGP_ObjectType_LIGHT = KV_AEGP_ObjectType_LIGHT,
    AEGP_ObjectType_CAMERA = 2,
    AEGP_ObjectType_TEXT = KV_AEGP_ObjectType_TEXT
};

typedef int32_t AEGP_ItemType;
enum {
    AEGP_ItemType_FOLDER = KV_AEGP_ItemType_FOLDER,
    AEGP_ItemType_COMP = 2,
    AEGP_ItemType_SOLID = KV_AEGP_ItemType_SOLID,
    AEGP_ItemType_FOOTAGE = 4
};

typedef PF_FourCC AEGP_FootageSignature;
/* Compared with the signature of a layer's source footage. A null layer's source is a solid too,
   so AEGP_LayerFlag_NULL_LAYER has to be tested as well. */
#define AEGP_FootageSignature_SOLID KV_FOURCC('S', 'o', 'l', 'i')
#define AEGP_FootageSignature_FILE KV_AEGP_FootageSignature_FILE

typedef int32_t AEGP_LayerFlags;
/* Flags are single bits that combine: a 3D null has both 0x800 and 0x10000 set, giving at least
   0x10800. Test with a mask, not with equality. */
#define AEGP_LayerFlag_NONE 0
#define AEGP_LayerFlag_AUTO_ORIENT_ROTATION 0x100
#define AEGP_LayerFlag_LAYER_IS_3D 0x800
#define AEGP_LayerFlag_LOOK_AT_POI 0x2000
#define AEGP_LayerFlag_NULL_LAYER 0x10000

typedef int32_t AEGP_DynStreamFlags;
#define AEGP_DynStreamFlag_HIDDEN 2

typedef int32_t AEGP_FilmSizeUnits;
/* A film size means nothing without its unit. On a 16:9 frame, 36 measured horizontally is the
   same film as 20.25 measured vertically. */
enum {
    AEGP_FilmSizeUnits_NONE = 0,
    AEGP_FilmSizeUnits_HORIZONTAL = 1,
    AEGP_FilmSizeUnits_VERTICAL = 2,
    AEGP_FilmSizeUnits_DIAGONAL = 3
};

typedef int32_t AEGP_LayerStream;
enum {
    AEGP_LayerStream_ANCHORPOINT = 0,
    AEGP_LayerStream_POSITION = 1,
    AEGP_LayerStream_SCALE = 2,
    AEGP_LayerStream_ROTATION = 3,
    /* Shares the value 3 with ROTATION, because a 2D layer's one rotation is about z. A switch
       cannot have a case for both names. */
    AEGP_LayerStream_ROTATE_Z = 3,
    AEGP_LayerStream_OPACITY = 4,
    AEGP_LayerStream_ROTATE_X = 8,
    AEGP_LayerStream_ROTATE_Y = 9,
    AEGP_LayerStream_ORIENTATION = 10,
    AEGP_LayerStream_ZOOM = 11,
    AEGP_LayerStream_DEPTH_OF_FIELD = 12,
    AEGP_LayerStream_FOCUS_DISTANCE = 13,
    AEGP_LayerStream_APERTURE = 14
};
/* One past APERTURE, the highest stream number. It is a range bound, not a count of names: 5, 6
   and 7 have no name here. */
#define AEGP_LayerStream_COUNT 15

/* AEGP_GetLayerName fills two caller buffers, and each needs this size. */
#define AEGP_MAX_LAYER_NAME_SIZE KV_AEGP_MAX_LAYER_NAME_SIZE

/* ---- suite names ---- */

#define kPFHelperSuite2 "AE Plugin Helper Suite2"
/* A suite name alone does not fix the table's layout. Under "AEGP Stream Suite",
   AEGP_GetLayerStreamValue is the first slot of version 7 but the seventh of version 9, so the
   table type must match the version acquired. */
#define kAEGPCameraSuite "AEGP Camera Suite"
#define kAEGPCollectionSuite "AEGP Collection Suite"
#define kAEGPCompSuite "AEGP Comp Suite"
#define kAEGPDynamicStreamSuite "AEGP Dynamic Stream Suite"
#define kAEGPEffectSuite "AEGP Effect Suite"
#define kAEGPFootageSuite "AEGP Footage Suite"
#define kAEGPItemSuite "AEGP Item Suite"
#define kAEGPKeyframeSuite "AEGP Keyframe Suite"
#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kDRAWBOT_DrawSuite "DRAWBOT Draw Suite"
#define kDRAWBOT_SupplierSuite "DRAWBOT Supplier Suite"
#define kDRAWBOT_SurfaceSuite "DRAWBOT Surface Suite"
#define kPFAppSuite "PF AE App Suite"
#define kPFEffectCustomUISuite "PF Effect Custom UI Suite"
#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFWorldSuite "PF World Suite"

/* ---- effect-side suites ---- */

typedef struct {
    PF_Err (*PF_GetPixelFormat)(const PF_LayerDef* world, PF_PixelFormat* formatP);
} PF_WorldSuite2;

typedef struct {
    PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, int32_t param_index,
                               const PF_ParamDef* param);
    PF_Err (*PF_GetKeyframeCount)(PF_ProgPtr effect_ref, int32_t param_index, int32_t* key_count);
    /* Finding no key is not an error, so foundP must be tested before the other results are used.
       The key's time has its own scale: 50 at scale 25 is 2 s, whatever time_scale was passed in. */
    PF_Err (*PF_FindKeyframeTime)(PF_ProgPtr effect_ref, int32_t param_index, int32_t what_time,
                                  uint32_t time_scale, PF_TimeDir time_dir, PF_Boolean* foundP,
                                  int32_t* key_indexP, int32_t* key_timeP,
                                  uint32_t* key_time_scaleP);
} PF_ParamUtilsSuite2;

typedef struct {
    /* Channels span the full 16 bits, so dividing by 65535 brings them to 0..1. */
    uint16_t red, green, blue;
} PF_App_Color;

/* The sixth slot is relied upon; the other slots are ours. */
typedef struct {
    PF_Err (*PF_AppGetBgColor)(PF_App_Color* bg_colorP);
    PF_Err (*PF_InvalidateRect)(PF_ContextH contextH, const PF_Rect* rectP);
    /* The placeholders keep PF_IsRenderEngine in the sixth slot. Removing one would make a call
       through that member run a different host function. */
    PF_Err (*reserved3)(void);
    PF_Err (*reserved4)(void);
    PF_Err (*reserved5)(void);
    PF_Err (*PF_IsRenderEngine)(PF_Boolean* render_engineP);
} PF_AppSuite6;

/* The third slot is relied upon: the host leaves 1 in *valueP when pen events in
 * the composition and layer windows go to the overlay. */
typedef struct {
    /* These two hold the query below in the third slot and must stay. */
    PF_Err (*reserved1)(void);
    PF_Err (*reserved2)(void);
    PF_Err (*PF_QueryOverlayRouting)(int32_t* valueP);
} PF_HelperSuite2;

/* ---- AEGP suites ---- */

typedef struct {
    /* This is also the first slot of version 11. The id it yields is the plugin_id that the
       AEGP_GetNew... calls ask for. */
    A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const char* plugin_name,
                                   AEGP_PluginID* plugin_id);
} AEGP_UtilitySuite7;

typedef struct {
    A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const char* plugin_name,
                                   AEGP_PluginID* plugin_id);
    /* Each group started must be ended once, on error paths too, or later edits fall into the same
       undo step. */
    A_Err (*AEGP_StartUndoGroup)(const char* undo_name);
    A_Err (*AEGP_EndUndoGroup)(void);
} AEGP_UtilitySuite11;

typedef struct {
    /* The layer handle stays the host's; unlike the "New" calls, this gives nothing to dispose of. */
    A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layerPH);
    A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID plugin_id, PF_ProgPtr effect_ref,
                                        AEGP_EffectRefH* effectPH);
    /* The input time is what_time / time_scale seconds, so 60 at scale 30 is 2 s. */
    A_Err (*AEGP_ConvertEffectToCompTime)(PF_ProgPtr effect_ref, int32_t what_time,
                                          uint32_t time_scale, A_Time* comp_timePT);
    A_Err (*AEGP_GetEffectCamera)(PF_ProgPtr effect_ref, const A_Time* comp_timePT,
                                  AEGP_LayerH* camera_layerPH);
    /* Also offered here: the plug-in's documentation does not say which suite holds it. */
    A_Err (*AEGP_ConvertLayerToCompTime)(AEGP_LayerH layerH, const A_Time* layer_timePT,
                                         A_Time* comp_timePT);
} AEGP_PFInterfaceSuite1;

typedef struct {
    A_Err (*AEGP_GetLayerFlags)(AEGP_LayerH layerH, AEGP_LayerFlags* layer_flagsP);
} AEGP_LayerSuite5;

typedef struct {
    A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layerH, AEGP_CompH* compPH);
    /* Turns the layer_id of a layer parameter's value into a handle. Ids are looked up within one
       composition, so that is needed first. */
    A_Err (*AEGP_GetLayerFromLayerID)(AEGP_CompH compH, AEGP_LayerIDVal id, AEGP_LayerH* layerPH);
    /* Cameras and lights have no source item, so the handle can be null without an error. */
    A_Err (*AEGP_GetLayerSourceItem)(AEGP_LayerH layerH, AEGP_ItemH* source_itemPH);
    /* A layer that was never renamed can give an empty layer name; the source name is then the one
       to show. */
    A_Err (*AEGP_GetLayerName)(AEGP_LayerH layerH, char* layer_nameZ, char* source_nameZ);
    A_Err (*AEGP_GetLayerObjectType)(AEGP_LayerH layerH, AEGP_ObjectType* object_type);
    A_Err (*AEGP_GetLayerFlags)(AEGP_LayerH layerH, AEGP_LayerFlags* layer_flagsP);
    /* Takes one flag bit per call, so several changes need several calls. */
    A_Err (*AEGP_SetLayerFlag)(AEGP_LayerH layerH, AEGP_LayerFlags single_flag, A_Boolean valueB);
    A_Err (*AEGP_IsLayer3D)(AEGP_LayerH layerH, A_Boolean* is_3DPB);
    A_Err (*AEGP_GetLayerOffset)(AEGP_LayerH layerH, A_Time* offsetPT);
    A_Err (*AEGP_SetLayerOffset)(AEGP_LayerH layerH, const A_Time* offsetPT);
    A_Err (*AEGP_GetLayerInPoint)(AEGP_LayerH layerH, AEGP_LTimeMode time_mode, A_Time* in_pointPT);
    A_Err (*AEGP_GetLayerDuration)(AEGP_LayerH layerH, AEGP_LTimeMode time_mode,
                                   A_Time* durationPT);
    /* Sets both values together: to move only the in point, read the duration first and pass it
       back, in the same time mode. */
    A_Err (*AEGP_SetLayerInPointAndDuration)(AEGP_LayerH layerH, AEGP_LTimeMode time_mode,
                                             const A_Time* in_pointPT, const A_Time* durationPT);
    A_Err (*AEGP_ConvertCompToLayerTime)(AEGP_LayerH layerH, const A_Time* comp_timeP,
                                         A_Time* layer_timeP);
    A_Err (*AEGP_ConvertLayerToCompTime)(AEGP_LayerH layerH, const A_Time* layer_timeP,
                                         A_Time* comp_timeP);
    /* The matrix includes the layer's parents, and the time is composition time, so a layer time
       must be converted first. */
    A_Err (*AEGP_GetLayerToWorldXform)(AEGP_LayerH layerH, const A_Time* comp_timeP,
                                       A_Matrix4* transform);
    /* The child comes first and the parent second, the reverse of Host::setLayerParent. A null
       parent detaches the layer. */
    A_Err (*AEGP_SetLayerParent)(AEGP_LayerH layerH, AEGP_LayerH parent_layerH);
    A_Err (*AEGP_GetLayerParent)(AEGP_LayerH layerH, AEGP_LayerH* parent_layerPH);
} AEGP_LayerSuite11;

/* Version 12 keeps the version-11 table and its slots. */
typedef AEGP_LayerSuite11 AEGP_LayerSuite12;

typedef struct {
    A_Err (*AEGP_GetItemType)(AEGP_ItemH itemH, AEGP_ItemType* item_type);
    A_Err (*AEGP_GetItemDuration)(AEGP_ItemH itemH, A_Time* durationPT);
    A_Err (*AEGP_GetItemDimensions)(AEGP_ItemH itemH, int32_t* widthPL, int32_t* heightPL);
    /* Can leave null when nothing suitable is active, so test the handle as well as the error. */
    A_Err (*AEGP_GetActiveItem)(AEGP_ItemH* itemPH);
    A_Err (*AEGP_SetItemCurrentTime)(AEGP_ItemH itemH, const A_Time* new_timePT);
} AEGP_ItemSuite13;

typedef struct {
    /* These three slots open version 15 as well, in the same order. Layers are walked by index
       from 0 to the count minus 1. */
    A_Err (*AEGP_GetCompFromItem)(AEGP_ItemH itemH, AEGP_CompH* compPH);
    A_Err (*AEGP_GetCompNumLayers)(AEGP_CompH compH, int32_t* num_layersPL);
    A_Err (*AEGP_GetCompLayerByIndex)(AEGP_CompH compH, int32_t layer_indexL, AEGP_LayerH* layerPH);
} AEGP_CompSuite14;

typedef struct {
    A_Err (*AEGP_GetCompFromItem)(AEGP_ItemH itemH, AEGP_CompH* compPH);
    A_Err (*AEGP_GetCompNumLayers)(AEGP_CompH compH, int32_t* num_layersPL);
    A_Err (*AEGP_GetCompLayerByIndex)(AEGP_CompH compH, int32_t layer_indexL, AEGP_LayerH* layerPH);
    /* The bridge to the item suite: a composition's size, duration and current time are reached
       through its item. */
    A_Err (*AEGP_GetItemFromComp)(AEGP_CompH compH, AEGP_ItemH* itemPH);
    A_Err (*AEGP_GetCompWorkAreaStart)(AEGP_CompH compH, A_Time* work_area_startPT);
    /* The end is start plus duration, exclusive: start 1 s and duration 4 s at 25 frames a second
       cover frames 25 to 124. */
    A_Err (*AEGP_GetCompWorkAreaDuration)(AEGP_CompH compH, A_Time* work_area_durationPT);
    /* The caller owns the collection and returns it with AEGP_DisposeCollection, also after
       handing it to AEGP_SetSelection. */
    A_Err (*AEGP_GetNewCollectionFromCompSelection)(AEGP_PluginID plugin_id, AEGP_CompH compH,
                                                    AEGP_Collection2H* collectionPH);
    A_Err (*AEGP_SetSelection)(AEGP_CompH compH, AEGP_Collection2H collectionH);
    /* The centre is in composition pixels, {960, 540} for 1920 by 1080. The name is UTF-16, unlike
       the char names AEGP_GetLayerName returns. */
    A_Err (*AEGP_CreateCameraInComp)(const A_UTF16Char* utf_nameZ, A_FloatPoint center_point,
                                     AEGP_CompH parent_compH, AEGP_LayerH* camera_layerPH);
    A_Err (*AEGP_CreateSolidInComp)(const A_UTF16Char* utf_nameZ, int32_t width, int32_t height,
                                    const AEGP_ColorVal* color, AEGP_CompH parent_compH,
                                    const A_Time* durationPT0, AEGP_LayerH* new_solidPH);
    A_Err (*AEGP_CreateNullInComp)(const A_UTF16Char* utf_nameZ, AEGP_CompH parent_compH,
                                   const A_Time* durationPT0, AEGP_LayerH* new_null_solidPH);
} AEGP_CompSuite15;

typedef struct {
    A_Err (*AEGP_DisposeCollection)(AEGP_Collection2H collectionH);
} AEGP_CollectionSuite2;

typedef struct {
    /* The middle of a chain: layer, source item, main footage, signature. The solid colour calls
       take the item again, not the footage, and suit only an item whose signature is SOLID. */
    A_Err (*AEGP_GetMainFootageFromItem)(AEGP_ItemH itemH, AEGP_FootageH* footagePH);
    A_Err (*AEGP_GetFootageSignature)(AEGP_FootageH footageH, AEGP_FootageSignature* sigP);
    A_Err (*AEGP_GetSolidFootageColor)(AEGP_ItemH itemH, A_Boolean proxyB, AEGP_ColorVal* colorP);
    /* The colour belongs to the source item, so every layer using that source changes with it. */
    A_Err (*AEGP_SetSolidFootageColor)(AEGP_ItemH itemH, A_Boolean proxyB,
                                       const AEGP_ColorVal* colorP);
} AEGP_FootageSuite11;

typedef struct {
    A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID plugin_id, AEGP_EffectRefH effect_refH,
                                            int32_t param_index, AEGP_StreamRefH* streamPH);
    /* A true pre_expressionB asks for the value before any expression is applied. The value filled
       in must go back through AEGP_DisposeStreamValue, apart from the stream itself. */
    A_Err (*AEGP_GetNewStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH streamH,
                                    AEGP_LTimeMode time_mode, const A_Time* timePT,
                                    A_Boolean pre_expressionB, AEGP_StreamValue2* valueP);
    A_Err (*AEGP_DisposeStreamValue)(AEGP_StreamValue2* valueP);
    A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH streamH);
    /* For a stream without keyframes; a keyed stream takes its values through
       AEGP_SetKeyframeValue. */
    A_Err (*AEGP_SetStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH streamH,
                                 const AEGP_StreamValue2* valueP);
    A_Err (*AEGP_GetNewLayerStream)(AEGP_PluginID plugin_id, AEGP_LayerH layerH,
                                    AEGP_LayerStream which_stream, AEGP_StreamRefH* streamPH);
    /* Reads a layer stream without a stream reference, so there is nothing to dispose of. The type
       pointer is optional. */
    A_Err (*AEGP_GetLayerStreamValue)(AEGP_LayerH layerH, AEGP_LayerStream which_stream,
                                      AEGP_LTimeMode time_mode, const A_Time* timePT,
                                      A_Boolean pre_expressionB, AEGP_StreamVal2* stream_valP,
                                      AEGP_StreamType* stream_typeP0);
} AEGP_StreamSuite9;

typedef struct {
    A_Err (*AEGP_GetLayerStreamValue)(AEGP_LayerH layerH, AEGP_LayerStream which_stream,
                                      AEGP_LTimeMode time_mode, const A_Time* timePT,
                                      A_Boolean pre_expressionB, AEGP_StreamVal* stream_valP,
                                      AEGP_StreamType* stream_typeP0);
} AEGP_StreamSuite7;

typedef struct {
    A_Err (*AEGP_GetStreamNumKFs)(AEGP_StreamRefH streamH, int32_t* num_kfsPL);
    A_Err (*AEGP_GetKeyframeTime)(AEGP_StreamRefH streamH, AEGP_KeyframeIndex key_index,
                                  AEGP_LTimeMode time_mode, A_Time* timePT);
    /* Later keys move down by one: deleting key 1 of 0..3 turns key 2 into key 1. A loop that
       deletes all keys should run from the last index to 0. */
    A_Err (*AEGP_DeleteKeyframe)(AEGP_StreamRefH streamH, AEGP_KeyframeIndex key_index);
    /* Only creates the key and gives its index; the value needs a following AEGP_SetKeyframeValue. */
    A_Err (*AEGP_InsertKeyframe)(AEGP_StreamRefH streamH, AEGP_LTimeMode time_mode,
                                 const A_Time* timePT, AEGP_KeyframeIndex* key_indexP);
    A_Err (*AEGP_SetKeyframeValue)(AEGP_StreamRefH streamH, AEGP_KeyframeIndex key_index,
                                   const AEGP_StreamValue2* valueP);
    /* Opens a batch that AEGP_EndAddKeyframes must close. The batch calls in this table carry
       times but no values, which is why Host keeps pendingKeyframes beside keyframeAdds. */
    A_Err (*AEGP_StartAddKeyframes)(AEGP_StreamRefH streamH, AEGP_AddKeyframesInfoH* akPH);
    A_Err (*AEGP_AddKeyframes)(AEGP_AddKeyframesInfoH akH, AEGP_LTimeMode time_mode,
                               const A_Time* timePT, AEGP_KeyframeIndex* key_indexP);
    /* A false addB drops the batch, yet the call is still needed to release the handle. */
    A_Err (*AEGP_EndAddKeyframes)(A_Boolean addB, AEGP_AddKeyframesInfoH akH);
} AEGP_KeyframeSuite4;

typedef struct {
    /* Film size and zoom give the focal length: with horizontal film 36, a width of 1920 square
       pixels and zoom 2666.67, it is 2666.67 * 36 / 1920 = 50, in the film size's unit. */
    A_Err (*AEGP_GetCameraFilmSize)(AEGP_LayerH camera_layerH, AEGP_FilmSizeUnits* film_size_unitsP,
                                    double* film_sizePF);
    /* The size goes in through a non-const pointer, so the caller needs a variable, not a literal
       or a const value. */
    A_Err (*AEGP_SetCameraFilmSize)(AEGP_LayerH camera_layerH, AEGP_FilmSizeUnits film_size_units,
                                    double* film_sizePF);
} AEGP_CameraSuite2;

typedef struct {
    /* undoableB comes before setB and both have the same type, so swapped arguments compile
       unnoticed. */
    A_Err (*AEGP_SetDynamicStreamFlag)(AEGP_StreamRefH streamH, AEGP_DynStreamFlags one_flag,
                                       A_Boolean undoableB, A_Boolean setB);
} AEGP_DynamicStreamSuite5;

typedef struct {
    A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effectH);
} AEGP_EffectSuite2;

#ifdef __cplusplus
}
#endif

#endif
