// Helpers shared by the video session suites.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "media_api.h"

namespace vsession {

// A watch request for the session's layers, tagged by its row count.
inline void SendWatch(u32 sid, const std::vector<tagMEDIA_S_UP_STREAM_ROW> &rows)
{
    tagMEDIA_S_UP_STREAM_INFO req = {};
    std::snprintf(req.acRequestTag, sizeof(req.acRequestTag), "watch-%zu", rows.size());
    req.uiCount = static_cast<u32>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        req.astRow[i] = rows[i];
    }
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_VIDEO, &req};
    ASSERT_EQ(0u, MEDIA_UpdateStream(sid, &s));
}

}  // namespace vsession
