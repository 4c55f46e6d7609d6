// An independent libsrtp context for the media suites' peers.
#ifndef SRTP_PEER_UTIL_H
#define SRTP_PEER_UTIL_H

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstring>

#include "yol_types.h"

namespace mediatest {

// AES-CM-128 HMAC-SHA1-80 under a 30-byte master key with the one-byte MKI 1;
// ssrc counts only for ssrc_specific.
inline srtp_t MkiSrtp(const u8 *key, srtp_ssrc_type_t type, u32 ssrc = 0)
{
    u8 k[30];
    std::memcpy(k, key, sizeof(k));
    u8 mki[1] = {1};
    srtp_policy_t p;
    std::memset(&p, 0, sizeof(p));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
    p.ssrc.type = type;
    p.ssrc.value = ssrc;
    srtp_master_key_t mk = {k, mki, 1};
    srtp_master_key_t *keys[1] = {&mk};
    p.keys = keys;
    p.num_master_keys = 1;
    p.window_size = 1024;
    srtp_t s = nullptr;
    EXPECT_EQ(srtp_err_status_ok, srtp_create(&s, &p));
    return s;
}

}  // namespace mediatest

#endif
