// SRTP and SRTCP of the layered video streams: one SRTCP session per
// direction, one SRTP session per slot (4 send, 24 receive), the MKI between
// the protected payload and the tag, and receive statistics.
#include <srtp2/srtp.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "CVZebMulti.h"
#include "CVZebMultiReader.h"
#include "media_global.h"
#include "safestr.h"
#include "srtp_recv_guard.h"

namespace {

// The oldest entry is overwritten once 25 packets are in; ausSn and ausTs need at least this many
// elements, since their index runs modulo this value.
const u32 kRingSize = 25;
// Counted in packets for the STAT line and in failures of one kind for the ERR line.
const u32 kStatEvery = 10000;
// A send SSRC beyond these entries replaces another one's saved place, taken round robin through
// uiHistoryNext.
const u32 kHistoryMax = 16;
// Largest packet a receive slot keeps a copy of for trying it again.
const u32 kRetryCopyMax = 2048;

// One per direction, under its own SRTCP lock. A non-null send or receive session here is also
// what ZEB_EnableSvcSrtp takes as the sign that the direction is enabled.
struct tagSRTCP_SESSION {
    u32 uiWord;
    srtp_t srtp;
};

struct tagSRTP_SEND_SLOT {
    // 0 marks a free slot, which is why SSRC 0 is refused at the entry points that look up or
    // assign a slot.
    u32 uiSsrc;
    // Sequence number of the last packet handed to ZEB_SrtpProtectById, or SVC_SRTP_NO_SN while
    // the session has seen none. Values up to 0xFFFF count as a real place when the session is
    // re-created.
    u32 uiLastSn;
    srtp_t srtp;
};

struct tagSRTP_RECV_SLOT {
    // Apart from init and uninit, this changes with both the receive table lock and the slot's
    // lock held, so reading it under either one is enough. Keep both when adding a writer.
    u32 uiSsrc;
    srtp_t srtp;
};

// Where a re-created send SSRC stood, so that a later layer of the same SSRC
// under the same master key goes on from there instead of from index 0.
struct tagSRTP_SEND_HISTORY {
    // 0 marks an empty or used-up entry.
    u32 uiSsrc;
    // The rollover counter libsrtp reported for the stream just before its session was freed.
    u32 uiRoc;
    u32 uiLastSn;
};

// State of both directions. The table lock of a direction covers slot lookup and assignment, the
// slot locks cover the sessions and receive statistics, and the SRTCP sessions have locks of their
// own. The send history is covered by the send table lock.
struct tagSVC_SRTP_GLOBAL {
    // stSendPolicy.key points at this buffer, and the policy is used again whenever a stream is
    // added or a send session re-created, so the bytes must stay in place while sending is
    // enabled.
    u8 aucSendKey[32];
    srtp_policy_t stSendPolicy;
    // Kept for as long as receiving is enabled, because AddRecvStream builds new streams from
    // stRecvPolicy, whose key pointer leads here.
    u8 aucRecvKey[32];
    srtp_policy_t stRecvPolicy;
    tagSRTCP_SESSION stSrtcpSend;
    tagSRTCP_SESSION stSrtcpRecv;
    tagSRTP_SEND_SLOT astSend[SVC_SRTP_SEND_SLOTS];
    tagSRTP_RECV_SLOT astRecv[SVC_SRTP_RECV_SLOTS];
    // Same index as astRecv and covered by the same slot lock. The ROC in it is an estimate for
    // the log and for ZEB_SrtpGetRecvStat; it is not fed back into libsrtp.
    tagSVC_SRTP_RECV_STAT astRecvStat[SVC_SRTP_RECV_SLOTS];
    tagSRTP_SEND_HISTORY astHistory[kHistoryMax];
    // Entry that the next SSRC without an entry of its own will overwrite.
    u32 uiHistoryNext;
};

// What is needed to find the MKI from the end of a packet: the tag length, counted only when an
// auth type is set, and the MKI's own length. An MKI length of 0 makes inserting and removing do
// nothing.
struct tagSRTP_MKI_PARAM {
    u8 ucEnabled;
    u32 uiAuthType;
    u32 uiTagLen;
    u32 uiMkiLen;
    u8 aucMki[SVC_SRTP_MKI_MAX];
};

tagSVC_SRTP_GLOBAL g_stSrtpGlobalVar;
// One guard per receive slot, written under the slot's lock; made anew when
// the slot takes an SSRC.
srtpguard::RecvGuard g_astRecvGuard[SVC_SRTP_RECV_SLOTS];
// Written and read under the send table lock; packet code works on the copy that MkiOf returns.
tagSRTP_MKI_PARAM g_st_send_srtp_mki_param;
tagSRTP_MKI_PARAM g_st_recv_srtp_mki_param;

// The locks live as long as the library: a packet before the lock init or
// after its uninit still takes a real lock. Init and uninit only mark them in
// use, so a second init is told apart.
MediaMutex pstSrctpSendLock;
MediaMutex pstSrctpRecvLock;
MediaMutex pstSrtpSendLock[SVC_SRTP_SEND_SLOTS];
MediaMutex pstSrtpRecvLock[SVC_SRTP_RECV_SLOTS];
// Slot lookup and assignment, one per direction; taken before a slot lock,
// never after one.
MediaMutex pstSrtpSendTableLock;
MediaMutex pstSrtpRecvTableLock;
struct tagSRTP_LOCKS_IN_USE {
    std::atomic<bool> bSrtcpSend{false};
    std::atomic<bool> bSrtcpRecv{false};
    std::atomic<bool> abSend[SVC_SRTP_SEND_SLOTS] = {};
    std::atomic<bool> abRecv[SVC_SRTP_RECV_SLOTS] = {};
};
tagSRTP_LOCKS_IN_USE g_stLocksInUse;

void Wipe(void *p, size_t n)
{
    (void)memset_s(p, n, 0, n);
}

// existsLog doubles as the format string: with an index of 0 or more it must hold exactly one %u,
// and with a negative index it is printed as plain text.
void InitLock(std::atomic<bool> &inUse, const char *existsLog, s32 index)
{
    // The exchange sets the flag and reads the old value in one step, so of two concurrent inits
    // just one sees false and the other logs.
    if (!inUse.exchange(true)) {
        return;
    }
    if (index < 0) {
        MEDIA_LOG_IN("ZEB_SvcSrtpLockInit", MEDIA_LOG_INFO, "%s", existsLog);
    } else {
        MEDIA_LOG_IN("ZEB_SvcSrtpLockInit", MEDIA_LOG_INFO, existsLog, static_cast<u32>(index));
    }
}

// Fills one policy that serves RTP and RTCP alike. The key bytes are copied to the caller's buffer
// and the policy points at them, so key must hold all of aucKey and live as long as the policy is
// used.
void BuildPolicy(const _ZEB_V_SRTP_PARAMS &p, u8 *key, srtp_policy_t *pol, bool send)
{
    std::memset(pol, 0, sizeof(*pol));
    // Receive sessions take any inbound SSRC; a stream is kept only once one
    // of its packets authenticates.
    pol->ssrc.type = send ? ssrc_any_outbound : ssrc_any_inbound;
    pol->ssrc.value = 0;
    srtp_crypto_policy_t c;
    std::memset(&c, 0, sizeof(c));
    c.cipher_type = p.uiCipherType;
    c.cipher_key_len = static_cast<int>(p.uiCipherKeyLen);
    c.auth_type = p.uiAuthType;
    c.auth_key_len = static_cast<int>(p.uiAuthKeyLen);
    c.auth_tag_len = static_cast<int>(p.uiAuthTagLen);
    // Type 0 leaves a service out. With both types set the flags combine to 3, confidentiality and
    // authentication; with the cipher alone the result is 1.
    u32 serv = 0;
    if (p.uiCipherType != 0) {
        serv |= sec_serv_conf;
    }
    if (p.uiAuthType != 0) {
        serv |= sec_serv_auth;
    }
    c.sec_serv = static_cast<srtp_sec_serv_t>(serv);
    pol->rtp = c;
    pol->rtcp = c;
    std::memcpy(key, p.aucKey, sizeof(p.aucKey));
    pol->key = key;
    // With no key list libsrtp uses the single key above and knows nothing of an MKI, which is why
    // InsertMki and RemoveMki handle it outside the library.
    pol->keys = nullptr;
    pol->num_master_keys = 0;
    pol->window_size = p.uiWindowSize;
    // Lets libsrtp protect a sequence number again instead of reporting a replay, so the same
    // packet can be sent twice.
    pol->allow_repeat_tx = 1;
    pol->enc_xtn_hdr = nullptr;
    pol->enc_xtn_hdr_count = 0;
    pol->next = nullptr;
}

// Returns a copy, so the table lock is free again before the packet is worked on. Call it before
// taking a slot or SRTCP lock, because the table lock comes first in the lock order.
tagSRTP_MKI_PARAM MkiOf(bool send)
{
    MediaMutex &table = send ? pstSrtpSendTableLock : pstSrtpRecvTableLock;
    MediaLocker g(table);
    return send ? g_st_send_srtp_mki_param : g_st_recv_srtp_mki_param;
}

// Puts the MKI where the tag began and the tag after it (at the end without
// a tag).
void InsertMki(const tagSRTP_MKI_PARAM &mki, u8 *pkt, s32 *len)
{
    if (mki.ucEnabled == 0 || mki.uiMkiLen == 0) {
        return;
    }
    // Without an auth type the tag counts as 0 bytes, whatever length was configured.
    u32 tag = mki.uiAuthType != 0 ? mki.uiTagLen : 0;
    u32 l = static_cast<u32>(*len);
    if (tag > l) {
        return;
    }
    // The tag moves first, since the MKI then overwrites its old place. With a length of 110, a 10
    // byte tag and a 4 byte MKI, bytes 100 to 109 move to 104, the MKI lands at 100 and the length
    // becomes 114. The buffer must have room for the extra uiMkiLen bytes.
    std::memmove(pkt + l - tag + mki.uiMkiLen, pkt + l - tag, tag);
    std::memcpy(pkt + l - tag, mki.aucMki, mki.uiMkiLen);
    *len = static_cast<s32>(l + mki.uiMkiLen);
}

// Takes the MKI out when it is the expected one; false (packet left as it
// was) when it is missing or differs.
bool RemoveMki(const tagSRTP_MKI_PARAM &mki, u8 *pkt, s32 *len, u32 minLen, const char *func)
{
    if (mki.ucEnabled == 0 || mki.uiMkiLen == 0) {
        return true;
    }
    u32 tag = mki.uiAuthType != 0 ? mki.uiTagLen : 0;
    u32 l = static_cast<u32>(*len);
    // minLen is what must remain in front of the MKI. For 12 bytes, a 10 byte tag and a 4 byte MKI
    // the packet needs at least 26; this also keeps the pointer below from running in front of the
    // buffer.
    if (l < minLen + tag + mki.uiMkiLen) {
        MEDIA_LOG_IN(func, MEDIA_LOG_WARN, "SRTPINFO packet too short for mki, len:%u", l);
        return false;
    }
    u8 *at = pkt + l - tag - mki.uiMkiLen;
    if (std::memcmp(at, mki.aucMki, mki.uiMkiLen) != 0) {
        MEDIA_LOG_IN(func, MEDIA_LOG_WARN, "SRTPINFO unexpected mki, len:%u", l);
        return false;
    }
    // Closes the gap by pulling the tag down over the MKI, as libsrtp expects the tag right behind
    // the protected data. In a 114 byte packet with a 10 byte tag and a 4 byte MKI, the tag moves
    // from 104 back to 100 and the length becomes 110.
    std::memmove(at, at + mki.uiMkiLen, tag);
    *len = static_cast<s32>(l - mki.uiMkiLen);
    return true;
}

// Clears the caller's handle after freeing, so a second call does nothing and the null checks
// elsewhere see that the session is gone.
void DeallocSession(srtp_t &s)
{
    if (s != nullptr) {
        (void)srtp_dealloc(s);
        s = nullptr;
    }
}

// ---- slot tables (under the direction's table lock) ----

u32 FindSend(u32 ssrc)
{
    for (u32 i = 0; i < SVC_SRTP_SEND_SLOTS; ++i) {
        if (g_stSrtpGlobalVar.astSend[i].uiSsrc == ssrc) {
            return i;
        }
    }
    return SVC_SRTP_SEND_SLOTS;
}

// Works like FindSend: SVC_SRTP_RECV_SLOTS means no match, and 0 matches a free slot.
u32 FindRecv(u32 ssrc)
{
    for (u32 i = 0; i < SVC_SRTP_RECV_SLOTS; ++i) {
        if (g_stSrtpGlobalVar.astRecv[i].uiSsrc == ssrc) {
            return i;
        }
    }
    return SVC_SRTP_RECV_SLOTS;
}

u32 FreeRecv()
{
    return FindRecv(0);
}

// A send SSRC that was re-created under this key goes on from its old ROC and
// sequence number: its slot gets a stream of its own with that ROC.
void RestoreSendHistory(u32 slot, u32 ssrc)
{
    for (u32 h = 0; h < kHistoryMax; ++h) {
        tagSRTP_SEND_HISTORY &e = g_stSrtpGlobalVar.astHistory[h];
        if (e.uiSsrc != ssrc) {
            continue;
        }
        tagSRTP_SEND_SLOT &s = g_stSrtpGlobalVar.astSend[slot];
        MediaLocker g(pstSrtpSendLock[slot]);
        if (s.srtp == nullptr) {
            return;
        }
        // A copy of the wildcard policy narrowed to one SSRC. The stream has to exist before
        // srtp_set_stream_roc can find it, and the wildcard would create it only with its first
        // packet.
        srtp_policy_t pol = g_stSrtpGlobalVar.stSendPolicy;
        pol.ssrc.type = ssrc_specific;
        pol.ssrc.value = ssrc;
        pol.next = nullptr;
        // The next packet follows the last one: seq 0 after 65535 is the next cycle.
        u32 roc = e.uiLastSn == 0xFFFFu ? e.uiRoc + 1 : e.uiRoc;
        if (srtp_add_stream(s.srtp, &pol) == srtp_err_status_ok &&
            srtp_set_stream_roc(s.srtp, ssrc, roc) == srtp_err_status_ok) {
            s.uiLastSn = e.uiLastSn;
            MEDIA_LOG_IN("srtpGetSend", MEDIA_LOG_INFO, "SRTPINFO ssrc(%u) goes on at roc(%u) sn(%u)",
                         ssrc, roc, e.uiLastSn);
        }
        // The entry is used up here; the next re-creation of this SSRC's session writes its place
        // anew.
        e.uiSsrc = 0;
        return;
    }
}

// Returns the slot that holds the SSRC, or claims the first free one and picks up its saved place.
// The table lock is held from search to assignment, so two threads asking for the same new SSRC
// get the same slot. SVC_SRTP_SEND_SLOTS comes back for SSRC 0 or when all slots are taken.
u32 srtpGetSend(u32 ssrc)
{
    if (ssrc == 0) {
        return SVC_SRTP_SEND_SLOTS;
    }
    MediaLocker g(pstSrtpSendTableLock);
    u32 slot = FindSend(ssrc);
    if (slot < SVC_SRTP_SEND_SLOTS) {
        return slot;
    }
    slot = FindSend(0);
    if (slot < SVC_SRTP_SEND_SLOTS) {
        g_stSrtpGlobalVar.astSend[slot].uiSsrc = ssrc;
        MEDIA_LOG(MEDIA_LOG_INFO, "find free srtp block for ssrc(%u) index(%u)", ssrc, slot);
        RestoreSendHistory(slot, ssrc);
    }
    return slot;
}

// Builds one log line from the slot's statistics; the caller holds the slot lock. It returns at
// once when logging is off, which spares the packet path the formatting.
void PrintRecvStatLocked(u32 slot, s32 value, const char *tag)
{
    if (!CMediaGlobal::LogOpen()) {
        return;
    }
    const tagSVC_SRTP_RECV_STAT &st = g_stSrtpGlobalVar.astRecvStat[slot];
    char line[1524];
    size_t used = 0;
    // Adds just the positive results, so a failed print leaves used where it was and the next
    // piece starts there.
    auto add = [&](int n) {
        if (n > 0) {
            used += static_cast<size_t>(n);
        }
    };
    add(snprintf_s(line, sizeof(line), sizeof(line) - 1,
                   "SRTPINFO ssrc(%u) %s(%d) index(%u) myroc(%u) recv_max_sn(%u) roc_result(%llu) "
                   "recv sn(%u) recv pkt(%u) recv err pkt(%u)(7:%u 9:%u 10:%u) saved %d sn : ",
                   st.uiSsrc, tag != nullptr ? tag : "", value, slot, st.uiRoc, st.uiMaxSn,
                   static_cast<unsigned long long>(st.ulMaxIndex), st.uiLastSn, st.uiPkts,
                   st.uiErrPkts, st.uiErr7, st.uiErr9, st.uiErr10, static_cast<int>(kRingSize)));
    // uiPos is the next place to be written and so the oldest entry of a full ring, which puts the
    // output in order of arrival. Until 25 packets are in, the unused zero entries come first. One
    // value takes at most 5 digits, a space and the terminator, which fits the 8 bytes kept free.
    for (u32 i = 0; i < kRingSize && used < sizeof(line) - 8; ++i) {
        add(snprintf_s(line + used, sizeof(line) - used, sizeof(line) - used - 1, "%u ",
                       static_cast<u32>(st.ausSn[(st.uiPos + i) % kRingSize])));
    }
    if (used < sizeof(line) - 24) {
        add(snprintf_s(line + used, sizeof(line) - used, sizeof(line) - used - 1,
                       ", saved %d ts : ", static_cast<int>(kRingSize)));
    }
    for (u32 i = 0; i < kRingSize && used < sizeof(line) - 8; ++i) {
        add(snprintf_s(line + used, sizeof(line) - used, sizeof(line) - used - 1, "%u ",
                       static_cast<u32>(st.ausTs[(st.uiPos + i) % kRingSize])));
    }
    MEDIA_LOG_IN("ZEB_SrtpPrintRecvStat", MEDIA_LOG_INFO, "%s", line);
}

// An expected SSRC gets a stream of its own in its slot's session, so that
// its ROC can be set before its first packet (slot lock held). Without one
// the wildcard still takes its packets, from ROC 0.
void AddRecvStream(u32 slot, u32 ssrc)
{
    srtp_t srtp = g_stSrtpGlobalVar.astRecv[slot].srtp;
    if (srtp == nullptr) {
        return;  // made when the direction is enabled
    }
    // A free slot keeps no stream of its own; whatever is left is stale.
    (void)srtp_remove_stream(srtp, htonl(ssrc));
    srtp_policy_t pol = g_stSrtpGlobalVar.stRecvPolicy;
    pol.ssrc.type = ssrc_specific;
    pol.ssrc.value = ssrc;
    pol.next = nullptr;
    u32 status = srtp_add_stream(srtp, &pol);
    Wipe(&pol, sizeof(pol));
    if (status != srtp_err_status_ok) {
        MEDIA_LOG_IN("ZEB_SrtpExpectRecv", MEDIA_LOG_WARN,
                     "SRTPINFO no stream for expected ssrc(%u) index(%u), ret:%u", ssrc, slot, status);
    }
}

// Gives a free receive slot its SSRC (table lock held).
void TakeRecvSlot(u32 slot, u32 ssrc)
{
    MediaLocker g(pstSrtpRecvLock[slot]);
    g_stSrtpGlobalVar.astRecv[slot].uiSsrc = ssrc;
    tagSVC_SRTP_RECV_STAT &st = g_stSrtpGlobalVar.astRecvStat[slot];
    std::memset(&st, 0, sizeof(st));
    st.uiSsrc = ssrc;
    // The window size is 0 while receiving is not enabled yet; EnableRecv makes the guard again
    // with the real size.
    g_astRecvGuard[slot] = srtpguard::RecvGuard(static_cast<uint32_t>(g_stSrtpGlobalVar.stRecvPolicy.window_size));
    MEDIA_LOG_IN("srtpGetRecv", MEDIA_LOG_INFO, "find free srtp block for ssrc(%u) index(%u)", ssrc,
                 slot);
    MEDIA_LOG_IN("srtpGetRecv", MEDIA_LOG_INFO, "SRTPINFO set RecvStat(%u) ssrc to %u", slot, ssrc);
    PrintRecvStatLocked(slot, 0, "INIT");
}

// Advances the statistics' own ROC estimate by one sequence number, under the slot lock. A number
// more than half the range below the highest one counts as a wrap, one more than half above it as
// a late packet of the previous cycle.
void RocStep(u32 slot, u32 sn)
{
    tagSVC_SRTP_RECV_STAT &st = g_stSrtpGlobalVar.astRecvStat[slot];
    u32 h = st.uiMaxSn;
    u32 cand = st.uiRoc;
    bool wrapped = false;
    // With a highest number of 65530 and sn 3, 3 + 32768 is below 65530, so the ROC goes from 0 to
    // 1. The index becomes 65536 + 3 = 65539 and 3 is the new highest number.
    if (h > 0x7FFFu && sn + 0x8000u < h) {
        ++st.uiRoc;
        cand = st.uiRoc;
        wrapped = true;
    } else if (h <= 0x7FFFu && h + 0x8000u < sn) {
        // At ROC 1 with a highest number of 5, sn 65533 belongs to ROC 0. Its index 65533 is below
        // 65541, so the maximum stays, and uiRoc itself is not lowered.
        cand = st.uiRoc - 1u;
    }
    u64 idx = (static_cast<u64>(cand) << 16) | sn;
    if (idx > st.ulMaxIndex) {
        st.ulMaxIndex = idx;
        st.uiMaxSn = sn;
    }
    // Printed after the maximum is updated, so the line shows the new cycle's values.
    if (wrapped) {
        PrintRecvStatLocked(slot, static_cast<s32>(st.uiRoc), "ROC");
    }
}

// Counts one received packet in the slot's statistics (slot lock held).
void CountRecv(u32 slot, u16 sn, u16 tsHigh)
{
    tagSVC_SRTP_RECV_STAT &st = g_stSrtpGlobalVar.astRecvStat[slot];
    ++st.uiPkts;
    st.uiLastSn = sn;
    st.uiLastTs = tsHigh;
    st.ausSn[st.uiPos] = sn;
    st.ausTs[st.uiPos] = tsHigh;
    st.uiPos = (st.uiPos + 1) % kRingSize;
    // The first packet sets the starting point, whatever its number: there is no earlier one to
    // compare it with, and RocStep could take a high start for a late packet.
    if (st.uiPkts == 1) {
        st.uiRoc = 0;
        st.ulMaxIndex = 0;
        st.uiMaxSn = sn;
        PrintRecvStatLocked(slot, 0, "FIRST");
    } else {
        RocStep(slot, sn);
    }
    if (st.uiPkts % kStatEvery == 0) {
        PrintRecvStatLocked(slot, 0, "STAT");
    }
}

// Sorts a failure into the counter of its libsrtp status: 7 is a failed authentication, 9 a
// replayed packet, 10 one too old for the replay window. Other failures appear in uiErrPkts alone.
void CountRecvResult(u32 slot, u32 status)
{
    if (status == 0) {
        return;
    }
    tagSVC_SRTP_RECV_STAT &st = g_stSrtpGlobalVar.astRecvStat[slot];
    u32 *counter = nullptr;
    if (status == srtp_err_status_auth_fail) {
        counter = &st.uiErr7;
    } else if (status == srtp_err_status_replay_fail) {
        counter = &st.uiErr9;
    } else if (status == srtp_err_status_replay_old) {
        counter = &st.uiErr10;
    }
    if (counter != nullptr) {
        // The first and every 10000th after it.
        if (*counter % kStatEvery == 0) {
            PrintRecvStatLocked(slot, static_cast<s32>(status), "ERR");
        }
        ++*counter;
    }
    ++st.uiErrPkts;
}

// Gives 0 when the session has no stream for the SSRC, as the error is dropped and roc keeps its
// start value.
u32 StreamRoc(srtp_t srtp, u32 ssrc)
{
    u32 roc = 0;
    (void)srtp_get_stream_roc(srtp, ssrc, &roc);
    return roc;
}

// The guard of the slot asked for it: the packet (copy: as it came, without
// the MKI; null when it was too long to keep) is tried on the stream's fresh
// context with the counters the stream's own place suggests (slot lock
// held). Returns the status.
u32 ResumeRecv(u32 slot, u32 ssrc, srtpguard::RecvGuard::Action act, const u8 *copy, s32 copyLen,
               u8 *pkt, s32 *len, u16 sn, u32 status)
{
    tagSRTP_RECV_SLOT &s = g_stSrtpGlobalVar.astRecv[slot];
    srtpguard::RecvGuard &guard = g_astRecvGuard[slot];
    if (act == srtpguard::RecvGuard::kRecreate) {
        // Replaces the stream by a new one with an empty replay window and ROC 0; the counters
        // tried below then place it.
        AddRecvStream(slot, ssrc);
        ++g_stSrtpGlobalVar.astRecvStat[slot].uiRemade;
        MEDIA_LOG_IN("ZEB_SrtpUnprotectById", MEDIA_LOG_WARN,
                     "SRTPINFO ssrc(%u) index(%u) made anew after %u failures past a jump, place roc(%u) sn(%u)",
                     ssrc, slot, srtpguard::kResetRun, static_cast<u32>(guard.Place() >> 16),
                     static_cast<u32>(guard.Place() & 0xFFFFu));
    }
    u32 rocs[3] = {};
    // Without a copy there is nothing to try again, so the loop is skipped and the status passed
    // in is returned.
    u32 n = copy != nullptr ? guard.ResumeRocs(sn, rocs) : 0;
    for (u32 i = 0; i < n; ++i) {
        if (srtp_set_stream_roc(s.srtp, ssrc, rocs[i]) != srtp_err_status_ok) {
            break;
        }
        // Each try needs the bytes as they arrived, because the attempt before it may have changed
        // the buffer in place.
        std::memcpy(pkt, copy, static_cast<size_t>(copyLen));
        int l32 = copyLen;
        // From here on status is that of the latest try, and this is what the caller gets and
        // counts when none succeeds.
        status = srtp_unprotect(s.srtp, pkt, &l32);
        if (status == 0) {
            *len = l32;
            (void)guard.OnResult(0, sn, StreamRoc(s.srtp, ssrc));
            MEDIA_LOG_IN("ZEB_SrtpUnprotectById", MEDIA_LOG_INFO,
                         "SRTPINFO ssrc(%u) index(%u) resumed at roc(%u) sn(%u)", ssrc, slot, rocs[i],
                         static_cast<u32>(sn));
            return 0;
        }
    }
    // The likeliest counter waits for the next packet.
    (void)guard.ResumeRocs(sn, rocs);
    (void)srtp_set_stream_roc(s.srtp, ssrc, rocs[0]);
    // Hands the packet back as it was before the tries. The length needs no repair, since it is
    // written on success alone.
    if (copy != nullptr) {
        std::memcpy(pkt, copy, static_cast<size_t>(copyLen));
    }
    return status;
}

// Creates the SRTCP session first, then one session per slot, and stops at the first error.
// Sessions made up to then stay; as the SRTCP one marks the direction as enabled, a later enable
// or disable frees them.
void EnableSend(const _ZEB_V_SRTP_PARAMS &p, u32 &status)
{
    tagSVC_SRTP_GLOBAL &g = g_stSrtpGlobalVar;
    BuildPolicy(p, g.aucSendKey, &g.stSendPolicy, true);
    {
        MediaLocker l(pstSrctpSendLock);
        status = srtp_create(&g.stSrtcpSend.srtp, &g.stSendPolicy);
    }
    if (status != 0) {
        MEDIA_LOG_IN("ZEB_EnableSvcSrtp", MEDIA_LOG_ERR, "srtp_create rtcp send fail, ret:%u", status);
        return;
    }
    for (u32 i = 0; i < SVC_SRTP_SEND_SLOTS; ++i) {
        MediaLocker l(pstSrtpSendLock[i]);
        status = srtp_create(&g.astSend[i].srtp, &g.stSendPolicy);
        // A new session has sent nothing, so no place is saved for it if it is re-created before
        // its first packet.
        g.astSend[i].uiLastSn = SVC_SRTP_NO_SN;
        if (status != 0) {
            MEDIA_LOG_IN("ZEB_EnableSvcSrtp", MEDIA_LOG_ERR, "srtp_create send(%u) fail, ret:%u", i,
                         status);
            return;
        }
    }
}

// Mirrors EnableSend for the receive slots, and also gives each slot a new guard and any SSRC
// expected earlier its stream.
void EnableRecv(const _ZEB_V_SRTP_PARAMS &p, u32 &status)
{
    tagSVC_SRTP_GLOBAL &g = g_stSrtpGlobalVar;
    BuildPolicy(p, g.aucRecvKey, &g.stRecvPolicy, false);
    {
        MediaLocker l(pstSrctpRecvLock);
        status = srtp_create(&g.stSrtcpRecv.srtp, &g.stRecvPolicy);
    }
    if (status != 0) {
        MEDIA_LOG_IN("ZEB_EnableSvcSrtp", MEDIA_LOG_ERR, "srtp_create rtcp recv fail, ret:%u", status);
        return;
    }
    for (u32 i = 0; i < SVC_SRTP_RECV_SLOTS; ++i) {
        MediaLocker l(pstSrtpRecvLock[i]);
        status = srtp_create(&g.astRecv[i].srtp, &g.stRecvPolicy);
        if (status != 0) {
            MEDIA_LOG_IN("ZEB_EnableSvcSrtp", MEDIA_LOG_ERR, "srtp_create recv(%u) fail, ret:%u", i,
                         status);
            return;
        }
        g_astRecvGuard[i] = srtpguard::RecvGuard(p.uiWindowSize);
        if (g.astRecv[i].uiSsrc != 0) {
            AddRecvStream(i, g.astRecv[i].uiSsrc);  // expected before receiving was enabled
        }
    }
}

}  // namespace

// libsrtp's state is one per process and not counted: a second srtp_init
// fails and srtp_shutdown ends it for every user in the process. It is made
// once, when a direction is first enabled, and left for the process.
static u32 SvcSrtpLibraryInit()
{
    static std::once_flag once;
    static u32 status = 0;
    std::call_once(once, [] {
        status = srtp_init();
        if (status != 0) {
            // Another user of the process made it first: it serves us too.
            MEDIA_LOG_IN("ZEB_EnableSvcSrtp", MEDIA_LOG_WARN, "SRTPINFO srtp_init ret(%u)", status);
        }
    });
    return status;
}

// Zeroes the state without freeing anything or taking a lock, so it belongs before the first
// enable, or after ZEB_SvcSrtpUninit has freed the sessions, with no other call running.
u32 ZEB_SvcSrtpInit()
{
    std::memset(&g_stSrtpGlobalVar, 0, sizeof(g_stSrtpGlobalVar));
    std::memset(&g_st_send_srtp_mki_param, 0, sizeof(g_st_send_srtp_mki_param));
    std::memset(&g_st_recv_srtp_mki_param, 0, sizeof(g_st_recv_srtp_mki_param));
    return 0;
}

u32 ZEB_SvcSrtpLockInit()
{
    if (!g_stLocksInUse.bSrtcpSend.exchange(true)) {
        MEDIA_LOG(MEDIA_LOG_INFO, "SvcSrtpInit ok");
    } else {
        MEDIA_LOG(MEDIA_LOG_INFO, "pstSrctpSendLock is inited, not init again!");
    }
    for (u32 i = 0; i < SVC_SRTP_SEND_SLOTS; ++i) {
        InitLock(g_stLocksInUse.abSend[i], "pstSrtpSendLock[%u] is inited, not init again!", static_cast<s32>(i));
    }
    InitLock(g_stLocksInUse.bSrtcpRecv, "pstSrctpRecvLock is inited, not init again!", -1);
    for (u32 i = 0; i < SVC_SRTP_RECV_SLOTS; ++i) {
        InitLock(g_stLocksInUse.abRecv[i], "pstSrtpRecvLock[%u] is inited, not init again!", static_cast<s32>(i));
    }
    return 0;
}

// Clears the marks alone; the mutexes stay usable. The next ZEB_SvcSrtpLockInit then counts as a
// first one again.
void ZEB_SvcSrtpLockUninit()
{
    g_stLocksInUse.bSrtcpSend.store(false);
    g_stLocksInUse.bSrtcpRecv.store(false);
    for (auto &b : g_stLocksInUse.abSend) {
        b.store(false);
    }
    for (auto &b : g_stLocksInUse.abRecv) {
        b.store(false);
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "SvcSrtpUninit ok");
}

u32 ZEB_SvcSrtpUninit()
{
    // Sessions a stream left enabled would leak past the library's end.
    (void)ZEB_DisableSvcSrtp(1);
    (void)ZEB_DisableSvcSrtp(0);
    u32 ret = 0;
    // Has to follow both disable calls, which need the handles stored here to free the sessions.
    // No lock is held, so other threads must be done with SRTP by now.
    Wipe(&g_stSrtpGlobalVar, sizeof(g_stSrtpGlobalVar));
    Wipe(&g_st_send_srtp_mki_param, sizeof(g_st_send_srtp_mki_param));
    Wipe(&g_st_recv_srtp_mki_param, sizeof(g_st_recv_srtp_mki_param));
    return ret;
}

// Sets up one direction: any nonzero send means sending, 0 means receiving. It returns 0,
// SVC_SRTP_FAIL for bad parameters, or the libsrtp status of the session that could not be
// created.
u32 ZEB_EnableSvcSrtp(const _ZEB_V_SRTP_PARAMS *params, u32 send)
{
    // The length bounds later copies out of aucMki, so a longer MKI is refused before anything is
    // changed.
    if (params == nullptr || params->uiMkiLen > SVC_SRTP_MKI_MAX) {
        return SVC_SRTP_FAIL;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "SRTPINFO set window_size to (%u)", params->uiWindowSize);
    (void)SvcSrtpLibraryInit();
    // Enabling twice would leak the first sessions.
    bool enabled;
    if (send != 0) {
        MediaLocker l(pstSrctpSendLock);
        enabled = g_stSrtpGlobalVar.stSrtcpSend.srtp != nullptr;
    } else {
        MediaLocker l(pstSrctpRecvLock);
        enabled = g_stSrtpGlobalVar.stSrtcpRecv.srtp != nullptr;
    }
    // Disabling also empties the slot table, so SSRCs assigned or expected under the earlier
    // parameters must be announced again.
    if (enabled) {
        (void)ZEB_DisableSvcSrtp(send);
    }
    u32 status = 0;
    if (send != 0) {
        EnableSend(*params, status);
    } else {
        EnableRecv(*params, status);
    }
    // On failure the MKI is left as it was; it is published below, after all sessions of the
    // direction exist.
    if (status != 0) {
        return status;
    }
    tagSRTP_MKI_PARAM mki;
    std::memset(&mki, 0, sizeof(mki));
    mki.ucEnabled = 1;
    mki.uiAuthType = params->uiAuthType;
    mki.uiTagLen = params->uiAuthTagLen;
    mki.uiMkiLen = params->uiMkiLen;
    std::memcpy(mki.aucMki, params->aucMki, sizeof(mki.aucMki));
    MediaMutex &table = send != 0 ? pstSrtpSendTableLock : pstSrtpRecvTableLock;
    MediaLocker g(table);
    (send != 0 ? g_st_send_srtp_mki_param : g_st_recv_srtp_mki_param) = mki;
    return 0;
}

// Frees the sessions of one direction, empties its slots and wipes its key, policy and MKI. The
// table lock is held throughout, so no slot is assigned meanwhile, and each session is freed under
// its own lock, so a packet in progress finishes first. Calling it for a direction that is not
// enabled does no harm to the null handles.
u32 ZEB_DisableSvcSrtp(u32 send)
{
    tagSVC_SRTP_GLOBAL &g = g_stSrtpGlobalVar;
    if (send != 0) {
        MediaLocker t(pstSrtpSendTableLock);
        {
            MediaLocker l(pstSrctpSendLock);
            DeallocSession(g.stSrtcpSend.srtp);
        }
        for (u32 i = 0; i < SVC_SRTP_SEND_SLOTS; ++i) {
            MediaLocker l(pstSrtpSendLock[i]);
            DeallocSession(g.astSend[i].srtp);
            g.astSend[i].uiSsrc = 0;
            g.astSend[i].uiLastSn = SVC_SRTP_NO_SN;
        }
        Wipe(g.aucSendKey, sizeof(g.aucSendKey));
        Wipe(&g.stSendPolicy, sizeof(g.stSendPolicy));
        // The saved places go with the key they belong to; under a new key the streams start
        // afresh.
        Wipe(g.astHistory, sizeof(g.astHistory));
        g.uiHistoryNext = 0;
        Wipe(&g_st_send_srtp_mki_param, sizeof(g_st_send_srtp_mki_param));
    } else {
        MediaLocker t(pstSrtpRecvTableLock);
        {
            MediaLocker l(pstSrctpRecvLock);
            DeallocSession(g.stSrtcpRecv.srtp);
        }
        for (u32 i = 0; i < SVC_SRTP_RECV_SLOTS; ++i) {
            MediaLocker l(pstSrtpRecvLock[i]);
            DeallocSession(g.astRecv[i].srtp);
            g.astRecv[i].uiSsrc = 0;
            std::memset(&g.astRecvStat[i], 0, sizeof(g.astRecvStat[i]));
            // Logged for slot 0 alone, though the loop resets the statistics of each slot.
            if (i == 0) {
                MEDIA_LOG(MEDIA_LOG_INFO, "SRTPINFO reset RecvStat(%u) to 0", i);
            }
        }
        Wipe(g.aucRecvKey, sizeof(g.aucRecvKey));
        Wipe(&g.stRecvPolicy, sizeof(g.stRecvPolicy));
        Wipe(&g_st_recv_srtp_mki_param, sizeof(g_st_recv_srtp_mki_param));
    }
    return 0;
}

u32 ZEB_SrtpGetSend(u32 ssrc)
{
    return srtpGetSend(ssrc);
}

// Finds the slot of an SSRC or, for an unknown one, names a free slot without reserving it. The
// slot is claimed later, when ZEB_SrtpUnprotectById authenticates a packet on it, so two new SSRCs
// may be given the same number in between.
u32 ZEB_SrtpGetRecv(u32 ssrc)
{
    if (ssrc == 0) {
        return SVC_SRTP_RECV_SLOTS;
    }
    MediaLocker g(pstSrtpRecvTableLock);
    u32 slot = FindRecv(ssrc);
    return slot < SVC_SRTP_RECV_SLOTS ? slot : FreeRecv();
}

// Reserves a slot before the first packet arrives. Asking again for a held SSRC succeeds and
// leaves its statistics and stream alone. If receiving is not enabled yet, the slot is still taken
// and EnableRecv adds the stream.
u32 ZEB_SrtpExpectRecv(u32 ssrc)
{
    if (ssrc == 0) {
        return SVC_SRTP_FAIL;
    }
    MediaLocker g(pstSrtpRecvTableLock);
    if (FindRecv(ssrc) < SVC_SRTP_RECV_SLOTS) {
        return 0;
    }
    u32 slot = FreeRecv();
    if (slot >= SVC_SRTP_RECV_SLOTS) {
        MEDIA_LOG(MEDIA_LOG_WARN, "no free srtp recv block for ssrc(%u)", ssrc);
        return SVC_SRTP_FAIL;
    }
    TakeRecvSlot(slot, ssrc);
    // TakeRecvSlot has let go of the slot lock on return, so it is taken again for AddRecvStream;
    // the table lock held all along keeps the slot from being released in between.
    MediaLocker l(pstSrtpRecvLock[slot]);
    AddRecvStream(slot, ssrc);
    return 0;
}

// Frees the slot for another SSRC but keeps its session, whose wildcard goes on accepting new
// streams. Without the removal, the old stream with its ROC and replay window would stay in the
// session.
u32 ZEB_SrtpReleaseRecv(u32 ssrc)
{
    if (ssrc == 0) {
        return SVC_SRTP_FAIL;
    }
    MediaLocker g(pstSrtpRecvTableLock);
    u32 slot = FindRecv(ssrc);
    if (slot >= SVC_SRTP_RECV_SLOTS) {
        return SVC_SRTP_FAIL;
    }
    MediaLocker l(pstSrtpRecvLock[slot]);
    tagSRTP_RECV_SLOT &s = g_stSrtpGlobalVar.astRecv[slot];
    if (s.srtp != nullptr) {
        (void)srtp_remove_stream(s.srtp, htonl(ssrc));  // its own or the authenticated one
    }
    s.uiSsrc = 0;
    std::memset(&g_stSrtpGlobalVar.astRecvStat[slot], 0, sizeof(g_stSrtpGlobalVar.astRecvStat[slot]));
    MEDIA_LOG(MEDIA_LOG_INFO, "SRTPINFO release recv block(%u) of ssrc(%u)", slot, ssrc);
    return 0;
}

// Encrypts one RTP packet in place, then adds the MKI. libsrtp appends the tag, so the buffer
// needs room for tag and MKI behind *len. Failures are reported as SVC_SRTP_FAIL, with the libsrtp
// status in the log, and *len stays unchanged.
u32 ZEB_SrtpProtectById(u32 slot, u8 *pkt, s32 *len)
{
    if (slot >= SVC_SRTP_SEND_SLOTS) {
        MEDIA_LOG(MEDIA_LOG_ERR, "fail to get send block: no free block");
        return SVC_SRTP_FAIL;
    }
    // 12 bytes is the fixed RTP header, which also covers the sequence number read below.
    if (pkt == nullptr || len == nullptr || *len < 12) {
        return SVC_SRTP_FAIL;
    }
    tagSRTP_MKI_PARAM mki = MkiOf(true);
    u32 status;
    {
        MediaLocker l(pstSrtpSendLock[slot]);
        tagSRTP_SEND_SLOT &s = g_stSrtpGlobalVar.astSend[slot];
        if (s.srtp == nullptr) {
            MEDIA_LOG(MEDIA_LOG_WARN, "NULL == srtp");
            return SVC_SRTP_FAIL;
        }
        // Noted before the protect call, so it holds the number of the last packet tried, even if
        // that one failed.
        s.uiLastSn = YolLoadU16(pkt + 2);
        int l32 = *len;
        status = srtp_protect(s.srtp, pkt, &l32);
        if (status == 0) {
            *len = l32;
        }
    }
    if (status != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "srtp_protect rtp fail, index:%u, ret:%u", slot, status);
        return SVC_SRTP_FAIL;
    }
    InsertMki(mki, pkt, len);
    return 0;
}

// Decrypts one RTP packet in place. An SSRC that holds the slot is handled under the slot lock
// alone, with statistics and guard; an SSRC new to a free slot is handled with the table lock held
// to the end and gets the slot if the packet authenticates. Once the MKI is taken out, *len stays
// without it even when decryption fails.
u32 ZEB_SrtpUnprotectById(u32 slot, u8 *pkt, s32 *len)
{
    if (slot >= SVC_SRTP_RECV_SLOTS) {
        MEDIA_LOG(MEDIA_LOG_ERR, "fail to get recv block: no free block");
        return SVC_SRTP_FAIL;
    }
    if (pkt == nullptr || len == nullptr || *len < 0) {
        return SVC_SRTP_FAIL;
    }
    YolByteReader r(pkt, static_cast<u32>(*len));
    u16 sn = 0;
    u16 tsHigh = 0;
    u32 ssrc = 0;
    // Offsets 2, 4 and 8 are the sequence number, the upper half of the timestamp and the SSRC.
    // SSRC 0 is turned away because 0 marks a free slot.
    if (!r.U16At(2, sn) || !r.U16At(4, tsHigh) || !r.U32At(8, ssrc) || ssrc == 0) {
        MEDIA_LOG(MEDIA_LOG_WARN, "SRTPINFO rtp too short, len:%d", *len);
        return SVC_SRTP_FAIL;
    }
    if (!RemoveMki(MkiOf(false), pkt, len, 12, __func__)) {
        return SVC_SRTP_FAIL;
    }
    tagSRTP_RECV_SLOT &s = g_stSrtpGlobalVar.astRecv[slot];
    MediaLocker t(pstSrtpRecvTableLock);
    u32 held = s.uiSsrc;
    if (held != 0 && held != ssrc) {
        MEDIA_LOG(MEDIA_LOG_WARN, "SRTPINFO recv block(%u) holds ssrc(%u), not %u", slot, held, ssrc);
        return SVC_SRTP_FAIL;
    }
    if (held == ssrc) {
        t.Unlock();  // a held slot needs only its own lock
    } else if (FindRecv(ssrc) < SVC_SRTP_RECV_SLOTS) {
        MEDIA_LOG(MEDIA_LOG_WARN, "SRTPINFO ssrc(%u) is held by another recv block", ssrc);
        return SVC_SRTP_FAIL;
    }
    MediaLocker l(pstSrtpRecvLock[slot]);
    if (s.srtp == nullptr) {
        MEDIA_LOG(MEDIA_LOG_WARN, "NULL == srtp");
        return SVC_SRTP_FAIL;
    }
    // Between dropping the table lock and getting the slot lock, another thread may have released
    // the slot or given it to a new SSRC.
    if (s.uiSsrc != ssrc && held == ssrc) {
        return SVC_SRTP_FAIL;  // released meanwhile
    }
    if (held == ssrc) {
        // Done before decryption, so uiPkts includes packets that fail, and the error counters are
        // a subset of it.
        CountRecv(slot, sn, tsHigh);
    }
    // A copy for trying the packet again on a fresh context; failed attempts
    // may leave the buffer changed.
    u8 copy[kRetryCopyMax];
    // Only a slot that already holds the SSRC can reach ResumeRecv, so a packet for a free slot is
    // not copied; nor is one above 2048 bytes.
    const bool kept = held == ssrc && *len <= static_cast<s32>(sizeof(copy));
    if (kept) {
        std::memcpy(copy, pkt, static_cast<size_t>(*len));
    }
    const s32 inLen = *len;
    int l32 = *len;
    u32 status = srtp_unprotect(s.srtp, pkt, &l32);
    if (status == 0) {
        *len = l32;
    }
    if (held == 0) {
        // An SSRC nobody listed keeps the slot only when it authenticates.
        if (status != 0) {
            return status;
        }
        TakeRecvSlot(slot, ssrc);
        CountRecv(slot, sn, tsHigh);
        (void)g_astRecvGuard[slot].OnResult(0, sn, StreamRoc(s.srtp, ssrc));
        return 0;
    }
    srtpguard::RecvGuard &guard = g_astRecvGuard[slot];
    // The stream's ROC is read just while the guard has no place yet; afterwards 0 is passed in
    // its stead.
    srtpguard::RecvGuard::Action act = guard.OnResult(status, sn, guard.HasPlace() ? 0 : StreamRoc(s.srtp, ssrc));
    if (act != srtpguard::RecvGuard::kNone) {
        status = ResumeRecv(slot, ssrc, act, kept ? copy : nullptr, inLen, pkt, len, sn, status);
    }
    // Comes after the resume, so a packet rescued there is not counted as an error.
    CountRecvResult(slot, status);
    return status;
}

// Protects one RTCP packet in place. libsrtp adds the 4 byte index and the tag, and InsertMki then
// puts the MKI between them, so the buffer needs room for all three. Unlike the RTP call, it
// returns the libsrtp status on failure.
u32 ZEB_SrtpProtectRtcp(u8 *pkt, s32 *len)
{
    if (pkt == nullptr || len == nullptr || *len < 8) {
        return SVC_SRTP_FAIL;
    }
    // Read before the SRTCP lock is taken, to keep the order of table lock first.
    tagSRTP_MKI_PARAM mki = MkiOf(true);
    u32 status;
    {
        MediaLocker l(pstSrctpSendLock);
        srtp_t srtp = g_stSrtpGlobalVar.stSrtcpSend.srtp;
        if (srtp == nullptr) {
            MEDIA_LOG(MEDIA_LOG_ERR, "NULL == g_srtp_send_session");
            return SVC_SRTP_FAIL;
        }
        int l32 = *len;
        status = srtp_protect_rtcp(srtp, pkt, &l32);
        if (status == 0) {
            *len = l32;
        }
    }
    if (status != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "srtp_protect rtcp fail, len:%d, ret:%u", *len, status);
        return status;
    }
    InsertMki(mki, pkt, len);
    return 0;
}

u32 ZEB_SrtpUnprotectRtcp(u8 *pkt, s32 *len)
{
    if (pkt == nullptr || len == nullptr || *len < 8) {
        return SVC_SRTP_FAIL;
    }
    // The table lock is taken before the SRTCP lock everywhere (as in
    // ZEB_DisableSvcSrtp), so the MKI is read before the SRTCP lock is held.
    const tagSRTP_MKI_PARAM mki = MkiOf(false);
    MediaLocker l(pstSrctpRecvLock);
    srtp_t srtp = g_stSrtpGlobalVar.stSrtcpRecv.srtp;
    if (srtp == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "NULL == g_stSrtpGlobalVar.stSrtcpRecv.srtp");
        return SVC_SRTP_FAIL;
    }
    // RTCP header and the E flag with the SRTCP index before the MKI.
    if (!RemoveMki(mki, pkt, len, 12, __func__)) {
        return SVC_SRTP_FAIL;
    }
    int l32 = *len;
    u32 status = srtp_unprotect_rtcp(srtp, pkt, &l32);
    if (status != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "srtp_unprotect rtcp fail, len:%d, ret:%u", *len, status);
        return status;
    }
    *len = l32;
    return 0;
}

// Goes through srtpGetSend, so asking for an unknown SSRC takes a free slot for it. The answer is
// then SVC_SRTP_NO_SN, or the old number if a saved place was restored.
u32 ZEB_SrtpGetLastSendSn(u32 ssrc)
{
    u32 slot = srtpGetSend(ssrc);
    if (slot >= SVC_SRTP_SEND_SLOTS) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ssrc not found");
        return SVC_SRTP_NO_SN;
    }
    MediaLocker l(pstSrtpSendLock[slot]);
    const tagSRTP_SEND_SLOT &s = g_stSrtpGlobalVar.astSend[slot];
    if (s.srtp == nullptr) {
        MEDIA_LOG(MEDIA_LOG_WARN, "NULL == srtp");
        return SVC_SRTP_NO_SN;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "get ssrc:%u, sn: %u", ssrc, s.uiLastSn);
    return s.uiLastSn;
}

// Runs fn on the session of ssrc's slot with that slot locked; fails when no session holds ssrc.
template <typename Fn>
static u32 WithStreamSrtp(u32 send, u32 ssrc, Fn fn)
{
    u32 slot;
    {
        MediaLocker t(send != 0 ? pstSrtpSendTableLock : pstSrtpRecvTableLock);
        // Callers rule out SSRC 0, which would match a free slot here. The table lock is dropped
        // before the slot lock is taken, so a long packet operation on this slot does not hold up
        // the lookups of others.
        slot = send != 0 ? FindSend(ssrc) : FindRecv(ssrc);
    }
    u32 max = send != 0 ? SVC_SRTP_SEND_SLOTS : SVC_SRTP_RECV_SLOTS;
    if (slot >= max) {
        return SVC_SRTP_FAIL;
    }
    MediaLocker l(send != 0 ? pstSrtpSendLock[slot] : pstSrtpRecvLock[slot]);
    srtp_t srtp = send != 0 ? g_stSrtpGlobalVar.astSend[slot].srtp : g_stSrtpGlobalVar.astRecv[slot].srtp;
    if (srtp == nullptr) {
        return SVC_SRTP_FAIL;
    }
    return fn(srtp);
}

// Fails with libsrtp's status while the SSRC has no stream of its own, for example when its slot
// is assigned but the wildcard has not seen a packet yet.
u32 ZEB_GetSrtpStreamRoc(u32 send, u32 ssrc, u32 *roc)
{
    if (roc == nullptr || ssrc == 0) {
        return SVC_SRTP_FAIL;
    }
    return WithStreamSrtp(send, ssrc, [ssrc, roc](srtp_t srtp) {
        u32 status = srtp_get_stream_roc(srtp, ssrc, roc);
        if (status != 0) {
            MEDIA_LOG(MEDIA_LOG_WARN, "srtp_get_stream_roc failed, ssrc:(%u) roc(%u) ret(%u)", ssrc, *roc,
                      status);
        }
        return status;
    });
}

u32 ZEB_SetSrtpStreamRoc(u32 send, u32 ssrc, u32 roc)
{
    if (ssrc == 0) {
        return SVC_SRTP_FAIL;
    }
    return WithStreamSrtp(send, ssrc, [ssrc, roc](srtp_t srtp) {
        // libsrtp keeps a set counter for every packet until one advances the
        // index; set back to where the stream stands, it would stall the
        // stream at its next wrap. Then the stream's own estimate is restored.
        u32 now = 0;
        // With the stream at ROC 2, a request for 2 passes 0, while a request for 3 passes 3.
        u32 put = srtp_get_stream_roc(srtp, ssrc, &now) == srtp_err_status_ok && now == roc ? 0 : roc;
        u32 status = srtp_set_stream_roc(srtp, ssrc, put);
        if (status != 0) {
            MEDIA_LOG(MEDIA_LOG_WARN, "srtp_set_stream_roc failed, ret(%u)", status);
        }
        return status;
    });
}

// Replaces the session of a send SSRC and frees its slot, after saving where the stream stood. The
// SSRC has no slot afterwards; the next srtpGetSend for it takes a free one, perhaps another, and
// goes on from the saved place.
u32 ZEB_SrtpReinitSendSession(u32 ssrc)
{
    if (ssrc == 0) {
        return SVC_SRTP_FAIL;
    }
    tagSVC_SRTP_GLOBAL &g = g_stSrtpGlobalVar;
    MediaLocker t(pstSrtpSendTableLock);
    u32 slot = FindSend(ssrc);
    if (slot >= SVC_SRTP_SEND_SLOTS) {
        return SVC_SRTP_FAIL;
    }
    MediaLocker l(pstSrtpSendLock[slot]);
    tagSRTP_SEND_SLOT &s = g.astSend[slot];
    if (s.srtp != nullptr) {
        u32 roc = 0;
        // Nothing is saved when no packet was sent or libsrtp has no stream for the SSRC, as there
        // is no place to go on from.
        if (s.uiLastSn <= 0xFFFFu && srtp_get_stream_roc(s.srtp, ssrc, &roc) == srtp_err_status_ok) {
            tagSRTP_SEND_HISTORY *e = nullptr;
            // An SSRC that already has an entry updates it, so each SSRC has at most one and
            // RestoreSendHistory can stop at its first match.
            for (auto &h : g.astHistory) {
                if (h.uiSsrc == ssrc) {
                    e = &h;
                }
            }
            if (e == nullptr) {
                e = &g.astHistory[g.uiHistoryNext];
                g.uiHistoryNext = (g.uiHistoryNext + 1) % kHistoryMax;
            }
            *e = {ssrc, roc, s.uiLastSn};
        }
        DeallocSession(s.srtp);
    }
    s.uiSsrc = 0;
    s.uiLastSn = SVC_SRTP_NO_SN;
    // The new session has the wildcard policy again, ready for whichever SSRC takes the slot next.
    u32 status = srtp_create(&s.srtp, &g.stSendPolicy);
    if (status != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "srtp_create send(%u) fail, ret:%u", slot, status);
        s.srtp = nullptr;
        return SVC_SRTP_FAIL;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SrtpReinitSendSession Ssrc(%d) ok", static_cast<int>(ssrc));
    return 0;
}

// Runs the ROC estimate again for the last counted sequence number, without counting a packet or
// touching the ring.
u32 ZEB_SrtpCalcRocValue(u32 slot)
{
    if (slot >= SVC_SRTP_RECV_SLOTS) {
        return SVC_SRTP_FAIL;
    }
    MediaLocker l(pstSrtpRecvLock[slot]);
    RocStep(slot, g_stSrtpGlobalVar.astRecvStat[slot].uiLastSn & 0xFFFFu);
    return 0;
}

// Clears the statistics alone, including the SSRC shown in them. The slot keeps its SSRC and
// stream, and its next packet is counted as the first one.
u32 ZEB_SrtpResetRecvStat(u32 slot)
{
    if (slot >= SVC_SRTP_RECV_SLOTS) {
        return SVC_SRTP_FAIL;
    }
    MediaLocker l(pstSrtpRecvLock[slot]);
    std::memset(&g_stSrtpGlobalVar.astRecvStat[slot], 0, sizeof(g_stSrtpGlobalVar.astRecvStat[slot]));
    return 0;
}

u32 ZEB_SrtpPrintRecvStat(u32 slot, s32 value, const char *tag)
{
    if (slot >= SVC_SRTP_RECV_SLOTS) {
        return SVC_SRTP_FAIL;
    }
    MediaLocker l(pstSrtpRecvLock[slot]);
    PrintRecvStatLocked(slot, value, tag);
    return 0;
}

// Copies the whole record under the slot lock, so the numbers in it belong together even while
// packets arrive.
u32 ZEB_SrtpGetRecvStat(u32 slot, tagSVC_SRTP_RECV_STAT *out)
{
    if (slot >= SVC_SRTP_RECV_SLOTS || out == nullptr) {
        return SVC_SRTP_FAIL;
    }
    MediaLocker l(pstSrtpRecvLock[slot]);
    *out = g_stSrtpGlobalVar.astRecvStat[slot];
    return 0;
}

// Returns 0 for a free slot and for an index out of range alike.
u32 ZEB_SrtpSlotSsrc(u32 send, u32 slot)
{
    MediaLocker t(send != 0 ? pstSrtpSendTableLock : pstSrtpRecvTableLock);
    if (send != 0) {
        return slot < SVC_SRTP_SEND_SLOTS ? g_stSrtpGlobalVar.astSend[slot].uiSsrc : 0;
    }
    return slot < SVC_SRTP_RECV_SLOTS ? g_stSrtpGlobalVar.astRecv[slot].uiSsrc : 0;
}
