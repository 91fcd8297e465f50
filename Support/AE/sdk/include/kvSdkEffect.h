/* Effect-API declarations of the compositing host: scalar types, the records the
 * host hands to the plug-in's entry function, the callback records and the
 * constants. Written for this project; shared by the plug-in and the stand-in host. */
#ifndef KV_SDK_EFFECT_H
#define KV_SDK_EFFECT_H

#include <stdint.h>

#include "kvSdkChoices.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- scalar and small types ---- */

typedef int32_t PF_Err;
typedef int32_t A_Err;
typedef int32_t PF_Cmd;
typedef uint8_t PF_Boolean;
typedef int32_t PF_Modifiers;
/* With 16 fraction bits, 1.5 is stored as 98304, and values reach from -32768 to just under 32768. */
typedef int32_t PF_Fixed; /* 16.16 */
typedef uint32_t PF_FourCC;
typedef int32_t AEGP_PluginID;
/* Being void*, it accepts a pointer to some other object without a cast, so the compiler does not
   catch a wrong argument here. */
typedef void* PF_ProgPtr; /* effect_ref: identifies the instance */

/* Going through uint8_t first stops a negative char from spreading its sign bits over the other
   bytes. The first character lands in the top byte: 'a', 'r', 'g', 'b' gives 0x61726762, whatever
   the byte order of the machine. */
#define KV_FOURCC(a, b, c, d)                                                      \
    ((PF_FourCC)(((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | \
                 ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d)))

typedef struct {
    PF_Fixed x, y;
} PF_FixedPoint;

/* The time is value / scale seconds, so 48 at scale 24 is 2 seconds. Value is signed and scale is
   not: convert before dividing, because in C -1 / 24u is evaluated as unsigned and gives
   178956970. */
typedef struct {
    int32_t value;
    uint32_t scale;
} A_Time;

/* A ratio num / den with the same mix of signed and unsigned as A_Time; half resolution is 1 / 2. */
typedef struct {
    int32_t num;
    uint32_t den;
} PF_RationalScale;

/* A master-pointer memory handle: *h is the memory, which never moves. */
typedef char** PF_Handle;
/* 8-byte handle holding one pointer to the value's block. */
typedef PF_Handle PF_ArbitraryH;

/* Alpha comes first in memory, ahead of the colour channels, and the wider pixel types keep that
   order. */
typedef struct {
    uint8_t alpha, red, green, blue;
} PF_Pixel;
typedef PF_Pixel PF_Pixel8;

/* 16-bit channels; white is 32768. */
typedef struct {
    uint16_t alpha, red, green, blue;
} PF_Pixel16;

typedef struct {
    float alpha, red, green, blue;
} PF_PixelFloat;

/* White is 32768 rather than 65535, so 8-bit 255 scales to 32768, and the product of two full
   channels is 2^30, which still fits a signed 32-bit integer. */
#define PF_MAX_CHAN16 32768

/* Since the far edges are exclusive, width is right - left: 10 to 30 is 20 pixels, the last being
   29. A rectangle with right <= left or bottom <= top is empty. */
typedef struct {
    int32_t left, top, right, bottom; /* right and bottom exclusive */
} PF_LRect;
typedef PF_LRect PF_Rect;

/* Whole units, horizontal first. PF_FixedPoint is 16.16, so multiply by 65536 before handing such
   a point to the event callbacks. */
typedef struct {
    int32_t h, v;
} PF_Point;

/* ---- version ---- */

#define PF_Stage_DEVELOP KV_PF_Stage_DEVELOP
#define PF_Stage_ALPHA KV_PF_Stage_ALPHA
#define PF_Stage_BETA KV_PF_Stage_BETA
#define PF_Stage_RELEASE 3

/* Fields run from major at the top to build at the bottom, so for values in range a plain numeric
   comparison orders versions. Fields other than the major version are masked and wrap silently:
   build 513 becomes 1 and minor version 16 becomes 0. */
#define PF_VERSION(vers, subvers, bugvers, stage, build)                   \
    ((uint32_t)(((uint32_t)(vers) << KV_PF_VERSION_MAJOR_SHIFT) |          \
                (((uint32_t)(subvers)&0xF) << KV_PF_VERSION_MINOR_SHIFT) | \
                (((uint32_t)(bugvers)&0xF) << KV_PF_VERSION_BUG_SHIFT) |   \
                (((uint32_t)(stage)&0x3) << KV_PF_VERSION_STAGE_SHIFT) |   \
                ((uint32_t)(build) & ((1u << KV_PF_VERSION_BUILD_BITS) - 1u))))

/* ---- commands ---- */

enum {
    /* The numbers are part of the host interface and are written out so that adding a name cannot
       shift the rest. They are not contiguous: 16 has no name, so a table indexed by command needs
       a gap there. */
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_UNUSED_0 = 2,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_DO_DIALOG = 9,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,
    PF_Cmd_FRAME_SETDOWN = 12,
    PF_Cmd_USER_CHANGED_PARAM = 13,
    PF_Cmd_UPDATE_PARAMS_UI = 14,
    PF_Cmd_EVENT = 15,
    PF_Cmd_COMPLETELY_GENERAL = 17,
    PF_Cmd_QUERY_DYNAMIC_FLAGS = 18,
    PF_Cmd_AUDIO_RENDER = 19,
    PF_Cmd_AUDIO_SETUP = 20,
    PF_Cmd_AUDIO_SETDOWN = 21,
    PF_Cmd_ARBITRARY_CALLBACK = 22,
    PF_Cmd_SMART_PRE_RENDER = 23,
    PF_Cmd_SMART_RENDER = 24,
    PF_Cmd_RESERVED1 = 25,
    PF_Cmd_RESERVED2 = 26
};

/* ---- events and windows ---- */

enum {
    PF_Event_NONE = -1,
    PF_Event_NEW_CONTEXT = 0,
    PF_Event_ACTIVATE = 1,
    PF_Event_DO_CLICK = 2,
    PF_Event_DRAG = 3,
    PF_Event_DRAW = 4,
    PF_Event_DEACTIVATE = 5,
    PF_Event_CLOSE_CONTEXT = 6,
    PF_Event_IDLE = 7,
    PF_Event_KEYDOWN_OBSOLETE = 8,
    PF_Event_ADJUST_CURSOR = 9,
    PF_Event_KEYDOWN = 10
};

/* Compared with w_type in PF_Context. The window kind also decides which view of the anonymous
   union in PF_EventExtra applies. */
enum { PF_Window_COMP = 0, PF_Window_LAYER = 1, PF_Window_EFFECT = 2 };

/* ---- results ---- */

enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_INVALID_CALLBACK = 515,
    PF_Err_BAD_CALLBACK_PARAM = 516,
    /* Cancellation travels as an ordinary non-zero result, so code that must tell it from a
       failure has to compare with this value. */
    PF_Interrupt_CANCEL = 517
};
/* Success is zero for A_Err as for PF_Err, and both are int32_t, so suite results and callback
   results can share one error variable. */
#define A_Err_NONE 0

/* ---- output flags ---- */

#define PF_OutFlag_NONE 0
#define PF_OutFlag_WIDE_TIME_INPUT 0x2
#define PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING 0x10
#define PF_OutFlag_USE_OUTPUT_EXTENT 0x40
#define PF_OutFlag_DISPLAY_ERROR_MESSAGE 0x100
#define PF_OutFlag_CUSTOM_UI 0x8000
#define PF_OutFlag_REFRESH_UI 0x20000
#define PF_OutFlag_FORCE_RERENDER 0x400000
#define PF_OutFlag_DEEP_COLOR_AWARE 0x2000000
#define PF_OutFlag_SEND_UPDATE_PARAMS_UI 0x4000000

/* These bits belong in out_flags2. The two sets reuse values, for example 0x2 is
   PF_OutFlag_WIDE_TIME_INPUT in out_flags but PF_OutFlag2_I_USE_3D_CAMERA here, so a bit put in
   the wrong field silently means something else. */
#define PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS 0x1
#define PF_OutFlag2_I_USE_3D_CAMERA 0x2
#define PF_OutFlag2_SUPPORTS_SMART_RENDER 0x400
#define PF_OutFlag2_FLOAT_COLOR_AWARE 0x1000
#define PF_OutFlag2_PPRO_DO_NOT_CLONE_SEQUENCE_DATA_FOR_RENDER 0x8000
#define PF_OutFlag2_AUTOMATIC_WIDE_TIME_INPUT 0x20000

/* ---- parameters ---- */

enum {
    /* The type selects the member of PF_ParamDefUnion that holds the data: LAYER uses ld, SLIDER
       sd, FLOAT_SLIDER fs_d, POPUP pd, ARBITRARY_DATA arb_d. Reading a different member
       reinterprets the same bytes. */
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_ANGLE = 3,
    PF_Param_CHECKBOX = 4,
    PF_Param_COLOR = 5,
    PF_Param_POINT = 6,
    PF_Param_POPUP = 7,
    PF_Param_NO_DATA = 9,
    PF_Param_FLOAT_SLIDER = 10,
    PF_Param_ARBITRARY_DATA = 11,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14
};

#define PF_PUI_NONE 0
#define PF_PUI_CONTROL 2
#define PF_PUI_NO_ECW_UI 8
#define PF_PUI_ECW_SEPARATOR 0x10
#define PF_PUI_DISABLED 0x20
#define PF_PUI_INVISIBLE 0x200

/* These go in flags, while the PF_PUI_ bits go in ui_flags. Both sets use 0x20, for
   COLLAPSE_TWIRLY here and for DISABLED there, so the field matters. */
#define PF_ParamFlag_CANNOT_TIME_VARY 2
#define PF_ParamFlag_COLLAPSE_TWIRLY 0x20
#define PF_ParamFlag_SUPERVISE 0x40

#define PF_ChangeFlag_NONE 0
#define PF_ChangeFlag_CHANGED_VALUE 1

#define PF_LayerDefault_NONE 0
#define PF_WorldFlag_DEEP 1

/* One less than the 32 bytes of PF_ParamDef.name, which leaves room for the NUL. */
#define PF_MAX_EFFECT_PARAM_NAME_LEN 31
#define PF_MAX_EFFECT_MSG_LEN 255
#define AEFX_MAX_PATH 260

/* ---- event flags, areas, modifiers ---- */

#define PF_EI_DONT_DRAW 1
#define PF_EO_HANDLED_EVENT 1
#define PF_EO_UPDATE_NOW 8
#define PF_EA_NONE KV_PF_EA_NONE
#define PF_EA_PARAM_TITLE KV_PF_EA_PARAM_TITLE
#define PF_EA_CONTROL 2
#define PF_Mod_NONE 0
/* Modifier keys are separate bits that may be held together: control with shift is 0x300. Test
   with & rather than ==. */
#define PF_Mod_CMD_CTRL_KEY 0x100
#define PF_Mod_SHIFT_KEY KV_PF_Mod_SHIFT_KEY
#define PF_Mod_CAPS_LOCK_KEY KV_PF_Mod_CAPS_LOCK_KEY
#define PF_Mod_OPT_ALT_KEY KV_PF_Mod_OPT_ALT_KEY
#define PF_Mod_MAC_CONTROL_KEY KV_PF_Mod_MAC_CONTROL_KEY

/* ---- arbitrary data ---- */

enum {
    /* Stored in which_function, it selects the member of the union in PF_ArbParamsExtra; the
       members there stand in this same order. */
    PF_Arbitrary_NEW_FUNC = 0,
    PF_Arbitrary_DISPOSE_FUNC = 1,
    PF_Arbitrary_COPY_FUNC = 2,
    PF_Arbitrary_FLAT_SIZE_FUNC = 3,
    PF_Arbitrary_FLATTEN_FUNC = 4,
    PF_Arbitrary_UNFLATTEN_FUNC = 5,
    PF_Arbitrary_INTERP_FUNC = 6,
    PF_Arbitrary_COMPARE_FUNC = 7,
    PF_Arbitrary_PRINT_SIZE_FUNC = 8,
    PF_Arbitrary_PRINT_FUNC = 9,
    PF_Arbitrary_SCAN_FUNC = 10
};

enum {
    /* Three of the four results mean that the values differ, so test for a difference with !=
       EQUAL rather than == NOT_EQUAL. */
    PF_ArbCompare_EQUAL = 0,
    PF_ArbCompare_LESS = KV_PF_ArbCompare_LESS,
    PF_ArbCompare_MORE = KV_PF_ArbCompare_MORE,
    PF_ArbCompare_NOT_EQUAL = 3
};

/* ---- pixel formats, time directions, fields, identity, platform data ---- */

typedef PF_FourCC PF_PixelFormat;
/* The number in each name is bits per pixel over four channels: 4 x 8 is PF_Pixel8, 4 x 16 is
   PF_Pixel16 and 4 x 32 is PF_PixelFloat. */
#define PF_PixelFormat_ARGB32 KV_FOURCC('a', 'r', 'g', 'b')
#define PF_PixelFormat_ARGB64 KV_FOURCC('a', 'e', '1', '6')
#define PF_PixelFormat_ARGB128 KV_FOURCC('a', 'e', '3', '2')
#define PF_PixelFormat_INVALID KV_FOURCC('b', 'a', 'd', 'f')

typedef int32_t PF_TimeDir;
#define PF_TimeDir_GREATER_THAN 0
#define PF_TimeDir_LESS_THAN 1
/* Bit 0x1000 adds "or equal" to the plain direction: 0x1000 | 1 gives the 0x1001 below. */
#define PF_TimeDir_GREATER_THAN_OR_EQUAL 0x1000
#define PF_TimeDir_LESS_THAN_OR_EQUAL 0x1001

enum { PF_Field_FRAME = 0, PF_Field_UPPER = 1, PF_Field_LOWER = 2 };

#define PF_APPL_ID_HOST KV_FOURCC('F', 'X', 'T', 'C')
#define PF_APPL_ID_PREMIERE KV_FOURCC('P', 'r', 'M', 'r')
#define PF_APPL_ID_RENDER_ENGINE KV_FOURCC('C', 'b', 'N', 'L')
#define PF_APPL_ID_INTERACTIVE KV_FOURCC('C', 'b', 's', 't')

#define PF_PlatData_RES_FILE_PATH_DEPRECATED 2

#define PF_CustomEFlag_NONE 0
#define PF_CustomEFlag_COMP KV_PF_CustomEFlag_COMP
#define PF_CustomEFlag_LAYER KV_PF_CustomEFlag_LAYER
#define PF_CustomEFlag_EFFECT KV_PF_CustomEFlag_EFFECT
#define PF_UIAlignment_NONE 0
#define PF_UIAlignment_TOP 1

/* The four channels together make 0x1E; bit 0 is not used by these masks. */
#define PF_ChannelMask_ALPHA KV_PF_ChannelMask_ALPHA
#define PF_ChannelMask_RED KV_PF_ChannelMask_RED
#define PF_ChannelMask_GREEN KV_PF_ChannelMask_GREEN
#define PF_ChannelMask_BLUE KV_PF_ChannelMask_BLUE

/* ---- worlds ---- */

typedef struct PF_LayerDef {
    void* reserved0;
    void* data;       /* null: no layer */
    /* Step between rows with this, never with width times pixel size, as rows may be padded. With
       rowbytes 416 and 4-byte pixels, the pixel at x 3, y 2 lies at byte 2 * 416 + 3 * 4 = 844. */
    int32_t rowbytes; /* rows top-down */
    int32_t width, height;
    PF_LRect extent_hint;
    int32_t world_flags;
    int32_t origin_x, origin_y;
    /* "Layer default" of a layer parameter at description. */
    int32_t dephault;
    void* reserved1;
} PF_LayerDef;
typedef PF_LayerDef PF_EffectWorld;

/* ---- parameter definitions ---- */

typedef struct {
    /* Slider, checkbox and popup definitions each begin with an int32_t value, so it sits at the
       same address in the union for these three types. Keep it first. */
    int32_t value; /* offset 0 */
    char value_str[KV_PF_MAX_SLIDER_TEXT];
    char value_desc[KV_PF_MAX_SLIDER_TEXT];
    int32_t valid_min, valid_max;
    int32_t slider_min, slider_max;
    int32_t dephault;
} PF_SliderDef;

typedef struct {
    /* The value is double but its limits are float. 0.1f is slightly greater than the double 0.1,
       so a value of 0.1 tests as below a minimum of 0.1f; allow for this when comparing. */
    double value;
    char value_desc[KV_PF_MAX_SLIDER_TEXT];
    float valid_min, valid_max;
    float slider_min, slider_max;
    float dephault;
    int16_t precision;
    int16_t display_flags;
} PF_FloatSliderDef;

typedef struct {
    /* Degrees in 16.16: 90 degrees is 90 * 65536 = 5898240. */
    PF_Fixed value; /* degrees */
    PF_Fixed dephault;
    PF_Fixed valid_min, valid_max;
} PF_AngleDef;

typedef struct {
    int32_t value; /* offset 0 */
    int32_t dephault;
    const char* nameptr;
} PF_CheckBoxDef;

typedef struct {
    PF_Pixel value;
    PF_Pixel dephault;
} PF_ColorDef;

typedef struct {
    /* For "a|b|c", num_choices is 3, value 1 is a and value 3 is c. Subtract 1 before using it as
       a C array index. */
    int32_t value; /* offset 0, 1-based */
    int32_t num_choices;
    int32_t dephault;
    const char* namesptr; /* "a|b|c"; valid until add_param returns */
} PF_PopupDef;

typedef struct {
    PF_Fixed x_value, y_value; /* layer pixels, y down */
    PF_Fixed x_dephault, y_dephault;
    PF_Boolean restrict_bounds;
    char reserved[3];
} PF_PointDef;

typedef struct {
    int16_t id;
    int16_t pad;
    /* Once the host owns it, the plug-in must not dispose of this handle itself. */
    PF_ArbitraryH dephault; /* owned by the host after add_param */
    PF_ArbitraryH value;
    void* refconPV;
} PF_ArbitraryDef;

typedef union {
    PF_LayerDef ld;
    PF_SliderDef sd;
    PF_FloatSliderDef fs_d;
    PF_AngleDef ad;
    PF_CheckBoxDef bd;
    PF_ColorDef cd;
    PF_PopupDef pd;
    PF_PointDef td;
    PF_ArbitraryDef arb_d;
} PF_ParamDefUnion;

typedef struct PF_ParamDef {
    union {
        /* The identifier and change_flags share these four bytes, so setting change_flags
           overwrites the identifier. Read the one that fits the current command. */
        int32_t id; /* disk identifier at add_param */
        int32_t change_flags;
    } uu;
    int32_t ui_flags;
    int16_t ui_width;
    int16_t ui_height;
    int32_t param_type;
    char name[32];
    int32_t flags;
    int32_t reserved;
    PF_ParamDefUnion u;
} PF_ParamDef;

typedef PF_ParamDef** PF_ParamList;

/* ---- custom UI ---- */

typedef struct {
    int32_t reserved;
    int32_t events;
    int32_t comp_ui_width, comp_ui_height, comp_ui_alignment;
    int32_t layer_ui_width, layer_ui_height, layer_ui_alignment;
    int32_t preview_ui_width, preview_ui_height, preview_ui_alignment;
} PF_CustomUIInfo;

/* ---- callbacks ---- */

typedef struct {
    /* The caller provides the PF_ParamDef to fill, and passes that same record to checkin_param
       when done. The time is what_time / time_scale seconds: 50 at scale 25 is 2 seconds. */
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, int32_t index, int32_t what_time,
                             int32_t time_step, uint32_t time_scale, PF_ParamDef* param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
    PF_Err (*add_param)(PF_ProgPtr effect_ref, int32_t index, PF_ParamDef* def);
    PF_Err (*abort)(PF_ProgPtr effect_ref);
    PF_Err (*progress)(PF_ProgPtr effect_ref, int32_t current, int32_t total);
    PF_Err (*register_ui)(PF_ProgPtr effect_ref, PF_CustomUIInfo* info);
} PF_InteractCallbacks;

typedef struct {
    /* Neither function takes a buffer size, so the caller must bound the text.
       PF_OutData.return_msg, for instance, holds 255 characters and the NUL. */
    int (*strcpy)(char* dst, const char* src);
    int (*sprintf)(char* dst, const char* format, ...);
} PF_ANSICallbacks;

typedef struct {
    /* Test the handle callbacks for null before use and fall back to the Carbon-style functions.
       Both routes work on the same handles, so a handle made by one may be released by the other. */
    PF_Handle (*host_new_handle)(int32_t size);
    void* (*host_lock_handle)(PF_Handle h);
    void (*host_unlock_handle)(PF_Handle h);
    void (*host_dispose_handle)(PF_Handle h);
    PF_Err (*get_platform_data)(PF_ProgPtr effect_ref, int32_t which, void* data);
    PF_ANSICallbacks ansi;
    /* Bytes of the handle's memory; null: the plug-in asks GetHandleSize. */
    int32_t (*host_get_handle_size)(PF_Handle h);
} PF_UtilCallbacks;

struct SPBasicSuite;

/* ---- input and output records ---- */

typedef struct {
    int16_t major;
    int16_t minor;
} PF_SpecVersion;

typedef struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    PF_SpecVersion version;
    PF_FourCC appl_id;
    int32_t num_params;
    /* This and the other time fields count units of time_scale: current_time 48 with time_scale 24
       is 2 seconds. */
    int32_t current_time;
    int32_t time_step;
    int32_t total_time;
    int32_t local_time_step;
    uint32_t time_scale;
    int32_t field;
    int32_t width;
    int32_t height;
    /* Multiply a full-resolution coordinate by num / den to get the position in the reduced frame:
       at 1 / 2, x 200 becomes 100. */
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    PF_RationalScale pixel_aspect_ratio;
    PF_Handle global_data;
    PF_Handle sequence_data;
    PF_Handle frame_data;
    /* The way to the host's other suites: AcquireSuite returns their function tables by name and
       version. */
    struct SPBasicSuite* pica_basicP;
} PF_InData;

typedef struct PF_OutData {
    uint32_t my_version;
    /* Counts the input layer at index 0 too, so an effect that adds three parameters reports 4. */
    int32_t num_params;
    PF_Handle global_data;
    PF_Handle sequence_data;
    PF_Handle frame_data;
    int32_t out_flags;
    int32_t out_flags2;
    char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
} PF_OutData;

/* ---- command extras ---- */

typedef struct {
    /* A position in the params array, not the disk identifier given to add_param. */
    int32_t param_index;
} PF_UserChangedParamExtra;

typedef struct {
    int32_t magic;
    int32_t w_type;
    void* host_ref; /* the host's own context */
} PF_Context;
/* Two levels of pointer, like a memory handle: the window kind is read as (*contextH)->w_type. */
typedef PF_Context** PF_ContextH;

typedef struct {
    int32_t when;
    PF_Point screen_point;
    int32_t num_clicks;
    PF_Modifiers modifiers;
    /* State that the plug-in stores at the click and finds again in the following drag events. The
       slots are intptr_t, so each can carry a pointer. */
    intptr_t continue_refcon[4];
    /* Set this during a click to receive PF_Event_DRAG; last_time then marks the final drag event. */
    PF_Boolean send_drag; /* written by the plug-in */
    PF_Boolean last_time;
    char reserved[2];
} PF_DoClickEventInfo;

typedef struct {
    PF_Rect update_rect;
    int32_t depth;
} PF_DrawEventInfo;

typedef struct {
    int32_t when;
    PF_Point screen_point;
    int32_t key_code;
    PF_Modifiers modifiers;
} PF_KeyDownEvent;

typedef struct {
    PF_Point screen_point;
    PF_Modifiers modifiers;
    int32_t set_cursor;
} PF_AdjustCursorEventInfo;

typedef union {
    /* Valid members follow e_type. Click and drag use one record type, so a shared handler can
       take either. */
    PF_DoClickEventInfo do_click;
    PF_DoClickEventInfo drag;
    PF_DrawEventInfo draw;
    PF_KeyDownEvent key_down;
    PF_AdjustCursorEventInfo adjust_cursor;
} PF_EventUnion;

typedef struct {
    int32_t index;
    int32_t area;
    PF_Rect current_frame;
    int32_t param_index;
    int32_t reserved;
} PF_EffectWindowInfo;

typedef struct {
    /* Pass this back as the first argument of the four conversions below. They convert the point
       in place through pt, so keep a copy if the original is still needed. */
    void* refcon;
    PF_Err (*layer_to_comp)(void* refcon, int32_t curr_time, uint32_t time_scale,
                            PF_FixedPoint* pt);
    PF_Err (*comp_to_layer)(void* refcon, int32_t curr_time, uint32_t time_scale,
                            PF_FixedPoint* pt);
    PF_Err (*source_to_frame)(void* refcon, PF_FixedPoint* pt);
    PF_Err (*frame_to_source)(void* refcon, PF_FixedPoint* pt);
} PF_EventCallbacks;

typedef struct {
    PF_ContextH contextH;
    int32_t e_type;
    PF_EventUnion u;
    /* In the composition and layer windows the plug-in reads the first four
     * 32-bit slots of effect_win as the viewer area; viewer_area is that view. */
    union {
        /* In the viewer view, index overlays left, area overlays top, and current_frame.left and
           current_frame.top overlay right and bottom. Check the window kind before testing area,
           or a viewer coordinate is taken for an area code. */
        PF_EffectWindowInfo effect_win;
        PF_LRect viewer_area;
    };
    PF_EventCallbacks cbs;
    int32_t evt_in_flags;
    int32_t evt_out_flags;
} PF_EventExtra;

typedef struct {
    PF_LRect rect;
    int32_t field;
    /* Copy the incoming output_request, set the mask in the copy and pass that to checkout_layer,
       which takes its request as const. */
    int32_t channel_mask; /* written by the plug-in */
    PF_Boolean preserve_rgb_of_zero_alpha;
    char unused[3];
    int32_t reserved[4];
} PF_RenderRequest;

typedef struct {
    PF_LRect result_rect;
    PF_LRect max_result_rect;
    PF_RationalScale par;
    int32_t solid;
    int32_t reserved[4];
} PF_CheckoutResult;

typedef struct {
    PF_RenderRequest output_request;
    int16_t bitdepth;
    int16_t reserved;
} PF_PreRenderInput;

typedef struct {
    PF_LRect result_rect;
    PF_LRect max_result_rect;
    PF_Boolean solid;
    char reserved[3];
    /* Carries the plug-in's own data from pre-render to render, where it arrives as
       pre_render_data in PF_SmartRenderInput. */
    void* pre_render_data;
} PF_PreRenderOutput;

typedef struct {
    /* The plug-in picks checkout_idL and gives the same number to checkout_layer_pixels during the
       render, so layers or times checked out together need different numbers. */
    PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, int32_t index, int32_t checkout_idL,
                             const PF_RenderRequest* req, int32_t what_time, int32_t time_step,
                             uint32_t time_scale, PF_CheckoutResult* checkout_result);
} PF_PreRenderCallbacks;

typedef struct {
    PF_PreRenderInput* input;
    PF_PreRenderOutput* output;
    PF_PreRenderCallbacks* cb;
} PF_PreRenderExtra;

typedef struct {
    PF_RenderRequest output_request;
    int16_t bitdepth;
    int16_t reserved;
    void* pre_render_data;
} PF_SmartRenderInput;

typedef struct {
    /* Hands back a pointer to a host record rather than filling one; check its data for null,
       which means no layer. */
    PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, int32_t checkout_idL,
                                    PF_LayerDef** pixels);
    PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_LayerDef** output);
} PF_SmartRenderCallbacks;

typedef struct {
    PF_SmartRenderInput* input;
    PF_SmartRenderCallbacks* cb;
} PF_SmartRenderExtra;

typedef struct {
    int32_t which_function;
    int16_t id;
    int16_t pad;
    void* refconPV; /* must be null */
    union {
        struct {
            /* An extra level of pointer marks an output: the plug-in stores the handle it creates
               in *arbPH. Copy, unflatten, interpolate and scan return their results the same way. */
            PF_ArbitraryH* arbPH;
        } new_func_params;
        struct {
            PF_ArbitraryH arbH;
        } dispose_func_params;
        struct {
            PF_ArbitraryH src_arbH;
            PF_ArbitraryH* dst_arbPH;
        } copy_func_params;
        struct {
            PF_ArbitraryH arbH;
            /* The size query comes first; its answer lets the caller size the buffer that FLATTEN
               then receives with buf_sizeLu. Printing follows the same two steps. */
            uint32_t* flat_data_sizePLu;
        } flat_size_func_params;
        struct {
            PF_ArbitraryH arbH;
            uint32_t buf_sizeLu;
            void* flat_dataPV;
        } flatten_func_params;
        struct {
            uint32_t buf_sizeLu;
            const void* flat_dataPV;
            PF_ArbitraryH* arbPH;
        } unflatten_func_params;
        struct {
            PF_ArbitraryH left_arbH;
            PF_ArbitraryH right_arbH;
            /* Blend position between the two values: 0 gives the left one, 1 the right one. */
            double tF;
            PF_ArbitraryH* interpPH;
        } interp_func_params;
        struct {
            PF_ArbitraryH a_arbH;
            PF_ArbitraryH b_arbH;
            int32_t* compareP;
        } compare_func_params;
        struct {
            PF_ArbitraryH arbH;
            uint32_t* print_sizePLu;
        } print_size_func_params;
        struct {
            PF_ArbitraryH arbH;
            uint32_t print_sizeLu;
            char* print_bufferPC;
        } print_func_params;
        struct {
            const char* bufPC;
            /* The text is measured by this count, so do not rely on a NUL at its end. */
            uint32_t bytes_to_scanLu;
            PF_ArbitraryH* arbPH;
        } scan_func_params;
    } u;
} PF_ArbParamsExtra;

/* ---- the basic suite ---- */

typedef struct SPBasicSuite {
    /* The table comes back as const void*, so cast it to the struct matching the name and version
       requested. Balance each successful acquire with a ReleaseSuite of the same name and version. */
    int32_t (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    int32_t (*ReleaseSuite)(const char* name, int32_t version);
} SPBasicSuite;

/* ---- the plug-in's entry point ---- */

typedef PF_Err (*PF_EntryFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                               PF_ParamDef* params[], PF_LayerDef* output, void* extra);

#define PF_ENTRY_POINT_NAME "main"

/* C++ does not let a function called main take these arguments: declare the
 * entry function under any name followed by PF_ENTRY_SYMBOL and it is exported
 * as "main". */
#define PF_ENTRY_SYMBOL __asm__(PF_ENTRY_POINT_NAME)
/* Keeps the entry function visible to the host even when the build hides symbols by default. */
#define PF_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
}
#endif

#endif
