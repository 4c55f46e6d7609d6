// SVC up-stream layer set: update the layers that stay, close those that go,
// open the new ones, then tell the receivers the largest layer's SSRC.
#include "rtc_video_upstream_set.h"

#include <cstring>
#include <new>

#include "CVZebMulti.h"
#include "rtc_video_error.h"

namespace {
// Keeps a fixed group of layer slots in step with the strategy's table, with the SSRC as the only
// key between slot and row. UpdateUpStream checks and trims the table, then runs the update,
// delete and add passes in that order, so slots freed by a delete can be filled by an add. Slot
// objects live as long as the set; opening and closing only changes what they hold. The three
// passes change layers under the owner's session lock. Rate changes and capture binding go
// straight to the slots that are open.
constexpr u32 kMediumLevel = 2;

bool TableHasSsrc(const tagMEDIA_S_SVC_RESOLUTION_TABLE *t, u32 ssrc)
{
    // Bounded by the array size as well as the count, because the count comes with the table and
    // could exceed the array.
    for (u32 i = 0; i < t->ulLayerNum && i < STRATEGY_MAX_LAYER_NUM; ++i) {
        if (t->astLayers[i].ulSsrc == ssrc) {
            return true;
        }
    }
    return false;
}
}  // namespace

extern u32 g_bSupportH264HdEncoder;
extern u32 g_uiH264HdEncoderMaxCount;
extern u32 g_uiMaxScalePNum;

tagRTCV_HW_ENCODER_FACTS RtcvLoadedHardwareFacts()
{
    // The initialiser is positional, so its order must follow the fields of
    // tagRTCV_HW_ENCODER_FACTS.
    return {g_bSupportH264HdEncoder, g_uiH264HdEncoderMaxCount, g_uiMaxScalePNum};
}

CRTCVideoUpStreamSet::CRTCVideoUpStreamSet(IRTCVideoUpStreamOwner &owner) : m_owner(owner), m_uiLayerCount(0)
{
    // Every slot gets its object here and keeps it until the destructor, which is why the other
    // methods use the pointers without a null check.
    for (u32 i = 0; i < RTCV_MAX_SVC_UP_STREAM_NUM; ++i) {
        m_apSlots[i] = new CRTCVideoUpStream();
    }
}

CRTCVideoUpStreamSet::~CRTCVideoUpStreamSet()
{
    for (CRTCVideoUpStream *s : m_apSlots) {
        delete s;
    }
}

// Scans the open slots and returns 0 when there are none. A later slot wins only if it is at least
// as large in both width and height, so equal sizes go to the higher index. With 640*360, 1280*720
// and 320*180 in slots 0 to 2, slot 1 wins; a 720*1280 layer after a 1280*720 one does not replace
// it.
u32 CRTCVideoUpStreamSet::GetMaxResolutionOfUpStreamsSSRC() const
{
    u32 ssrc = 0;
    u32 w = 0;
    u32 h = 0;
    if (m_apSlots[0]->GetSsrc() != 0) {
        ssrc = m_apSlots[0]->GetSsrc();
        w = m_apSlots[0]->GetWidth();
        h = m_apSlots[0]->GetHeight();
    }
    for (u32 i = 1; i < RTCV_MAX_SVC_UP_STREAM_NUM; ++i) {
        const CRTCVideoUpStream *s = m_apSlots[i];
        if (s->GetSsrc() != 0 && s->GetWidth() >= w && s->GetHeight() >= h) {
            ssrc = s->GetSsrc();
            w = s->GetWidth();
            h = s->GetHeight();
        }
    }
    return ssrc;
}

u32 CRTCVideoUpStreamSet::GetUpStreamIndexBySSRC(u32 ssrc) const
{
    for (u32 i = 0; i < RTCV_MAX_SVC_UP_STREAM_NUM; ++i) {
        // The test for 0 matters because free slots also read 0; without it a search for 0 would
        // return a free slot as a match.
        if (m_apSlots[i]->GetSsrc() == ssrc && ssrc != 0) {
            return i;
        }
    }
    return RTCV_MAX_SVC_UP_STREAM_NUM;
}

// A null table changes nothing. Otherwise the result is 0 even if a single layer fails to update
// or open; such failures do not reach the caller.
u32 CRTCVideoUpStreamSet::UpdateUpStream(tagMEDIA_S_SVC_RESOLUTION_TABLE *t)
{
    if (t == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "UpdateUpStream pstResTable is null!");
        return RTCV_UP_PART_FAILED;
    }
    m_owner.SetSendSsrcRange(t->ulSsrcStart, t->ulSsrcEnd);
    MEDIA_LOG(MEDIA_LOG_INFO, "SSRC Range[%u, %u], UPPER SVC RESOLUTION TABLE(%d)", t->ulSsrcStart, t->ulSsrcEnd,
              t->ulLayerNum);
    if (t->ulLayerNum > RTCV_MAX_SVC_UP_STREAM_NUM) {
        MEDIA_LOG(MEDIA_LOG_WARN, "Encoder Svc Count(%d) Change to RTCV_MAX_SVC_UP_STREAM_NUM(%d)", t->ulLayerNum,
                  RTCV_MAX_SVC_UP_STREAM_NUM);
        // The passes below loop up to this count, so they all see the same cut table. Rows past
        // the fourth count as absent: a running layer listed only there is closed.
        t->ulLayerNum = RTCV_MAX_SVC_UP_STREAM_NUM;
    }
    u32 maxResType = 0;
    u32 hasMedium = 0;
    for (u32 i = 0; i < t->ulLayerNum; ++i) {
        const tagMEDIA_S_SVC_RESOLUTION_SET &l = t->astLayers[i];
        MEDIA_LOG(MEDIA_LOG_INFO, "RES TABLE(%d)BEGIN==============================", i);
        MEDIA_LOG(MEDIA_LOG_INFO, "%d (%d) %d*%d %dkbps %dfps", l.ulResolutionLevel, l.ulSsrc, l.usWidth, l.usHeight,
                  l.usDataRate, l.usFrameRate);
        MEDIA_LOG(MEDIA_LOG_INFO, "CFG TABLE(%d)", l.ulDataRateNum);
        for (u32 r = 0; r < l.ulDataRateNum && r < STRATEGY_MAX_RATE_ROW_NUM; ++r) {
            const tagMEDIA_S_SVC_RESOLUTION_DATARATE &d = l.astDataRate[r];
            MEDIA_LOG(MEDIA_LOG_INFO, "(%d) %d*%d %d~%dfps %d~%dkbps", r, d.usWidth, d.usHeight, d.usMinFrameRate,
                      d.usMaxFrameRate, d.usMinDataRate, d.usMaxDataRate);
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "RES TABLE(%d)END================================", i);
        // The highest level in the table decides which layer may use the hardware encoder when
        // there is just one.
        if (l.ulResolutionLevel > maxResType) {
            maxResType = l.ulResolutionLevel;
        }
        if (l.ulResolutionLevel == kMediumLevel) {
            hasMedium = 1;
        }
    }
    tagRTCV_HW_ENCODER_FACTS hw = m_owner.HardwareFacts();
    MEDIA_LOG(MEDIA_LOG_INFO,
              "MaxResType(%d),bHasMeDiumResolution(%d),g_bSupportH264HdEncoder(%d),g_uiH264HdEncoderMaxCount(%d)",
              maxResType, hasMedium, hw.bSupportH264HdEncoder, hw.uiH264HdEncoderMaxCount);
    // Deleting must come before adding, or a full set could not take new layers. With SSRCs 1, 2,
    // 3, 4 open and a table of 3, 4, 5, 6, slots 0 and 1 are closed first and then reused for 5
    // and 6.
    TravelAndUpateExistedUpStream(t);
    TravelAndDelNotExistUpStream(t);
    TravelAndAddNewUpStream(t, maxResType);
    // Runs after all passes, so the largest layer is picked from the new set and not from layers
    // just closed.
    SVCUpdateDownStreamEncSsrc();
    m_uiLayerCount = t->ulLayerNum;
    // Keep-alive is asked to run only when the table has no rows. The count is that of table rows,
    // not of slots that opened.
    m_owner.KeepAlive(m_uiLayerCount == 0);
    MEDIA_LOG(MEDIA_LOG_INFO, "UpdateUpStream process success");
    return 0;
}

void CRTCVideoUpStreamSet::TravelAndUpateExistedUpStream(const tagMEDIA_S_SVC_RESOLUTION_TABLE *t)
{
    // The receive path and the statistics read a layer's size under this lock.
    MediaLocker lock(m_owner.UpStreamLock());
    for (u32 s = 0; s < RTCV_MAX_SVC_UP_STREAM_NUM; ++s) {
        CRTCVideoUpStream *slot = m_apSlots[s];
        if (slot->GetSsrc() == 0) {
            continue;
        }
        for (u32 i = 0; i < t->ulLayerNum; ++i) {
            const tagMEDIA_S_SVC_RESOLUTION_SET &l = t->astLayers[i];
            // Both conditions must hold: the row belongs to this slot and differs from what the
            // layer already has. Unchanged layers keep running without being reconfigured.
            if (l.ulSsrc != slot->GetSsrc() || !slot->IsChanged(l)) {
                continue;
            }
            MEDIA_LOG(MEDIA_LOG_INFO, "Update UpStream[%d] Ssrc(%u) from Resolution(%u*%u) Table[%d].tableNum(%u)", s,
                      slot->GetSsrc(), slot->GetWidth(), slot->GetHeight(), i, l.ulDataRateNum);
            tagRTCV_UP_STREAM_MODIFIED_PARAMS m;
            memset(&m, 0, sizeof(m));
            m.uiWidth = l.usWidth;
            m.uiHeight = l.usHeight;
            m.stResSet = l;
            (void)slot->SVCUpdateUpStream(m);
            // A slot is updated at most once in a pass, from the first changed row with its SSRC.
            break;
        }
    }
}

void CRTCVideoUpStreamSet::TravelAndDelNotExistUpStream(const tagMEDIA_S_SVC_RESOLUTION_TABLE *t)
{
    MediaLocker lock(m_owner.UpStreamLock());
    for (u32 s = 0; s < RTCV_MAX_SVC_UP_STREAM_NUM; ++s) {
        CRTCVideoUpStream *slot = m_apSlots[s];
        // Read before the close, since the range test, the SRTP call and the log still need the
        // SSRC afterwards.
        u32 ssrc = slot->GetSsrc();
        if (ssrc == 0 || TableHasSsrc(t, ssrc)) {
            continue;
        }
        slot->SVCCloseUpStream();
        // The SRTP send session is reset only when the closed SSRC lies outside the table's range,
        // both ends included. With a range of 100 to 199, closing 150 leaves its session alone and
        // closing 250 resets it. A failed reset is logged and the pass goes on.
        if (ssrc < t->ulSsrcStart || ssrc > t->ulSsrcEnd) {
            if (ZEB_SrtpReinitSendSession(ssrc) != 0) {
                MEDIA_LOG(MEDIA_LOG_WARN, "SSRC(%d) not found, ZEB_SrtpReinitSendSession fail!", ssrc);
            }
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "Delete UpStream[%d] Ssrc(%d)", s, ssrc);
    }
}

// Sets both outputs on every path, so the caller need not preset them. With one hardware encoder
// and a uiMaxScalePNum of 3, the layer at maxResType gets hard 1 and PN 2, while lower layers get
// hard 0 and PN 3.
void CRTCVideoUpStreamSet::ChooseEncoder(const tagRTCV_HW_ENCODER_FACTS &hw, const tagMEDIA_S_SVC_RESOLUTION_SET &l,
                                         u32 maxResType, u32 *hard, u32 *pn)
{
    auto capable = [&] {
        // Hardware is taken only if it reports more than one scale P; otherwise even a layer
        // entitled to it falls back to software with PN 3.
        if (hw.uiMaxScalePNum > 1) {
            *hard = 1;
            *pn = 2;
        } else {
            *hard = 0;
            *pn = 3;
        }
    };
    if (hw.bSupportH264HdEncoder == 0) {
        *hard = 0;
        *pn = 3;
    } else if (hw.uiH264HdEncoderMaxCount >= 2) {
        capable();
    } else if (hw.uiH264HdEncoderMaxCount == 1) {
        if (l.ulResolutionLevel == maxResType) {
            capable();
        } else {
            *hard = 0;
            *pn = 3;
        }
    } else {
        // Reached when support is reported with a count of 0: the two facts contradict each other,
        // so software is used, with PN 0.
        MEDIA_LOG(MEDIA_LOG_ERR, "g_bSupportH264HdEncoder(%d) but g_uiH264HdEncoderMaxCount(%d)",
                  hw.bSupportH264HdEncoder, hw.uiH264HdEncoderMaxCount);
        *hard = 0;
        *pn = 0;
    }
    // Must stay after the branches, because it overrides the PN they chose. A 320*180 layer
    // without hardware goes from PN 3 to 1; with hardware it keeps 2.
    if (l.usWidth == 320 && l.usHeight == 180 && *hard == 0) {
        *pn = 1;
    }
}

void CRTCVideoUpStreamSet::TravelAndAddNewUpStream(const tagMEDIA_S_SVC_RESOLUTION_TABLE *t, u32 maxResType)
{
    tagRTCV_HW_ENCODER_FACTS hw = m_owner.HardwareFacts();
    for (u32 i = 0; i < t->ulLayerNum; ++i) {
        const tagMEDIA_S_SVC_RESOLUTION_SET &l = t->astLayers[i];
        // Rows already held by a slot were dealt with by the update pass. The lookup is repeated
        // for each row, so a second row with the SSRC of a layer just opened is skipped too.
        if (GetUpStreamIndexBySSRC(l.ulSsrc) != RTCV_MAX_SVC_UP_STREAM_NUM || l.ulSsrc == 0) {
            continue;
        }
        u32 s = 0;
        // Takes the lowest free slot, so the slot index need not equal the row index.
        while (s < RTCV_MAX_SVC_UP_STREAM_NUM && m_apSlots[s]->GetSsrc() != 0) {
            ++s;
        }
        if (s == RTCV_MAX_SVC_UP_STREAM_NUM) {
            // With no free slot left, the remaining rows cannot be opened either, so the pass
            // ends.
            return;
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "g_bSupportH264HdEncoder(%d) g_uiH264HdEncoderMaxCount(%d) g_uiMaxScalePNum(%d)",
                  hw.bSupportH264HdEncoder, hw.uiH264HdEncoderMaxCount, hw.uiMaxScalePNum);
        MEDIA_LOG(MEDIA_LOG_INFO, "Add UpStream[%d] Ssrc(%d) from Resolution Table[%d]", s, l.ulSsrc, i);
        tagRTCVUpStreamBasicParams p;
        memset(&p, 0, sizeof(p));
        p.uiSsrc = l.ulSsrc;
        p.uiWidth = l.usWidth;
        p.uiHeight = l.usHeight;
        p.uiFrameRate = l.usFrameRate;
        p.stResSet = l;
        ChooseEncoder(hw, l, maxResType, &p.bHardEncoder, &p.uiPN);
        p.pCapture = m_owner.UpStreamCapture();
        p.uiCodecFlag = m_owner.UpStreamCodecFlag();
        p.uiPayloadType = m_owner.UpStreamPayloadType();
        p.uiHarqId = m_owner.UpStreamHarqId();
        p.uiRtpSeqExt = 1;
        // A layer is found by its SSRC from the moment it is set, before its
        // channels exist: readers on other threads wait here until it is whole.
        MediaLocker lock(m_owner.UpStreamLock());
        // The owner's user and callback getters in this call run with the session lock held. A
        // failed open is logged and the loop continues with the next row; the lock is released
        // between rows.
        if (m_apSlots[s]->SVCOpenUpStream(p, m_owner.UpStreamUser(), m_owner.UpStreamPacketCallback(),
                                          m_owner.UpStreamUnsentCallback()) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>open UpStream[%d] Ssrc(%u) failed", s, l.ulSsrc);
        }
    }
}

void CRTCVideoUpStreamSet::SVCUpdateDownStreamEncSsrc()
{
    // This is 0 when no layer is open, and the receivers are then given 0 as well.
    u32 maxSsrc = GetMaxResolutionOfUpStreamsSSRC();
    MEDIA_LOG(MEDIA_LOG_INFO, "update downstream enc ssrc:%u", maxSsrc);
    tagRTCV_DOWN_RECEIVER rx[MEDIA_DOWN_STREAM_WND_MAX];
    u32 n = m_owner.DownStreamReceivers(rx, MEDIA_DOWN_STREAM_WND_MAX);
    // The returned count is checked against the array again, so a larger number from the owner
    // cannot lead to reading past rx.
    for (u32 i = 0; i < n && i < MEDIA_DOWN_STREAM_WND_MAX; ++i) {
        if (rx[i].uiSsrc == 0 || rx[i].hEncoder == nullptr) {
            continue;
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Encoder_SetLocalSSRC, index:%u", i);
        _ZEB_V_SSRC_PARAMS s{0, rx[i].uiSsrc, maxSsrc};
        u32 r = ZEB_V_Encoder_SetLocalSSRC(rx[i].hEncoder, &s);
        // A failure at one receiver does not stop the others from being told.
        if (r != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetLocalSSRC:ret(%d)", r);
        }
    }
}

u32 CRTCVideoUpStreamSet::UpdateUpStreamTmmbr(const tagSTATEGY_RESOLUTION_DATARATE_TBL *t)
{
    if (t == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>Update upstream tmmbr error, pstTmmbrTable is null");
        return RTCV_UP_PART_FAILED;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg MEDIA_MSG_ASYN_VIDEO_UPDATE_UPSTREAM_TMMBR");
    MEDIA_LOG(MEDIA_LOG_INFO, "UPPER SVC TMMBR TABLE(%d)", t->ulNum);
    // Limits the count to the array size for both loops below.
    u32 n = t->ulNum < STRATEGY_MAX_DATARATE_NUM ? t->ulNum : STRATEGY_MAX_DATARATE_NUM;
    for (u32 i = 0; i < n; ++i) {
        MEDIA_LOG(MEDIA_LOG_INFO, "%d %d %dBR", i, t->astDataRate[i].ulSsrc, t->astDataRate[i].ulDataRate);
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "FIND IN SVC UPSTREAM");
    for (u32 i = 0; i < n; ++i) {
        for (u32 s = 0; s < RTCV_MAX_SVC_UP_STREAM_NUM; ++s) {
            CRTCVideoUpStream *slot = m_apSlots[s];
            // A row with SSRC 0 must not match the free slots, which also read 0. A row that
            // matches no open layer is passed over, and the method still returns 0.
            if (slot->GetSsrc() == 0 || slot->GetSsrc() != t->astDataRate[i].ulSsrc) {
                continue;
            }
            if (slot->SetUpStreamTmmbr(t->astDataRate[i].ulDataRate) != 0) {
                MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_SetAssignedTMMBR ret(%d)", -1);
            } else {
                MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Decoder_SetAssignedTMMBR ok index(%d) ssrc(%d)", s, slot->GetSsrc());
            }
        }
    }
    return 0;
}

void CRTCVideoUpStreamSet::BindUpStreamCapture()
{
    for (CRTCVideoUpStream *s : m_apSlots) {
        // Free slots are skipped; they receive the owner's current capture when they are opened.
        if (s->GetSsrc() != 0) {
            (void)s->UpdateCapture(m_owner.UpStreamCapture());
        }
    }
}

void CRTCVideoUpStreamSet::UnbindUpStreamCapture()
{
    for (CRTCVideoUpStream *s : m_apSlots) {
        // Only the capture is taken away: the layers are not closed here, so a later bind can
        // reach them by the same SSRC test.
        if (s->GetSsrc() != 0) {
            (void)s->UpdateCapture(nullptr);
        }
    }
}

void CRTCVideoUpStreamSet::CloseAllUpStream()
{
    MEDIA_LOG(MEDIA_LOG_INFO, "CloseAllUpStream begin");
    // The nothrow form returns null on lack of memory, so the layers can still be closed by the
    // direct loop.
    tagMEDIA_S_SVC_RESOLUTION_TABLE *empty = new (std::nothrow) tagMEDIA_S_SVC_RESOLUTION_TABLE();
    if (empty == nullptr) {
        // The delete pass takes this lock itself; the direct loop has to do so on its own.
        MediaLocker lock(m_owner.UpStreamLock());
        for (CRTCVideoUpStream *s : m_apSlots) {
            if (s->GetSsrc() != 0) {
                s->SVCCloseUpStream();
            }
        }
    } else {
        // An empty table whose range is the whole space: no SRTP context is reset.
        empty->ulSsrcStart = 0;
        empty->ulSsrcEnd = 0xFFFFFFFFu;
        // With no rows in the table, each open SSRC counts as missing, so the pass closes them
        // all.
        TravelAndDelNotExistUpStream(empty);
        delete empty;
    }
    // Only the count is reset here; unlike UpdateUpStream, this path calls neither KeepAlive nor
    // the receiver update.
    m_uiLayerCount = 0;
}
