#include "zeb_audio_srtp.h"

#include <arpa/inet.h>
#include <srtp2/crypto_types.h>

#include <cstring>

#include "yol_bytes.h"

namespace zeb_audio {

namespace {

std::mutex g_srtpRegLock;
std::vector<std::weak_ptr<SrtpShared>> g_srtpOutbound;

void Wipe(void *p, size_t n)
{
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) {
        v[i] = 0;
    }
}

// libsrtp is one per process and others in it may own its set-up: after
// theirs a second srtp_init fails though the library works, and their
// srtp_shutdown leaves it needing a new one. So a session that cannot be made
// sets the library up and is tried once more.
srtp_err_status_t CreateSrtp(srtp_t *ctx, const srtp_policy_t *pol)
{
    srtp_err_status_t st = srtp_create(ctx, pol);
    if (st != srtp_err_status_ok) {
        (void)srtp_init();
        st = srtp_create(ctx, pol);
    }
    return st;
}

// Replay window of every channel context.
constexpr uint32_t kSrtpWindow = 1024;

// A libsrtp policy from a channel's record; it points into this holder, which
// is wiped when it goes.
struct SrtpPolicyHolder {
    srtp_policy_t pol;
    uint8_t key[64];
    uint8_t mkiId = 0;
    srtp_master_key_t mk;
    srtp_master_key_t *keys[1];
    SrtpPolicyHolder(const _ZEB_SRTP_POLICY_STRU &p, bool mki, uint8_t mkiValue, srtp_ssrc_type_t type,
                     uint32_t ssrc)
    {
        auto fill = [](srtp_crypto_policy_t &c, uint32_t tag, uint32_t services) {
            c.cipher_type = SRTP_AES_ICM_128;
            c.cipher_key_len = SRTP_AES_ICM_128_KEY_LEN_WSALT;
            c.auth_type = SRTP_HMAC_SHA1;
            c.auth_key_len = 20;
            c.auth_tag_len = static_cast<int>(tag);
            c.sec_serv = static_cast<srtp_sec_serv_t>(services & 3u);
        };
        std::memset(&pol, 0, sizeof(pol));
        fill(pol.rtp, p.uiRtpTagLen, p.uiRtpServices);
        fill(pol.rtcp, p.uiRtcpTagLen, p.uiRtcpServices);
        pol.ssrc.type = type;
        pol.ssrc.value = ssrc;
        std::memcpy(key, p.aucKey, sizeof(key));
        mkiId = mkiValue;
        mk = {key, &mkiId, 1};
        keys[0] = &mk;
        if (mki) {
            pol.keys = keys;
            pol.num_master_keys = 1;
        } else {
            pol.key = key;
        }
        pol.window_size = kSrtpWindow;
    }
    ~SrtpPolicyHolder()
    {
        volatile uint8_t *vk = key;
        for (size_t i = 0; i < sizeof(key); ++i) {
            vk[i] = 0;
        }
    }
    SrtpPolicyHolder(const SrtpPolicyHolder &) = delete;
    SrtpPolicyHolder &operator=(const SrtpPolicyHolder &) = delete;
};

// Most SSRCs a receive context keeps a guard for.
constexpr size_t kMaxGuards = 16;

uint32_t StreamRoc(srtp_t ctx, uint32_t ssrc)
{
    uint32_t roc = 0;
    (void)srtp_get_stream_roc(ctx, ssrc, &roc);
    return roc;
}

// Unprotects one received RTP packet in place (sh->m held). A run of failures
// after wild jumps of the stream makes the SSRC's context anew, and the
// packet is tried on it with the counters of the stream's own place: the real
// stream goes on as with a receiver that joined just now.
srtp_err_status_t UnprotectRtp(SrtpShared &sh, std::vector<uint8_t> &buf, int *len, SrtpResume &what)
{
    const std::vector<uint8_t> copy(buf.begin(), buf.begin() + *len);
    const int inLen = *len;
    srtp_err_status_t st = srtp_unprotect_mki(sh.ctx, buf.data(), len, sh.mki ? 1 : 0);
    if (inLen < 12) {
        return st;
    }
    // The fields as they stand, whatever the version bits say.
    const uint16_t seq = YolLoadU16(copy.data() + 2);
    const uint32_t ssrc = YolLoadU32(copy.data() + 8);
    auto it = sh.guards.find(ssrc);
    if (it == sh.guards.end()) {
        // Only an SSRC that authenticated gets one: forged ones fill nothing.
        if (st != srtp_err_status_ok || sh.guards.size() >= kMaxGuards) {
            return st;
        }
        it = sh.guards.emplace(ssrc, srtpguard::RecvGuard(kSrtpWindow)).first;
    }
    srtpguard::RecvGuard &guard = it->second;
    srtpguard::RecvGuard::Action act =
        guard.OnResult(static_cast<uint32_t>(st), seq, guard.HasPlace() ? 0 : StreamRoc(sh.ctx, ssrc));
    if (act == srtpguard::RecvGuard::kNone) {
        return st;
    }
    what.ssrc = ssrc;
    what.seq = seq;
    if (act == srtpguard::RecvGuard::kRecreate) {
        (void)srtp_remove_stream(sh.ctx, htonl(ssrc));
        SrtpPolicyHolder h(sh.policy, sh.mki, sh.mkiValue, ssrc_specific, ssrc);
        srtp_err_status_t add = srtp_add_stream(sh.ctx, &h.pol);
        what.madeAnew = true;
        if (add != srtp_err_status_ok) {
            return st;  // the template takes the next packet from ROC 0
        }
    }
    uint32_t rocs[3] = {};
    uint32_t n = guard.ResumeRocs(seq, rocs);
    for (uint32_t i = 0; i < n; ++i) {
        if (srtp_set_stream_roc(sh.ctx, ssrc, rocs[i]) != srtp_err_status_ok) {
            break;
        }
        std::memcpy(buf.data(), copy.data(), copy.size());
        *len = inLen;
        st = srtp_unprotect_mki(sh.ctx, buf.data(), len, sh.mki ? 1 : 0);
        if (st == srtp_err_status_ok) {
            (void)guard.OnResult(0, seq, StreamRoc(sh.ctx, ssrc));
            what.resumed = true;
            what.roc = rocs[i];
            return st;
        }
    }
    (void)srtp_set_stream_roc(sh.ctx, ssrc, rocs[0]);
    return st;
}

}  // namespace

SrtpShared::~SrtpShared()
{
    if (ctx != nullptr) {
        srtp_dealloc(ctx);
    }
    Wipe(&policy, sizeof(policy));
}

void SrtpDir::Clear()
{
    Drop();
    on = false;
    mki = false;
    mkiValue = 0;
    Wipe(&policy, sizeof(policy));
}

int BuildSrtp(SrtpDir &d, bool outbound, uint32_t ssrc)
{
    d.Drop();
    if (!d.on) {
        return 0;
    }
    const _ZEB_SRTP_POLICY_STRU &p = d.policy;
    if (p.uiCipherType != 1 || p.uiAuthType != 3 || p.uiKeyLen != SRTP_AES_ICM_128_KEY_LEN_WSALT ||
        p.uiAuthKeyLen != 20 || (p.uiRtpTagLen != 4 && p.uiRtpTagLen != 10) ||
        (p.uiRtcpTagLen != 4 && p.uiRtcpTagLen != 10)) {
        return ZEB_ERR_INVALID_ARG;
    }
    SrtpPolicyHolder h(p, d.mki, d.mkiValue, outbound ? ssrc_any_outbound : ssrc_any_inbound, 0);
    const srtp_policy_t &pol = h.pol;
    std::lock_guard<std::mutex> reg(g_srtpRegLock);
    if (outbound) {
        for (auto it = g_srtpOutbound.begin(); it != g_srtpOutbound.end();) {
            std::shared_ptr<SrtpShared> sh = it->lock();
            if (!sh) {
                it = g_srtpOutbound.erase(it);
                continue;
            }
            if (sh->ssrc == ssrc && sh->mki == d.mki && sh->mkiValue == d.mkiValue &&
                std::memcmp(&sh->policy, &p, sizeof(p)) == 0) {
                d.shared = sh;
                break;
            }
            ++it;
        }
    }
    srtp_err_status_t st = srtp_err_status_ok;
    if (!d.shared) {
        std::shared_ptr<SrtpShared> sh = std::make_shared<SrtpShared>();
        st = CreateSrtp(&sh->ctx, &pol);
        if (st == srtp_err_status_ok) {
            sh->ssrc = ssrc;
            sh->policy = p;
            sh->mki = d.mki;
            sh->mkiValue = d.mkiValue;
            d.shared = sh;
            if (outbound) {
                g_srtpOutbound.push_back(sh);
            }
        } else {
            sh->ctx = nullptr;
        }
    }
    return st == srtp_err_status_ok ? 0 : ZEB_ERR_SRTP;
}

bool ProtectOutgoing(SrtpShared &sh, std::vector<uint8_t> &pkt, bool rtp)
{
    int len = static_cast<int>(pkt.size());
    pkt.resize(pkt.size() + SRTP_MAX_TRAILER_LEN + 4);
    std::lock_guard<std::mutex> g(sh.m);
    srtp_err_status_t st = rtp ? srtp_protect_mki(sh.ctx, pkt.data(), &len, sh.mki ? 1 : 0, 0)
                               : srtp_protect_rtcp_mki(sh.ctx, pkt.data(), &len, sh.mki ? 1 : 0, 0);
    if (st != srtp_err_status_ok) {
        return false;
    }
    pkt.resize(static_cast<size_t>(len));
    return true;
}

srtp_err_status_t UnprotectIncoming(SrtpShared &sh, std::vector<uint8_t> &buf, int *len, bool rtcp,
                                    SrtpResume &what)
{
    std::lock_guard<std::mutex> g(sh.m);
    return rtcp ? srtp_unprotect_rtcp_mki(sh.ctx, buf.data(), len, sh.mki ? 1 : 0) : UnprotectRtp(sh, buf, len, what);
}

}  // namespace zeb_audio
