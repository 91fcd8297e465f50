/* Values of the host interface that the host's documentation leaves to us.
 *
 * Every number here is our own choice, kept in one place so that the plug-in and
 * the stand-in host agree and so that a change is made once. Each choice only has
 * to keep the distinctions the plug-in relies on. Values the plug-in depends on
 * exactly live in the other declaration headers, never here. */
#ifndef KV_SDK_CHOICES_H
#define KV_SDK_CHOICES_H

/* PF_VERSION: build in bits 0-8, stage in bits 9-10, bug version in bits 11-14,
 * minor version in bits 15-18, major version from bit 19. With the given
 * PF_VERSION(1, 0, 0, PF_Stage_RELEASE, 10) this yields 0x8060A. */
#define KV_PF_VERSION_BUILD_BITS 9
#define KV_PF_VERSION_STAGE_SHIFT 9
#define KV_PF_VERSION_BUG_SHIFT 11
#define KV_PF_VERSION_MINOR_SHIFT 15
#define KV_PF_VERSION_MAJOR_SHIFT 19

#define KV_PF_Stage_DEVELOP 0
#define KV_PF_Stage_ALPHA 1
#define KV_PF_Stage_BETA 2

/* Host error results beyond the ones the plug-in names. */
#define KV_A_Err_GENERIC 1     /* any failing suite function */
#define KV_A_Err_PARAMETER 6   /* a null or unknown handle passed in */
#define KV_A_Err_ALLOC 7       /* host out of memory */
#define KV_A_Err_NOT_IN_CALL 9 /* callback used outside any host call */

/* "Bit 1" of channel_mask. */
#define KV_PF_ChannelMask_ALPHA 0x2
#define KV_PF_ChannelMask_RED 0x4
#define KV_PF_ChannelMask_GREEN 0x8
#define KV_PF_ChannelMask_BLUE 0x10

/* Only the combination 7 is given. */
#define KV_PF_CustomEFlag_COMP 1
#define KV_PF_CustomEFlag_LAYER 2
#define KV_PF_CustomEFlag_EFFECT 4

/* Never reported by the plug-in; distinct from EQUAL (0) and NOT_EQUAL (3). */
#define KV_PF_ArbCompare_LESS 1
#define KV_PF_ArbCompare_MORE 2

/* effect_win.area values other than CONTROL (2). */
#define KV_PF_EA_NONE 0
#define KV_PF_EA_PARAM_TITLE 1

/* Modifier bits whose names are not given (values are). */
#define KV_PF_Mod_SHIFT_KEY 0x200
#define KV_PF_Mod_CAPS_LOCK_KEY 0x400
#define KV_PF_Mod_OPT_ALT_KEY 0x800
#define KV_PF_Mod_MAC_CONTROL_KEY 0x1000

/* Object and item types other than CAMERA (2), COMP (2) and FOOTAGE (4). */
#define KV_AEGP_ObjectType_AV 0
#define KV_AEGP_ObjectType_LIGHT 1
#define KV_AEGP_ObjectType_TEXT 3
#define KV_AEGP_ItemType_FOLDER 1
#define KV_AEGP_ItemType_SOLID 3

/* Buffer size of AEGP_GetLayerName, NUL included; names compare on 30 chars. */
#define KV_AEGP_MAX_LAYER_NAME_SIZE 32

/* Sizes of text fields whose sizes are not given. */
#define KV_PF_MAX_SLIDER_TEXT 32
#define KV_PF_MAX_EFFECT_NAME 32

/* Signature of file footage (anything but 'Soli' serves). */
#define KV_AEGP_FootageSignature_FILE 0x46696C65 /* 'File' */

#endif
