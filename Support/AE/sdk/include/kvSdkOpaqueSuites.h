/* Suites the plug-in names but never calls: their function tables stay
 * opaque, only pointers to them are passed around. */
#ifndef KV_SDK_OPAQUE_SUITES_H
#define KV_SDK_OPAQUE_SUITES_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PF_HelperSuite1 PF_HelperSuite1;
typedef struct AEGP_CompSuite4 AEGP_CompSuite4;
typedef struct AEGP_ItemSuite3 AEGP_ItemSuite3;
typedef struct AEGP_ItemSuite10 AEGP_ItemSuite10;
typedef struct AEGP_ItemSuite11 AEGP_ItemSuite11;
typedef struct AEGP_KeyframeSuite3 AEGP_KeyframeSuite3;
typedef struct AEGP_LightSuite2 AEGP_LightSuite2;
typedef struct AEGP_MaskSuite1 AEGP_MaskSuite1;
typedef struct AEGP_MemorySuite1 AEGP_MemorySuite1;
typedef struct AEGP_StreamSuite4 AEGP_StreamSuite4;
typedef struct DRAWBOT_PathSuite1 DRAWBOT_PathSuite1;
typedef struct PF_AdvAppSuite1 PF_AdvAppSuite1;
typedef struct PF_AdvAppSuite2 PF_AdvAppSuite2;
typedef struct PF_AdvItemSuite1 PF_AdvItemSuite1;
typedef struct PF_ColorParamSuite1 PF_ColorParamSuite1;
typedef struct PF_FillMatteSuite2 PF_FillMatteSuite2;
typedef struct PF_PathDataSuite1 PF_PathDataSuite1;
typedef struct PF_PathQuerySuite1 PF_PathQuerySuite1;
typedef struct PF_WorldTransformSuite1 PF_WorldTransformSuite1;

#ifdef __cplusplus
}
#endif

#endif
