// Packet routines of the video send and receive paths: the HARQ
// header-extension stamp, the RTCP send filters, the ARQ test and byte order.
#ifndef RTC_VIDEO_PACKET_H
#define RTC_VIDEO_PACKET_H

#include "yol_types.h"

// Protect buffers of the send path (per calling thread). A packet longer
// than this is dropped while SRTP send is on.
#define RTCV_SRTP_PKT_MAX 2000u

// Stamps the element `id` of a one-byte (0xBEDE) extension that holds at
// least 11 data bytes: bit 0 of data byte 0, the process-wide sequence number
// in data bytes 1-2, the running byte total in data bytes 7-10.
void ZEB_ProcessRtpHeader(void *rtp, u32 length, int id);
// The sequence number and byte total the next stamp starts from (tests).
void ZEB_RtpHeaderCounters(u16 *nextSeq, u32 *total);

bool VideoSvcIsArqPacket(const u8 *pkt, u32 length);
// 1 for the engine's own TMMBR/TMMBN (dropped); a FIR's SSRC goes to *firSsrc.
u32 CheckTmmbrPacket(const u8 *pkt, u32 length, u32 *firSsrc);
// *error set for an SR/RR whose first report block names SSRC 0.
void CheckErrorPacket(const u8 *pkt, u32 length, u32 *error);

u32 MVhtonl(u32 v);
u32 MVntohl(u32 v);
u16 MVhtons(u16 v);
u16 MVntohs(u16 v);
void assignUWord16ToBuf(u8 *buf, u16 v);
void assignUWord32ToBuf(u8 *buf, u32 v);
u32 getRandom();
u32 MVcheckCPUendian();

#endif
