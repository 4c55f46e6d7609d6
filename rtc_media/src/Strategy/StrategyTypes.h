/* Records of the SVC strategy: parameters, resolution tables, watch tables,
 * layer sets, rate tables, windows and the callback messages. Rates are kbit/s,
 * sizes pixels, frame rates frames per second. */
#ifndef STRATEGY_TYPES_H
#define STRATEGY_TYPES_H

#include <stddef.h>

#include "yol_types.h"

/* P-frame types of the encoders. */
#define STRATEGY_PFRAME_SINGLE_P 0u
#define STRATEGY_PFRAME_BIG_LITTLE_P 1u
#define STRATEGY_PFRAME_REF_P 2u

/* Size class of a table row: 0 smallest .. 3 largest; 5 stands for no row. */
typedef s32 tagSTATEGY_RESOLUTION_TYPE;
#define STRATEGY_RESOLUTION_TYPE_NONE 5

#define STRATEGY_TABLE_TYPE_NUM 5u
#define STRATEGY_DEFAULT_BANDWIDTH 4096u

/* One row of a built-in or configured resolution table. */
struct tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL {
    tagSTATEGY_RESOLUTION_TYPE enResolutionType;
    u16 usMinChannelBandwidth; /* smallest channel at which this may be the largest layer */
    u16 usHeight;
    u16 usWidth;
    u16 usMinFrameRate;
    u16 usMaxFrameRate;
    u16 usSinglePMinDataRate;
    u16 usSinglePMaxDataRate;
    u16 usBigLittlePMinDataRate;
    u16 usBigLittlePMaxDataRate;
    u16 usRefPMinDataRate;
    u16 usRefPMaxDataRate;
};

/* Parameters as set and read back; the caller owns the record. */
struct tagSTRATEGY_SET_CONFIG_PARAMS {
    u32 ulBandwidth;
    u32 ulStrategyType; /* 0: SVC, the only one */
    u32 ulPFrameType;
    u32 ulSendSsrcStart;
    u32 ulSendSsrcEnd;
    u32 ulTableType; /* set: the table to replace; get: the table asked for */
    u32 ulTableRowNum;
    tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL *pstTableRows;
};

/* Resolution list of the capability query; copied byte for byte into
 * tagVideoResolutionTbl, so its layout is fixed (194 bytes). */
#define STRATEGY_RESOLUTION_LIST_MAX 16u
struct tagSTRATEGY_RESOLUTION_LIST_ROW {
    u16 usWidth;
    u16 usHeight;
    u8 ucMaxFrameRate;
    u8 ucReserved1;
    u16 usMaxDataRate;
    u8 ucMinFrameRate;
    u8 ucReserved2;
    u16 usMinDataRate;
};
struct tagSTRATEGY_GET_CONFIG_PARAMS {
    u16 usNum;
    tagSTRATEGY_RESOLUTION_LIST_ROW astRows[STRATEGY_RESOLUTION_LIST_MAX];
};

/* ---- layer set handed to the video session ---- */
#define STRATEGY_MAX_LAYER_NUM 16u
#define STRATEGY_MAX_RATE_ROW_NUM 16u

/* A table size the encoder of a layer may step down to (maximum before minimum). */
struct tagMEDIA_S_SVC_RESOLUTION_DATARATE {
    u16 usHeight;
    u16 usWidth;
    u16 usMinFrameRate;
    u16 usMaxFrameRate;
    u16 usMaxDataRate;
    u16 usMinDataRate;
};

struct tagMEDIA_S_SVC_RESOLUTION_SET {
    u32 ulResolutionLevel; /* resolution type of the layer */
    u32 ulSsrc;
    u16 usHeight;
    u16 usWidth;
    u16 usDataRate;
    u16 usFrameRate;
    u32 ulDataRateNum;
    tagMEDIA_S_SVC_RESOLUTION_DATARATE astDataRate[STRATEGY_MAX_RATE_ROW_NUM];
};

/* Layer count 0 closes every encoder. 3404 bytes. */
struct tagMEDIA_S_SVC_RESOLUTION_TABLE {
    u32 ulSsrcStart;
    u32 ulSsrcEnd;
    u32 ulLayerNum;
    tagMEDIA_S_SVC_RESOLUTION_SET astLayers[STRATEGY_MAX_LAYER_NUM];
};
typedef tagMEDIA_S_SVC_RESOLUTION_TABLE tagSTRATEGY_UP_STREAM_MEDIA_INFO;

/* ---- rate per stream; same layout as the video session's TMMBR table ---- */
#define STRATEGY_MAX_DATARATE_NUM 24u
struct tagSTATEGY_RESOLUTION_DATARATE {
    u32 ulSsrc;
    u32 ulDataRate;
};
struct tagSTATEGY_RESOLUTION_DATARATE_TBL {
    u32 ulNum;
    tagSTATEGY_RESOLUTION_DATARATE astDataRate[STRATEGY_MAX_DATARATE_NUM];
};

/* ---- watch requests, chosen layers and responses ---- */
#define STRATEGY_MAX_WATCH_NUM 16u

struct tagSTRATEGY_RECV_WATCH_RESOLUTION_SET {
    tagSTATEGY_RESOLUTION_TYPE enResolutionType; /* 0 in request rows */
    u32 ulSsrc;
    u16 usHeight;
    u16 usWidth;
    u16 usBandWidth; /* 0 in a request: no rate asked */
    u16 usFrameRate;
    u16 usStatus;    /* response: 0 served, 1 not served */
};

struct tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE {
    u32 ulTableNum;
    tagSTRATEGY_RECV_WATCH_RESOLUTION_SET astResolutionSet[STRATEGY_MAX_WATCH_NUM];
};

/* The watch request and, in the same layout, the response. The tag holds up
 * to 128 characters and the terminator, as the server's watch ids do. */
#define STRATEGY_SEQNO_LEN 132u
struct tagSTRATEGY_S_UP_STREAM_INFO {
    char SeqNo[STRATEGY_SEQNO_LEN];
    tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE stWatchTable;
};

/* ---- remote video windows ---- */
#define STRATEGY_MAX_WND_NUM 24u

struct tagSTRATEGY_DOWN_STREAM_WND {
    void *pView;
    u32 ulSsrc;
    u32 ulWidth;
    u32 ulHeight;
    u32 bsharpness;
    u32 ulDisplayType; /* carried, never read */
    u32 ulRotation;    /* carried, never read */
};

struct tagSTRATEGY_DOWND_STREAM_WND_TBL {
    u32 ulWndNum;
    tagSTRATEGY_DOWN_STREAM_WND astWnd[STRATEGY_MAX_WND_NUM];
};

/* Entry of the window list of STRATEGY_CB_UPDATE_DOWN_STREAM_WND. */
struct tagSTRATEGY_DOWN_STREAM_WND_INFO {
    u32 ulSsrc;
    void *pView;
    u32 ulWidth;
    u32 ulHeight;
    u32 bsharpness;
};

/* Data of STRATEGY_CB_CPU_SHARE_LEVEL; the receiver fills it. */
struct tagSTRATEGY_CPU_SHARE_LEVEL_INFO {
    u32 ulLevel;
    u32 ulWidth;
    u32 ulHeight;
};

/* ---- callbacks ---- */
enum _STRATEGY_CB_TYPE_E {
    STRATEGY_CB_UPDATE_UP_VIDEO_STREAM = 0,    /* tagMEDIA_S_SVC_RESOLUTION_TABLE */
    STRATEGY_CB_UPDATE_UP_STREAM_TMMBR = 1,    /* tagSTATEGY_RESOLUTION_DATARATE_TBL, flag bSendTMMBN */
    STRATEGY_CB_GET_MAX_HD_ENCODER_COUNT = 2,  /* u32 the receiver fills */
    STRATEGY_CB_REPORT_UP_VIDEO_STREAM = 3,    /* tagSTRATEGY_S_UP_STREAM_INFO (the response) */
    STRATEGY_CB_CPU_MIN_LEVEL = 4,             /* u32 holding 0 */
    STRATEGY_CB_UPDATE_DOWN_STREAM_TMMBR = 5,  /* tagSTATEGY_RESOLUTION_DATARATE_TBL */
    STRATEGY_CB_UPDATE_DOWN_STREAM_WND = 6,    /* tagSTRATEGY_DOWN_STREAM_WND_INFO[flag] */
    STRATEGY_CB_CPU_SHARE_LEVEL = 7,           /* tagSTRATEGY_CPU_SHARE_LEVEL_INFO, flag 1: raise */
    STRATEGY_CB_BUTT
};

/* Lives on the raiser's stack: valid only during the callback. */
struct tagSTRATEGY_CB_MSG_INFO {
    u32 ulReserved; /* always 0 */
    u32 ulFlag;
    void *pData;
};

typedef void (*PFN_STRATEGY_CALLBACK)(void *pInstance, u32 ulCbType, tagSTRATEGY_CB_MSG_INFO *pstMsg);

static_assert(sizeof(tagSTRATEGY_GET_CONFIG_PARAMS) == 194, "resolution list is copied byte for byte");
static_assert(sizeof(tagMEDIA_S_SVC_RESOLUTION_SET) == 212, "layer record layout");
static_assert(sizeof(tagMEDIA_S_SVC_RESOLUTION_TABLE) == 3404, "layer table travels as a 3404-byte message");
static_assert(sizeof(tagSTATEGY_RESOLUTION_DATARATE_TBL) == 196, "same layout as the TMMBR table");
static_assert(sizeof(tagSTRATEGY_DOWN_STREAM_WND) == 32, "first 32 bytes of the media window");

#endif
