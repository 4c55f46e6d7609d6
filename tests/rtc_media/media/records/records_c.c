/* The boundary header compiled as C: its static assertions run here too, and
 * the sizes and offsets seen by a C compiler are handed to the C++ side. */
#include <stddef.h>

#include "zeb_media_types.h"

typedef struct {
    const char *name;
    size_t value;
} RecordFact;

#define FACT(expr) {#expr, (expr)}

static const RecordFact kFacts[] = {
    FACT(sizeof(_MediaInit)),
    FACT(sizeof(tagMEDIA_STREAM_PARAMS)),
    FACT(offsetof(tagMEDIA_STREAM_PARAMS, u.stAudio.uiSsrcFirst)),
    FACT(offsetof(tagMEDIA_STREAM_PARAMS, u.stVideo.uiSsrcLast)),
    FACT(offsetof(_tagMediaFullLogInfo, pfnLogFunc)),
    FACT(sizeof(tagMEDIA_S_UP_STREAM_INFO)),
    FACT(sizeof(tagMEDIA_S_DOWN_STREAM_INFO)),
    FACT(sizeof(_AudioCaps)),
    FACT(offsetof(_AudioCapsInfo, pstCodecs)),
    FACT(offsetof(_VideoCaps, uiMask)),
    FACT(offsetof(_VideoCapsInfo, stResolution)),
    FACT(sizeof(_AUDIO_DOTDATA_STATISTICS)),
    FACT(sizeof(_VIDEO_DOTDATA_STATISTICS)),
    FACT(offsetof(_tagRtcMediaCallBackParams, uiDataLen)),
};

size_t RecordFactCountC(void)
{
    return sizeof(kFacts) / sizeof(kFacts[0]);
}

const char *RecordFactNameC(size_t i)
{
    return kFacts[i].name;
}

size_t RecordFactValueC(size_t i)
{
    return kFacts[i].value;
}
