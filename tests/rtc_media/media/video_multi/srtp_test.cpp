// SRTP/SRTCP of the layered streams against an independent libsrtp context
// that uses libsrtp's own MKI support, both ways; slots, ROC and statistics.
#include <gtest/gtest.h>
#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <memory>

#include "../media_test_util.h"
#include "CVZebMulti.h"
#include "rtcp_test_util.h"

using namespace rtcptest;
using namespace mediatest;

namespace {

// A 16-byte AES-128 master key followed by its 14-byte salt. Both ends use it, so the tests can
// vary the MKI, tag length or direction while the key material stays equal.
const u8 kKey[30] = {0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9a,
                     0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0, 0x0f, 0x1e, 0x2d, 0x3c,
                     0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2};

struct Suite {
    const char *name;
    u32 authType;
    u32 tagLen;
};
// Params() falls back on the first entry. Without a tag the MKI is the last thing in the packet,
// which checks that its position is worked out from the tag length.
const Suite kSuites[] = {{"tag80", SRTP_HMAC_SHA1, 10}, {"tag32", SRTP_HMAC_SHA1, 4},
                         {"no_tag", SRTP_NULL_AUTH, 0}};

_ZEB_V_SRTP_PARAMS Params(const Suite &s = kSuites[0], u8 mki = 1, u32 mkiLen = 1)
{
    _ZEB_V_SRTP_PARAMS p = {};
    p.uiCipherType = SRTP_AES_ICM_128;
    p.uiCipherKeyLen = 30;
    p.uiAuthType = s.authType;
    // Null authentication takes no key, so the length drops to 0 along with the tag. Peer makes
    // the same choice, and the two must stay in step or the derived session settings differ.
    p.uiAuthKeyLen = s.authType != 0 ? 20 : 0;
    p.uiAuthTagLen = s.tagLen;
    std::memcpy(p.aucKey, kKey, sizeof(kKey));
    p.uiReserved = 1;
    p.uiMkiLen = mkiLen;
    p.aucMki[0] = mki;
    p.uiWindowSize = 4096;
    return p;
}

// libsrtp on its own: the peer of our sessions.
class Peer {
public:
    // An outbound peer only protects and an inbound one only unprotects. The MKI can be given
    // another value or left out while the key stays the same.
    Peer(bool outbound, const Suite &s, bool useMki, u8 mki = 1) : m_useMki(useMki)
    {
        // The key and MKI have to be filled in before srtp_create, which reads them through the
        // pointers placed in the policy.
        std::memcpy(m_key, kKey, sizeof(kKey));
        m_mki[0] = mki;
        srtp_policy_t p;
        std::memset(&p, 0, sizeof(p));
        srtp_crypto_policy_t c;
        std::memset(&c, 0, sizeof(c));
        c.cipher_type = SRTP_AES_ICM_128;
        c.cipher_key_len = 30;
        c.auth_type = s.authType;
        c.auth_key_len = s.authType != 0 ? 20 : 0;
        c.auth_tag_len = static_cast<int>(s.tagLen);
        // With null authentication the service must be confidentiality alone; asking for both
        // would demand a tag that this suite does not have.
        c.sec_serv = s.authType != 0 ? sec_serv_conf_and_auth : sec_serv_conf;
        p.rtp = c;
        p.rtcp = c;
        // The wildcard SSRC makes the policy a template: libsrtp sets up a stream for each new
        // SSRC, so one Peer serves tests that use many.
        p.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        srtp_master_key_t mk = {m_key, m_mki, 1};
        srtp_master_key_t *keys[1] = {&mk};
        // An MKI can only be attached through the list of master keys. The single key field is the
        // form for packets without one.
        if (useMki) {
            p.keys = keys;
            p.num_master_keys = 1;
        } else {
            p.key = m_key;
        }
        p.window_size = 1024;
        EXPECT_EQ(srtp_err_status_ok, srtp_create(&m_s, &p));
    }
    ~Peer() { srtp_dealloc(m_s); }
    // The final 0 is the index into the list of master keys, not an MKI value.
    int Protect(u8 *buf, int *len) { return srtp_protect_mki(m_s, buf, len, m_useMki, 0); }
    int Unprotect(u8 *buf, int *len) { return srtp_unprotect_mki(m_s, buf, len, m_useMki); }
    int ProtectRtcp(u8 *buf, int *len) { return srtp_protect_rtcp_mki(m_s, buf, len, m_useMki, 0); }
    int UnprotectRtcp(u8 *buf, int *len) { return srtp_unprotect_rtcp_mki(m_s, buf, len, m_useMki); }

private:
    srtp_t m_s = nullptr;
    bool m_useMki;
    u8 m_key[30];
    u8 m_mki[1];
};

// Protection works in place and lengthens the packet, so the buffer needs spare room behind len. A
// default RTP packet of 1212 bytes grows to 1223 with MKI and an 80-bit tag. Being a plain value,
// it can be copied to keep the clear text for comparison.
struct Pkt {
    u8 buf[2000];
    int len;
};

// Builds a version 2 header of 12 bytes without extension or CSRCs, then the payload. The payload
// plus header and trailer must stay within the 2000-byte buffer.
Pkt Rtp(u32 ssrc, u16 seq, u32 ts = 0x12345678, int payload = 1200)
{
    Pkt p;
    std::memset(p.buf, 0, sizeof(p.buf));
    p.buf[0] = 0x80;
    p.buf[1] = 96;
    p.buf[2] = static_cast<u8>(seq >> 8);
    p.buf[3] = static_cast<u8>(seq);
    p.buf[4] = static_cast<u8>(ts >> 24);
    p.buf[5] = static_cast<u8>(ts >> 16);
    p.buf[6] = static_cast<u8>(ts >> 8);
    p.buf[7] = static_cast<u8>(ts);
    p.buf[8] = static_cast<u8>(ssrc >> 24);
    p.buf[9] = static_cast<u8>(ssrc >> 16);
    p.buf[10] = static_cast<u8>(ssrc >> 8);
    p.buf[11] = static_cast<u8>(ssrc);
    for (int i = 0; i < payload; ++i) {
        // The pattern depends on the sequence number, so a packet decrypted in place of another
        // would not compare equal.
        p.buf[12 + i] = static_cast<u8>(seq + i * 7);
    }
    p.len = 12 + payload;
    return p;
}

// A compound of a 32-byte receiver report and a 16-byte SDES, 48 bytes in all. The sender SSRC of
// the first part is the one SRTCP uses for the whole compound.
Pkt Rtcp(u32 ssrc)
{
    Bytes b = Cat({Rr(ssrc, {0x5151}), Sdes(ssrc, "ZEB")});
    Pkt p;
    std::memset(p.buf, 0, sizeof(p.buf));
    std::memcpy(p.buf, b.data(), b.size());
    p.len = static_cast<int>(b.size());
    return p;
}

bool SamePlain(const Pkt &a, const Pkt &b)
{
    return a.len == b.len && std::memcmp(a.buf, b.buf, static_cast<size_t>(a.len)) == 0;
}

// Gives each test freshly initialised sessions. Direction 1 is sending and 0 is receiving in all
// the calls below.
class SvcSrtp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, ZEB_SvcSrtpInit());
        ASSERT_EQ(0u, ZEB_SvcSrtpLockInit());
    }
    void TearDown() override
    {
        // Also done here because a failed ASSERT leaves a test before its own call to close the
        // log.
        CloseMediaLog();
        // Both directions are disabled while the lock still exists; the lock goes next and the
        // library last, the reverse of SetUp.
        ZEB_DisableSvcSrtp(1);
        ZEB_DisableSvcSrtp(0);
        ZEB_SvcSrtpLockUninit();
        ZEB_SvcSrtpUninit();
    }
    // The lookup gives an SSRC its slot on first use. When none is free it returns the slot count,
    // which the protect call then refuses with 1, so callers see a full table as an ordinary
    // error.
    u32 OurProtect(Pkt &p, u32 ssrc)
    {
        return ZEB_SrtpProtectById(ZEB_SrtpGetSend(ssrc), p.buf, &p.len);
    }
    u32 OurUnprotect(Pkt &p, u32 ssrc)
    {
        return ZEB_SrtpUnprotectById(ZEB_SrtpGetRecv(ssrc), p.buf, &p.len);
    }
};

// Six numbers before the wrap and four after it, so the rollover counter must step from 0 to 1
// exactly once.
const u16 kWrapSeqs[] = {65530, 65531, 65532, 65533, 65534, 65535, 0, 1, 2, 3};

TEST_F(SvcSrtp, OursToPeerAcrossTheWrap)
{
    for (const Suite &s : kSuites) {
        // Drops the session of the previous suite, so the same SSRC starts again with the new tag
        // length and a rollover counter of 0.
        ZEB_DisableSvcSrtp(1);
        _ZEB_V_SRTP_PARAMS p = Params(s);
        ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 1)) << s.name;
        Peer peer(false, s, true);
        for (u16 seq : kWrapSeqs) {
            Pkt plain = Rtp(0xA0A0, seq);
            Pkt wire = plain;
            ASSERT_EQ(0u, OurProtect(wire, 0xA0A0)) << s.name << " " << seq;
            // The trailer is the tag plus one MKI byte: 1212 grows to 1223, 1217 and 1213 bytes
            // for the three suites.
            EXPECT_EQ(plain.len + static_cast<int>(s.tagLen) + 1, wire.len);
            ASSERT_EQ(srtp_err_status_ok, peer.Unprotect(wire.buf, &wire.len)) << s.name << " " << seq;
            EXPECT_TRUE(SamePlain(plain, wire)) << s.name << " " << seq;
        }
        u32 roc = 0;
        EXPECT_EQ(0u, ZEB_GetSrtpStreamRoc(1, 0xA0A0, &roc));
        EXPECT_EQ(1u, roc);
        // The plain packet is the same each time, but the SRTCP index must advance, or the peer
        // would reject the second one as a replay.
        for (int i = 0; i < 3; ++i) {
            Pkt plain = Rtcp(0xA0A0);
            Pkt wire = plain;
            ASSERT_EQ(0u, ZEB_SrtpProtectRtcp(wire.buf, &wire.len)) << s.name;
            // SRTCP also carries a 4-byte word with the E flag and index: 48 + 4 + 10 + 1 = 63
            // bytes with the 80-bit tag.
            EXPECT_EQ(plain.len + 4 + static_cast<int>(s.tagLen) + 1, wire.len);
            ASSERT_EQ(srtp_err_status_ok, peer.UnprotectRtcp(wire.buf, &wire.len)) << s.name;
            EXPECT_TRUE(SamePlain(plain, wire)) << s.name;
        }
    }
}

TEST_F(SvcSrtp, PeerToOursAcrossTheWrap)
{
    for (const Suite &s : kSuites) {
        ZEB_DisableSvcSrtp(0);
        _ZEB_V_SRTP_PARAMS p = Params(s);
        ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 0)) << s.name;
        Peer peer(true, s, true);
        for (u16 seq : kWrapSeqs) {
            Pkt plain = Rtp(0xB0B0, seq);
            Pkt wire = plain;
            ASSERT_EQ(srtp_err_status_ok, peer.Protect(wire.buf, &wire.len));
            ASSERT_EQ(0u, OurUnprotect(wire, 0xB0B0)) << s.name << " " << seq;
            EXPECT_TRUE(SamePlain(plain, wire)) << s.name << " " << seq;
        }
        // The receiver is never told the rollover counter; it has to infer 1 from the jump from
        // 65535 to 0. A wrong guess would already have failed the tag check in the suites that
        // have one.
        u32 roc = 0;
        EXPECT_EQ(0u, ZEB_GetSrtpStreamRoc(0, 0xB0B0, &roc));
        EXPECT_EQ(1u, roc);
        Pkt plain = Rtcp(0xB0B0);
        Pkt wire = plain;
        ASSERT_EQ(srtp_err_status_ok, peer.ProtectRtcp(wire.buf, &wire.len));
        ASSERT_EQ(0u, ZEB_SrtpUnprotectRtcp(wire.buf, &wire.len)) << s.name;
        EXPECT_TRUE(SamePlain(plain, wire)) << s.name;
    }
}

// With a one-byte MKI of 1 our packet is plain SRTP with 0x01 put before the tag.
TEST_F(SvcSrtp, MkiSitsBetweenPayloadAndTag)
{
    for (const Suite &s : kSuites) {
        ZEB_DisableSvcSrtp(1);
        _ZEB_V_SRTP_PARAMS p = Params(s);
        ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 1));
        // Key, SSRC, sequence number and rollover counter are equal on both sides, so the
        // ciphertext must match byte for byte and this peer serves as the reference.
        Peer noMki(true, s, false);
        Pkt ours = Rtp(0xC0C0, 77);
        Pkt theirs = ours;
        ASSERT_EQ(0u, OurProtect(ours, 0xC0C0));
        ASSERT_EQ(srtp_err_status_ok, noMki.Protect(theirs.buf, &theirs.len));
        ASSERT_EQ(theirs.len + 1, ours.len) << s.name;
        // For the 80-bit tag theirs is 1222 bytes, so body is 1212: our MKI sits at offset 1212
        // and our tag starts at 1213. The tags match because the MKI is not part of the
        // authenticated data.
        int body = theirs.len - static_cast<int>(s.tagLen);
        EXPECT_EQ(0, std::memcmp(ours.buf, theirs.buf, static_cast<size_t>(body))) << s.name;
        EXPECT_EQ(0x01, ours.buf[body]) << s.name;
        EXPECT_EQ(0, std::memcmp(ours.buf + body + 1, theirs.buf + body, s.tagLen)) << s.name;

        Pkt rOurs = Rtcp(0xC0C0);
        Pkt rTheirs = rOurs;
        ASSERT_EQ(0u, ZEB_SrtpProtectRtcp(rOurs.buf, &rOurs.len));
        ASSERT_EQ(srtp_err_status_ok, noMki.ProtectRtcp(rTheirs.buf, &rTheirs.len));
        body = rTheirs.len - static_cast<int>(s.tagLen);  // after E flag and index
        ASSERT_EQ(rTheirs.len + 1, rOurs.len);
        EXPECT_EQ(0, std::memcmp(rOurs.buf, rTheirs.buf, static_cast<size_t>(body))) << s.name;
        EXPECT_EQ(0x01, rOurs.buf[body]) << s.name;
    }
}

TEST_F(SvcSrtp, WrongMkiIsDroppedBothWays)
{
    _ZEB_V_SRTP_PARAMS p = Params();
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 1));
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 0));
    // These peers share our key and differ only in an MKI of 2, so a refusal can only come from
    // the MKI.
    Peer peerOut(true, kSuites[0], true, 2);
    Peer peerIn(false, kSuites[0], true, 2);

    Pkt wire = Rtp(0xD0D0, 5);
    ASSERT_EQ(srtp_err_status_ok, peerOut.Protect(wire.buf, &wire.len));
    Pkt received = wire;
    EXPECT_NE(0u, OurUnprotect(received, 0xD0D0));
    EXPECT_EQ(0u, ZEB_SrtpSlotSsrc(0, 0));  // no slot for what did not pass

    Pkt rtcp = Rtcp(0xD0D0);
    ASSERT_EQ(srtp_err_status_ok, peerOut.ProtectRtcp(rtcp.buf, &rtcp.len));
    EXPECT_NE(0u, ZEB_SrtpUnprotectRtcp(rtcp.buf, &rtcp.len));

    Pkt sent = Rtp(0xD1D1, 5);
    // The other way round: our packet carries MKI 1 and the peer knows only 2. It has to report a
    // bad MKI rather than a tag failure, which shows that the byte was found where libsrtp looks
    // for it.
    ASSERT_EQ(0u, OurProtect(sent, 0xD1D1));
    EXPECT_EQ(srtp_err_status_bad_mki, peerIn.Unprotect(sent.buf, &sent.len));
    Pkt sentRtcp = Rtcp(0xD1D1);
    ASSERT_EQ(0u, ZEB_SrtpProtectRtcp(sentRtcp.buf, &sentRtcp.len));
    EXPECT_EQ(srtp_err_status_bad_mki, peerIn.UnprotectRtcp(sentRtcp.buf, &sentRtcp.len));
}

TEST_F(SvcSrtp, TwentyFifthReceiveSsrcGetsNoSlot)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3));
    _ZEB_V_SRTP_PARAMS p = Params();
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 0));
    Peer peer(true, kSuites[0], true);
    for (u32 i = 0; i < 24; ++i) {
        Pkt wire = Rtp(1000 + i, 1);
        ASSERT_EQ(srtp_err_status_ok, peer.Protect(wire.buf, &wire.len));
        // The lookup names the slot before the packet has been verified. The SSRC is seen in the
        // slot after the unprotect call succeeds.
        ASSERT_EQ(i, ZEB_SrtpGetRecv(1000 + i));
        ASSERT_EQ(0u, OurUnprotect(wire, 1000 + i)) << i;
        EXPECT_EQ(1000 + i, ZEB_SrtpSlotSsrc(0, i));
    }
    Pkt wire = Rtp(2000, 1);
    ASSERT_EQ(srtp_err_status_ok, peer.Protect(wire.buf, &wire.len));
    // Slots run from 0 to 23, so 24 means that none is free.
    EXPECT_EQ(24u, ZEB_SrtpGetRecv(2000));
    EXPECT_EQ(1u, OurUnprotect(wire, 2000));
    // The streams that hold slots go on.
    Pkt next = Rtp(1005, 2);
    ASSERT_EQ(srtp_err_status_ok, peer.Protect(next.buf, &next.len));
    EXPECT_EQ(0u, OurUnprotect(next, 1005));
    // Closed before reading, so that the file holds everything logged so far.
    CloseMediaLog();
    std::string log = ReadFile(dir.path() + "/rtc_media.log");
    // SSRC 2000 is looked up twice, directly and through OurUnprotect, yet the line may appear
    // only once. In the same way each of the 24 streams is looked up twice and logs one
    // assignment.
    EXPECT_EQ(1u, CountOf(log, "fail to get recv block: no free block"));
    EXPECT_EQ(24u, CountOf(log, "find free srtp block for ssrc("));
}

TEST_F(SvcSrtp, ForgedSsrcsCannotLockStreamsOut)
{
    _ZEB_V_SRTP_PARAMS p = Params();
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 0));
    // Reserves a slot before any packet has come, unlike the streams below, which must first pass
    // authentication.
    ASSERT_EQ(0u, ZEB_SrtpExpectRecv(0xAAAA));  // a listed down-stream
    EXPECT_EQ(0xAAAAu, ZEB_SrtpSlotSsrc(0, 0));
    Peer peer(true, kSuites[0], true);
    // Forged packets: right MKI, wrong tag, a new SSRC each.
    for (u32 i = 0; i < 40; ++i) {
        Pkt forged = Rtp(50000 + i, 9);
        // The trailer has the right layout and length, one MKI byte and then ten tag bytes, so the
        // packet gets past the length and MKI checks and fails on the tag.
        forged.buf[forged.len++] = 0x01;
        std::memset(forged.buf + forged.len, 0x5A, 10);
        forged.len += 10;
        EXPECT_NE(0u, OurUnprotect(forged, 50000 + i));
    }
    // An SSRC of 0 marks an empty slot. Slot 0 is left out because the expected stream holds it.
    for (u32 i = 1; i < 24; ++i) {
        EXPECT_EQ(0u, ZEB_SrtpSlotSsrc(0, i)) << i;
    }
    Pkt real = Rtp(0xBBBB, 1);
    ASSERT_EQ(srtp_err_status_ok, peer.Protect(real.buf, &real.len));
    EXPECT_EQ(0u, OurUnprotect(real, 0xBBBB));
    EXPECT_EQ(0xBBBBu, ZEB_SrtpSlotSsrc(0, 1));
    // The listed stream goes: its slot is the next one given.
    EXPECT_EQ(0u, ZEB_SrtpReleaseRecv(0xAAAA));
    // The SSRC no longer holds a slot, so a second release finds nothing and returns 1.
    EXPECT_EQ(1u, ZEB_SrtpReleaseRecv(0xAAAA));
    Pkt other = Rtp(0xCCCC, 1);
    ASSERT_EQ(srtp_err_status_ok, peer.Protect(other.buf, &other.len));
    EXPECT_EQ(0u, OurUnprotect(other, 0xCCCC));
    EXPECT_EQ(0xCCCCu, ZEB_SrtpSlotSsrc(0, 0));
}

TEST_F(SvcSrtp, RocEstimateAndStatisticsLines)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3));
    _ZEB_V_SRTP_PARAMS p = Params();
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 0));
    Peer peer(true, kSuites[0], true);
    tagSVC_SRTP_RECV_STAT st;
    // The index is the rollover counter times 65536 plus the sequence number: 3 after the wrap
    // gives 65536 + 3 = 65539. After the first packet the maximum is still 0; it follows from the
    // second on.
    const struct {
        u16 seq;
        u32 roc;
        u64 maxIndex;
    } steps[] = {{65530, 0, 0}, {65535, 0, 65535}, {3, 1, 65539}};
    Pkt last;
    for (const auto &step : steps) {
        Pkt wire = Rtp(0xE0E0, step.seq, 0xABCD0000);
        ASSERT_EQ(srtp_err_status_ok, peer.Protect(wire.buf, &wire.len));
        // Kept in protected form, because unprotecting overwrites the buffer and the replay below
        // needs the original bytes.
        last = wire;
        ASSERT_EQ(0u, OurUnprotect(wire, 0xE0E0));
        ASSERT_EQ(0u, ZEB_SrtpGetRecvStat(0, &st));
        EXPECT_EQ(step.roc, st.uiRoc) << step.seq;
        EXPECT_EQ(step.maxIndex, st.ulMaxIndex) << step.seq;
        EXPECT_EQ(step.seq, st.uiLastSn);
    }
    EXPECT_EQ(3u, st.uiPkts);
    // Only the upper 16 bits of the timestamp 0xABCD0000 are kept.
    EXPECT_EQ(0xABCDu, st.uiLastTs);
    // Replay and a broken tag are counted by kind.
    Pkt again = last;
    EXPECT_EQ(static_cast<u32>(srtp_err_status_replay_fail), OurUnprotect(again, 0xE0E0));
    Pkt broken = Rtp(0xE0E0, 4, 0xABCD0000);
    ASSERT_EQ(srtp_err_status_ok, peer.Protect(broken.buf, &broken.len));
    // Byte 20 lies in the encrypted payload behind the 12-byte header, so SSRC and sequence number
    // stay valid and only the tag fails.
    broken.buf[20] ^= 0xFF;
    EXPECT_EQ(static_cast<u32>(srtp_err_status_auth_fail), OurUnprotect(broken, 0xE0E0));
    ASSERT_EQ(0u, ZEB_SrtpGetRecvStat(0, &st));
    // Failed packets count in the total as well: three good ones, one replay and one broken tag.
    // The fields uiErr9 and uiErr7 carry the libsrtp status numbers for replay and authentication
    // failure.
    EXPECT_EQ(5u, st.uiPkts);
    EXPECT_EQ(2u, st.uiErrPkts);
    EXPECT_EQ(1u, st.uiErr9);
    EXPECT_EQ(1u, st.uiErr7);
    CloseMediaLog();
    std::string log = ReadFile(dir.path() + "/rtc_media.log");
    // 57568 is 0xE0E0 in decimal. The three lines are searched separately and then compared by
    // position, so other lines may stand between them.
    size_t init = log.find("SRTPINFO ssrc(57568) INIT(0) index(0)");
    size_t first = log.find("SRTPINFO ssrc(57568) FIRST(0)");
    size_t roc = log.find("SRTPINFO ssrc(57568) ROC(1) index(0) myroc(1) recv_max_sn(3) roc_result(65539)");
    ASSERT_NE(std::string::npos, init);
    ASSERT_NE(std::string::npos, first);
    ASSERT_NE(std::string::npos, roc);
    EXPECT_LT(init, first);
    EXPECT_LT(first, roc);
    // The history of 25 places is printed oldest first, with zeros in those not yet used, so the
    // three received numbers stand at the end.
    EXPECT_NE(std::string::npos, log.find("saved 25 sn : 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 65530 65535 3 , saved 25 ts : "));
    EXPECT_EQ(1u, CountOf(log, ") ERR(7)"));
    EXPECT_EQ(1u, CountOf(log, ") ERR(9)"));
}

TEST_F(SvcSrtp, SendSlotsLastSequenceAndRecreate)
{
    _ZEB_V_SRTP_PARAMS p = Params();
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 1));
    EXPECT_EQ(SVC_SRTP_NO_SN, ZEB_SrtpGetLastSendSn(0x1001));  // assigns slot 0
    EXPECT_EQ(0x1001u, ZEB_SrtpSlotSsrc(1, 0));
    Pkt a = Rtp(0x1001, 10);
    ASSERT_EQ(0u, OurProtect(a, 0x1001));
    EXPECT_EQ(10u, ZEB_SrtpGetLastSendSn(0x1001));
    // Slots are handed out in order: 0x1002 to 0x1004 take 1 to 3, which fills the four send
    // slots. From then on a new SSRC gets 4, meaning none.
    for (u32 s = 0x1002; s <= 0x1004; ++s) {
        EXPECT_EQ(s - 0x1001, ZEB_SrtpGetSend(s));
    }
    EXPECT_EQ(4u, ZEB_SrtpGetSend(0x1005));
    EXPECT_EQ(4u, ZEB_SrtpGetSend(0));
    Pkt none = Rtp(0x1005, 1);
    EXPECT_EQ(1u, OurProtect(none, 0x1005));

    // An SSRC without a slot is refused with 1; for a known one the slot is emptied and can be
    // reused at once.
    EXPECT_EQ(1u, ZEB_SrtpReinitSendSession(0x7777));
    EXPECT_EQ(0u, ZEB_SrtpReinitSendSession(0x1001));
    EXPECT_EQ(0u, ZEB_SrtpSlotSsrc(1, 0));
    // The next SSRC takes the freed slot and starts at ROC 0.
    EXPECT_EQ(0u, ZEB_SrtpGetSend(0x1005));
    // A fresh peer expects a rollover counter of 0, so it would reject the packet if the slot had
    // passed on state from 0x1001.
    Peer peer(false, kSuites[0], true);
    Pkt b = Rtp(0x1005, 1);
    Pkt plain = b;
    ASSERT_EQ(0u, OurProtect(b, 0x1005));
    ASSERT_EQ(srtp_err_status_ok, peer.Unprotect(b.buf, &b.len));
    EXPECT_TRUE(SamePlain(plain, b));
    // Starts at 9 so that the 0 expected below must have been written by the call.
    u32 roc = 9;
    EXPECT_EQ(0u, ZEB_GetSrtpStreamRoc(1, 0x1005, &roc));
    EXPECT_EQ(0u, roc);
    EXPECT_NE(0u, ZEB_GetSrtpStreamRoc(1, 0x7777, &roc));
    EXPECT_NE(0u, ZEB_SetSrtpStreamRoc(0, 0x7777, 1));
}

// A layer that comes back with an SSRC sent before under the same key goes on
// from its ROC and sequence number: the peer, which saw the first packets,
// takes the next ones, and no index is protected twice.
TEST_F(SvcSrtp, RecreatedSsrcGoesOnFromWhereItStood)
{
    _ZEB_V_SRTP_PARAMS p = Params();
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 1));
    Peer peer(false, kSuites[0], true);
    // Stops right before the wrap, where losing the rollover counter would do the most harm.
    for (u16 seq : {65533, 65534, 65535}) {
        Pkt w = Rtp(0x2001, seq);
        ASSERT_EQ(0u, OurProtect(w, 0x2001));
        ASSERT_EQ(srtp_err_status_ok, peer.Unprotect(w.buf, &w.len));
    }
    ASSERT_EQ(0u, ZEB_SrtpReinitSendSession(0x2001));
    EXPECT_EQ(0u, ZEB_SrtpGetSend(0x2002));  // another layer takes the slot
    // The SSRC has lost its slot to 0x2002, yet its last sequence number is still known. The same
    // lookup places it in slot 1.
    u32 next = ZEB_SrtpGetLastSendSn(0x2001);
    EXPECT_EQ(65535u, next);
    EXPECT_EQ(1u, ZEB_SrtpGetSend(0x2001));
    for (u16 seq : {0, 1, 2}) {
        Pkt w = Rtp(0x2001, seq);
        Pkt plain = w;
        ASSERT_EQ(0u, OurProtect(w, 0x2001));
        // The peer moves to rollover counter 1 at sequence number 0. Had our side restarted at 0,
        // the tag would be computed over another counter and this call would fail.
        ASSERT_EQ(srtp_err_status_ok, peer.Unprotect(w.buf, &w.len)) << seq;
        EXPECT_TRUE(SamePlain(plain, w));
    }
    u32 roc = 0;
    EXPECT_EQ(0u, ZEB_GetSrtpStreamRoc(1, 0x2001, &roc));
    EXPECT_EQ(1u, roc);
}

TEST_F(SvcSrtp, DisableReceiveClearsEverySlot)
{
    _ZEB_V_SRTP_PARAMS p = Params();
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 0));
    Peer peer(true, kSuites[0], true);
    for (u32 i = 0; i < 3; ++i) {
        Pkt w = Rtp(300 + i, 1);
        ASSERT_EQ(srtp_err_status_ok, peer.Protect(w.buf, &w.len));
        ASSERT_EQ(0u, OurUnprotect(w, 300 + i));
    }
    EXPECT_EQ(0u, ZEB_DisableSvcSrtp(0));
    tagSVC_SRTP_RECV_STAT st;
    // Walks all 24 slots, not just the three in use, to see both the SSRC and the statistics
    // cleared.
    for (u32 i = 0; i < 24; ++i) {
        EXPECT_EQ(0u, ZEB_SrtpSlotSsrc(0, i));
        ASSERT_EQ(0u, ZEB_SrtpGetRecvStat(i, &st));
        EXPECT_EQ(0u, st.uiPkts);
        EXPECT_EQ(0u, st.uiSsrc);
    }
    Pkt w = Rtp(302, 2);
    ASSERT_EQ(srtp_err_status_ok, peer.Protect(w.buf, &w.len));
    EXPECT_EQ(1u, OurUnprotect(w, 302));  // no session while disabled
    EXPECT_NE(0u, ZEB_SrtpUnprotectRtcp(w.buf, &w.len));
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 0));
    // The lookup for 999 offers slot 0, but no packet of that SSRC passes, so the slot is not kept
    // and 302 can take it below.
    EXPECT_EQ(0u, ZEB_SrtpGetRecv(999));
    Pkt again = Rtp(302, 3);
    // The peer was never reset and is at its third packet; the new receive session must accept a
    // stream that it joins midway.
    ASSERT_EQ(srtp_err_status_ok, peer.Protect(again.buf, &again.len));
    EXPECT_EQ(0u, OurUnprotect(again, 302));
    EXPECT_EQ(302u, ZEB_SrtpSlotSsrc(0, 0));
}

TEST_F(SvcSrtp, ShortAndMissingInputIsRefused)
{
    _ZEB_V_SRTP_PARAMS p = Params();
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 1));
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 0));
    // Exactly sized buffers, so a read past them is seen by ASan.
    for (int n : {0, 4, 11, 12, 20, 22}) {
        std::unique_ptr<u8[]> b(new u8[n + 1]);
        // 0x80 in the first byte reads as version 2 without CSRCs, so the refusal does not hang on
        // a bad version.
        std::memset(b.get(), 0x80, static_cast<size_t>(n) + 1);
        int len = n;
        EXPECT_NE(0u, ZEB_SrtpUnprotectById(0, b.get(), &len)) << n;
        // Reset because the call before may have changed the length through its pointer.
        len = n;
        EXPECT_NE(0u, ZEB_SrtpUnprotectRtcp(b.get(), &len)) << n;
    }
    int len = 100;
    // 24 and 4 are the first indexes past the receive and send tables. The calls after them use a
    // valid slot or none, so there the null buffer itself must be caught.
    EXPECT_EQ(1u, ZEB_SrtpUnprotectById(24, nullptr, &len));
    EXPECT_EQ(1u, ZEB_SrtpProtectById(4, nullptr, &len));
    EXPECT_EQ(1u, ZEB_SrtpProtectById(0, nullptr, &len));
    EXPECT_EQ(1u, ZEB_SrtpProtectRtcp(nullptr, &len));
    EXPECT_EQ(1u, ZEB_EnableSvcSrtp(nullptr, 1));
    _ZEB_V_SRTP_PARAMS bigMki = Params();
    // An MKI length of 17 must be refused when enabling, before any packet is handled.
    bigMki.uiMkiLen = 17;
    EXPECT_EQ(1u, ZEB_EnableSvcSrtp(&bigMki, 1));
}

}  // namespace

namespace {

// Sessions still enabled at unload are freed with libsrtp (the leak check of
// the sanitizer build sees any that are not).
TEST(SvcSrtpLifetime, UninitFreesSessionsLeftEnabled)
{
    // Uses no fixture, since its TearDown would disable both directions and hide whether the
    // uninit call frees them.
    ASSERT_EQ(0u, ZEB_SvcSrtpInit());
    ASSERT_EQ(0u, ZEB_SvcSrtpLockInit());
    _ZEB_V_SRTP_PARAMS p = Params();
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 1));
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 0));
    EXPECT_EQ(0u, ZEB_SrtpGetSend(0x99));
    ZEB_SvcSrtpLockUninit();
    EXPECT_EQ(0u, ZEB_SvcSrtpUninit());
    // The slot table can still be read after uninit, and the SSRC 0x99 must be gone from it.
    EXPECT_EQ(0u, ZEB_SrtpSlotSsrc(1, 0));
    // Loaded again, everything starts free.
    ASSERT_EQ(0u, ZEB_SvcSrtpInit());
    ASSERT_EQ(0u, ZEB_SvcSrtpLockInit());
    ASSERT_EQ(0u, ZEB_EnableSvcSrtp(&p, 1));
    // Slot 0 again, which 0x99 held in the first round. This round too ends with a session
    // enabled, so the second uninit has something to free.
    EXPECT_EQ(0u, ZEB_SrtpGetSend(0x77));
    ZEB_SvcSrtpLockUninit();
    EXPECT_EQ(0u, ZEB_SvcSrtpUninit());
}

}  // namespace
