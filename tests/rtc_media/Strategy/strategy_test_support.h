// Shared fixture of the strategy suite: a fresh strategy with a recording
// callback, default parameters and cleared CPU adapter parameters.
#ifndef STRATEGY_TEST_SUPPORT_H
#define STRATEGY_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "CpuAdapterStrategy.h"
#include "StrategyInterface.h"
#include "StrategyParams.h"
#include "SvcStrategy.h"

// Provides the strategy tests with a fresh strategy whose callbacks are copied into a list. The
// fixture clears the shared state, sets default parameters, creates the strategy and registers the
// recorder. A test then sends requests through Watch or ShowWindows and reads the recorded events
// or the strategy state. An event holds copies, not the pointers handed to the callback, and only
// the member that belongs to its type is filled.
struct CbEvent {
    u32 type = 0;
    u32 flag = 0;
    tagMEDIA_S_SVC_RESOLUTION_TABLE layers{};
    tagSTATEGY_RESOLUTION_DATARATE_TBL rates{};
    tagSTRATEGY_S_UP_STREAM_INFO rsp{};
    std::vector<tagSTRATEGY_DOWN_STREAM_WND_INFO> wnds;
};

class CbRecorder {
public:
    // The instance is the recorder pointer given at registration. A failed ASSERT leaves this
    // function only, so that event is not recorded and the test goes on.
    static void Callback(void *inst, u32 type, tagSTRATEGY_CB_MSG_INFO *msg)
    {
        CbRecorder *self = static_cast<CbRecorder *>(inst);
        ASSERT_NE(self, nullptr);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->ulReserved, 0u);
        CbEvent ev;
        ev.type = type;
        ev.flag = msg->ulFlag;
        // The message carries an untyped pointer, so the type alone decides how the data is read.
        // Types not listed are recorded with type and flag only.
        switch (type) {
        case STRATEGY_CB_UPDATE_UP_VIDEO_STREAM:
            memcpy(&ev.layers, msg->pData, sizeof(ev.layers));
            break;
        case STRATEGY_CB_UPDATE_UP_STREAM_TMMBR:
        case STRATEGY_CB_UPDATE_DOWN_STREAM_TMMBR:
            memcpy(&ev.rates, msg->pData, sizeof(ev.rates));
            break;
        case STRATEGY_CB_REPORT_UP_VIDEO_STREAM:
            memcpy(&ev.rsp, msg->pData, sizeof(ev.rsp));
            break;
        case STRATEGY_CB_UPDATE_DOWN_STREAM_WND: {
            const tagSTRATEGY_DOWN_STREAM_WND_INFO *l = static_cast<const tagSTRATEGY_DOWN_STREAM_WND_INFO *>(msg->pData);
            // For this type the flag is the number of windows in the array.
            ev.wnds.assign(l, l + msg->ulFlag);
            break;
        }
        case STRATEGY_CB_CPU_SHARE_LEVEL: {
            tagSTRATEGY_CPU_SHARE_LEVEL_INFO *info = static_cast<tagSTRATEGY_CPU_SHARE_LEVEL_INFO *>(msg->pData);
            // This message is a question: the answer is written into the sender's record, so a
            // test must set shareLevelAnswer before the call that triggers it.
            info->ulLevel = self->shareLevelAnswer;
            break;
        }
        default:
            break;
        }
        self->events.push_back(ev);
    }

    std::vector<u32> Types() const
    {
        std::vector<u32> t;
        for (const CbEvent &e : events) {
            t.push_back(e.type);
        }
        return t;
    }
    // The pointers refer into events, so Clear or another recorded callback can make them invalid.
    std::vector<const CbEvent *> OfType(u32 type) const
    {
        std::vector<const CbEvent *> out;
        for (const CbEvent &e : events) {
            if (e.type == type) {
                out.push_back(&e);
            }
        }
        return out;
    }
    const CbEvent *Last(u32 type) const
    {
        auto v = OfType(type);
        return v.empty() ? nullptr : v.back();
    }
    void Clear() { events.clear(); }

    std::vector<CbEvent> events;
    u32 shareLevelAnswer = 0;
};

struct ReqRow {
    u32 ssrc;
    u16 width;
    u16 height;
    u16 rate;
};

// A tag that is too long is cut and stays terminated, because the record was zeroed. The rows are
// not limited here and must fit the watch table.
inline tagSTRATEGY_S_UP_STREAM_INFO MakeRequest(const std::string &tag, const std::vector<ReqRow> &rows)
{
    tagSTRATEGY_S_UP_STREAM_INFO r;
    memset(&r, 0, sizeof(r));
    strncpy(r.SeqNo, tag.c_str(), sizeof(r.SeqNo) - 1);
    r.stWatchTable.ulTableNum = (u32)rows.size();
    for (size_t i = 0; i < rows.size(); i++) {
        tagSTRATEGY_RECV_WATCH_RESOLUTION_SET &s = r.stWatchTable.astResolutionSet[i];
        s.ulSsrc = rows[i].ssrc;
        s.usWidth = rows[i].width;
        s.usHeight = rows[i].height;
        s.usBandWidth = rows[i].rate;
    }
    return r;
}

struct WndSpec {
    u32 ssrc;
    u32 width;
    u32 height;
};

// The count is the full number asked for even when the rows stop at STRATEGY_MAX_WND_NUM, so a
// request over the limit can be built without writing past the array.
inline tagSTRATEGY_DOWND_STREAM_WND_TBL MakeWindows(const std::vector<WndSpec> &w)
{
    tagSTRATEGY_DOWND_STREAM_WND_TBL t;
    memset(&t, 0, sizeof(t));
    t.ulWndNum = (u32)w.size();
    for (size_t i = 0; i < w.size() && i < STRATEGY_MAX_WND_NUM; i++) {
        // Distinct made-up values that tell windows apart; they must not be dereferenced.
        t.astWnd[i].pView = reinterpret_cast<void *>((uintptr_t)(0x1000 + i));
        t.astWnd[i].ulSsrc = w[i].ssrc;
        t.astWnd[i].ulWidth = w[i].width;
        t.astWnd[i].ulHeight = w[i].height;
        t.astWnd[i].bsharpness = 1;
    }
    return t;
}

// The record has no table rows, so the resolution tables stay as they are. A bandwidth of 0 keeps
// the previous one.
inline void SetStrategyParams(u32 bandwidth, u32 pFrameType, u32 ssrcStart = 0, u32 ssrcEnd = 0)
{
    tagSTRATEGY_SET_CONFIG_PARAMS p;
    memset(&p, 0, sizeof(p));
    p.ulBandwidth = bandwidth;
    p.ulPFrameType = pFrameType;
    p.ulSendSsrcStart = ssrcStart;
    p.ulSendSsrcEnd = ssrcEnd;
    ASSERT_EQ(StrategyParamsSetParams(&p), 0u);
}

inline void ResetCpuAdapterParams()
{
    tagCupAdapterParams zero{};
    CpuAdapterStrategySetAdapterParams(CPUADAPTER_COOPERATE_ITEM_VIDEO, &zero);
    CpuAdapterStrategySetAdapterParams(CPUADAPTER_COOPERATE_ITEM_SHARE, &zero);
}

class StrategyFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an earlier test left behind, so that creating the strategy below starts it
        // anew. The parameters are set before that, so it starts with the defaults.
        SvcStrategyUnInit();
        ResetCpuAdapterParams();
        SetStrategyParams(4096, STRATEGY_PFRAME_BIG_LITTLE_P);
        strategy.reset(new Strategy());
        ASSERT_EQ(SvcStrategyIsInited(), 1u);
        ASSERT_EQ(strategy->Strategy_RegisterCallBack(&rec, &CbRecorder::Callback), 0u);
    }
    void TearDown() override
    {
        // The strategy goes before the parameters are reset and while the recorder it calls still
        // exists.
        strategy.reset();
        ResetCpuAdapterParams();
        SetStrategyParams(4096, STRATEGY_PFRAME_BIG_LITTLE_P);
    }

    u32 Watch(const std::string &tag, const std::vector<ReqRow> &rows)
    {
        tagSTRATEGY_S_UP_STREAM_INFO r = MakeRequest(tag, rows);
        return strategy->StrategySetAllUpStream(&r);
    }
    u32 ShowWindows(const std::vector<WndSpec> &w)
    {
        tagSTRATEGY_DOWND_STREAM_WND_TBL t = MakeWindows(w);
        return strategy->StrategySetAllDownStream(&t);
    }
    const tagSVCSTRATEGY_PARAMS &State() const { return *SvcStrategyGetState(); }

    CbRecorder rec;
    std::unique_ptr<Strategy> strategy;
};

#endif
