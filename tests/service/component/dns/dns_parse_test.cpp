// Query building and reply parsing: every reply is read through the checked
// reader, so malformed and foreign replies must fail cleanly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "dns_internal.h"
#include "dns_peer.h"

using dnspeer::Bytes;
using dnspeer::Msg;
using dnspeer::Query;

namespace {

// The default id 0x4242 is the one that TableOfReplies and ParseSrv hand to the parser; change all
// of them together, or good replies turn into DNS_REPLY_NOT_OURS.
Query Q(const std::string &name, uint16_t qtype, uint16_t id = 0x4242)
{
    Query q;
    q.id = id;
    q.name = name;
    q.qtype = qtype;
    return q;
}

// For IPv4 entries only, as the buffer size shows; the tests check IPv6 results through ulType and
// single bytes.
std::string Ip4(const tagDNS_IP_ADDR &a)
{
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a.uHost.ulIPv4, buf, sizeof(buf));
    return buf;
}

TEST(DnsQuery, EncodesNameHeaderAndType)
{
    u8 buf[300];
    u32 len = 0;
    ASSERT_EQ(0u, DNS_BuildQuery("a.bcdefgh.ijk", DNS_QTYPE_AAAA, 0xBEEF, buf, sizeof(buf), &len));
    // The 12-byte header holds the id, the recursion-desired flag and a question count of 1. Then
    // come the labels with lengths 1, 7 and 3, the root byte, type 28 and class 1: 12 + 15 + 4 =
    // 31 bytes.
    const Bytes expect = {0xBE, 0xEF, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 7, 'b', 'c', 'd', 'e', 'f',
                          'g',  'h',  3,    'i',  'j', 'k', 0, 0, 28, 0, 1};
    ASSERT_EQ(expect.size(), len);
    EXPECT_EQ(expect, Bytes(buf, buf + len));

    u8 dotted[300];
    u32 dlen = 0;
    // A trailing dot only marks the name as complete, so it must not add an empty label: the bytes
    // are the same as without it.
    ASSERT_EQ(0u, DNS_BuildQuery("a.bcdefgh.ijk.", DNS_QTYPE_AAAA, 0xBEEF, dotted, sizeof(dotted), &dlen));
    EXPECT_EQ(Bytes(buf, buf + len), Bytes(dotted, dotted + dlen));

    ASSERT_EQ(0u, DNS_SrvBuildMsg("_sip._udp.x", buf, sizeof(buf), 7, &len));
    // "_sip._udp.x" takes 5 + 5 + 2 bytes plus the root byte, 13 in all, between the 12-byte
    // header and the 4 bytes of type and class. The type thus starts four bytes before the end.
    EXPECT_EQ(12u + 13u + 4u, len);
    EXPECT_EQ(33, (buf[len - 4] << 8) | buf[len - 3]);
    // The message for "x" would take just 19 bytes, yet 271 is refused: the required size is a
    // fixed minimum and does not depend on the name.
    EXPECT_EQ(DNS_ERR_SRV_BUF_SMALL, DNS_SrvBuildMsg("x", buf, 271, 7, &len));
}

TEST(DnsQuery, RefusesNamesThatCannotBeEncoded)
{
    u8 buf[600];
    u32 len = 0;
    const std::string label64(64, 'a');
    // 200 + 1 + 55 = 256 characters, one over the limit for a name; its first label is also longer
    // than 63.
    const std::string long256 = std::string(200, 'a') + "." + std::string(55, 'b');
    // The buffer is roomy, so these refusals come from the names alone. An empty label is refused
    // in the middle, and so are names with no label at all, "" and ".".
    for (const std::string &n : {label64, long256, std::string("a..b"), std::string(""), std::string(".")}) {
        EXPECT_EQ(DNS_ERR_HOST_NAME, DNS_BuildQuery(n.c_str(), 1, 1, buf, sizeof(buf), &len)) << n;
    }
    // From the top bit down the arguments give 0x8000 for the response bit, 0x80 for recursion
    // available, 7 << 4 = 0x70 and response code 0x0F, together 0x80FF. The fifth argument alone
    // is recursion desired, 0x0100.
    EXPECT_EQ(0x80FFu, DNS_SrvBuildOptions(1, 0, 0, 0, 0, 1, 7, 15));
    EXPECT_EQ(0x0100u, DNS_SrvBuildOptions(0, 0, 0, 0, 1, 0, 0, 0));
}

TEST(DnsQuery, IdsComeFromTheRandomSource)
{
    // a counter would give a run; 64 random ids are all distinct with overwhelming odds
    std::vector<u16> ids;
    for (int i = 0; i < 64; i++) {
        ids.push_back(DNS_NewQueryId());
    }
    int equalNeighbours = 0;
    for (size_t i = 1; i < ids.size(); i++) {
        // Counts ids that are one more than their predecessor. The cast wraps 65535 + 1 to 0, so a
        // counter would be caught there too.
        if (ids[i] == (u16)(ids[i - 1] + 1)) {
            equalNeighbours++;
        }
    }
    // A counter would give 63 such pairs. A random source gives each pair a chance of 1 in 65536,
    // so allowing two keeps the test from failing by luck.
    EXPECT_LT(equalNeighbours, 3);
}

// ---- A/AAAA replies ----

struct AddrCase {
    // More than a label: TableOfReplies asks for AAAA if this text contains "AAAA" and for A
    // otherwise, so wording a case differently can change what it tests.
    const char *what;
    Bytes reply;
    u32 capacity;
    u32 expectRet; // 0, 1 or DNS_REPLY_NOT_OURS
    // Compared only if expectRet is 0.
    u32 expectCount;
};

// Returns the message unfinished, with the answer count already in the header. The caller must
// append that many records, or leave some out on purpose to make a broken reply.
Msg Head(const Query &q, uint16_t an, uint16_t flags = 0x8180)
{
    Msg m;
    m.header(q.id, flags, 1, an, 0, 0).question(q);
    return m;
}

std::vector<AddrCase> AddrCases()
{
    const Query q = Q("host.test", DNS_QTYPE_A);
    std::vector<AddrCase> v;
    v.push_back({"two A records", Head(q, 2).a(30, 10, 0, 0, 1).a(40, 10, 0, 0, 2).done(), 10, 0, 2});
    {
        Msg m = Head(q, 3);
        // The owner points to the question name at offset 12. Type 5 is CNAME, and "c.test"
        // encodes to 2 + 5 + 1 = 8 bytes, the RDLENGTH given.
        m.ptr(12).u16(5).u16(1).u32(99).u16(8).name("c.test");
        m.a(50, 10, 0, 0, 3).a(60, 10, 0, 0, 4);
        v.push_back({"CNAME then two A", m.done(), 10, 0, 2});
    }
    // A usable A record is present here and in the QR case below, so the refusal must come from
    // the header flags and not from a lack of addresses.
    v.push_back({"RCODE 3", Head(q, 1, 0x8183).a(1, 1, 1, 1, 1).done(), 10, 1, 0});
    v.push_back({"QR 0", Head(q, 1, 0x0100).a(1, 1, 1, 1, 1).done(), 10, 1, 0});
    v.push_back({"ANCOUNT 0", Head(q, 0).done(), 10, 1, 0});
    {
        Query other = q;
        other.id = (uint16_t)(q.id + 1);
        v.push_back({"wrong id", Head(other, 1).a(1, 1, 1, 1, 1).done(), 10, DNS_REPLY_NOT_OURS, 0});
    }
    v.push_back({"wrong question name", Head(Q("evil.test", DNS_QTYPE_A), 1).a(1, 1, 1, 1, 1).done(), 10,
                 DNS_REPLY_NOT_OURS, 0});
    v.push_back({"wrong question type", Head(Q("host.test", DNS_QTYPE_AAAA), 1).a(1, 1, 1, 1, 1).done(), 10,
                 DNS_REPLY_NOT_OURS, 0});
    // Names are compared without regard to case, so a server that echoes the question in other
    // letters is still accepted.
    v.push_back({"question case differs", Head(Q("HoSt.TeSt", DNS_QTYPE_A), 1).a(1, 1, 1, 1, 1).done(), 10, 0, 1});
    // A record whose length does not fit its type is stepped over. With no other record left there
    // is no address, hence the result 1.
    v.push_back({"A with RDLENGTH 16 is skipped", Head(q, 1).rr(1, 5, Bytes(16, 1)).done(), 10, 1, 0});
    v.push_back({"AAAA with RDLENGTH 4 is skipped",
                 Head(Q("host.test", DNS_QTYPE_AAAA), 1).rr(28, 5, Bytes(4, 1)).done(), 10, 1, 0});
    {
        Bytes r = Head(q, 1).a(1, 1, 2, 3, 4).done();
        r.resize(r.size() - 2); // RDATA cut short
        v.push_back({"truncated RDATA", r, 10, 1, 0});
    }
    {
        Msg m = Head(q, 1);
        m.ptr(12).u16(1).u16(1).u32(1).u16(200).bytes({1, 2, 3, 4});
        v.push_back({"RDLENGTH past the end", m.done(), 10, 1, 0});
    }
    {
        Msg m;
        m.header(q.id, 0x8180, 1, 1, 0, 0).ptr(12).u16(1).u16(1); // question name points at itself
        m.a(1, 1, 1, 1, 1);
        v.push_back({"question pointer loop", m.done(), 10, 1, 0});
    }
    {
        Msg m;
        // The pointer at offset 12 leads to offset 40, ahead of itself. Names may point only
        // backwards, which is also what keeps pointer chains finite.
        m.header(q.id, 0x8180, 1, 1, 0, 0).ptr(40).u16(1).u16(1).a(1, 1, 1, 1, 1);
        v.push_back({"forward pointer", m.done(), 10, 1, 0});
    }
    {
        Msg m = Head(q, 1);
        m.u8(63); // owner label running past the end
        v.push_back({"owner label overruns", m.done(), 10, 1, 0});
    }
    {
        // Twelve records against a capacity of ten: the surplus is dropped and the call still
        // succeeds with count 10.
        Msg m = Head(q, 12);
        for (int i = 0; i < 12; i++) {
            m.a(10, 10, 1, 1, (uint8_t)i);
        }
        v.push_back({"twelve A, capacity 10", m.done(), 10, 0, 10});
    }
    // Eight bytes, so the fixed 12-byte header itself is incomplete although its id and flags look
    // right.
    v.push_back({"header only", Bytes{0x42, 0x42, 0x81, 0x80, 0, 1, 0, 1}, 10, 1, 0});
    return v;
}

TEST(DnsAddrReply, TableOfReplies)
{
    for (const AddrCase &c : AddrCases()) {
        SCOPED_TRACE(c.what);
        tagDNS_IP_ADDR addrs[12];
        u32 ttls[12];
        memset(addrs, 0, sizeof(addrs));
        memset(ttls, 0, sizeof(ttls));
        u32 count = c.capacity;
        u32 ret = DNS_ParseAddrReply(c.reply.data(), (u32)c.reply.size(), 0x4242, "host.test",
                                     strstr(c.what, "AAAA") ? DNS_QTYPE_AAAA : DNS_QTYPE_A, addrs, &count, ttls);
        EXPECT_EQ(c.expectRet, ret);
        // On failure the count is left unchecked; callers should go by the return code first.
        if (ret == 0) {
            EXPECT_EQ(c.expectCount, count);
        }
    }
}

TEST(DnsAddrReply, CnameChainGivesAddressesWithTheirTtls)
{
    const Query q = Q("host.test", DNS_QTYPE_A);
    Msg m = Head(q, 3);
    m.ptr(12).u16(5).u16(1).u32(99).u16(8).name("c.test");
    m.a(50, 10, 0, 0, 3).a(60, 10, 0, 0, 4);
    Bytes r = m.done();
    tagDNS_IP_ADDR addrs[10];
    u32 ttls[10];
    u32 count = 10;
    // The name is asked with a trailing dot while the reply's question has none; both count as the
    // same name.
    ASSERT_EQ(0u, DNS_ParseAddrReply(r.data(), (u32)r.size(), q.id, "host.test.", DNS_QTYPE_A, addrs, &count, ttls));
    ASSERT_EQ(2u, count);
    EXPECT_EQ("10.0.0.3", Ip4(addrs[0]));
    EXPECT_EQ("10.0.0.4", Ip4(addrs[1]));
    // The TTLs come from the A records themselves, in step with addrs; the CNAME's 99 does not
    // appear.
    EXPECT_EQ(50u, ttls[0]);
    EXPECT_EQ(60u, ttls[1]);

    Msg six = Head(Q("host.test", DNS_QTYPE_AAAA), 1);
    Bytes v6(16, 0);
    v6[15] = 1;
    six.rr(28, 7, v6);
    r = six.done();
    // Reset to the capacity, since the first parse left 2 here.
    count = 10;
    ASSERT_EQ(0u, DNS_ParseAddrReply(r.data(), (u32)r.size(), q.id, "host.test", DNS_QTYPE_AAAA, addrs, &count, ttls));
    EXPECT_EQ(1u, addrs[0].ulType);
    EXPECT_EQ(1, addrs[0].uHost.aucIPv6[15]);
}

TEST(DnsAddrReply, EveryTruncationOfAGoodReplyFailsCleanly)
{
    const Query q = Q("host.test", DNS_QTYPE_A);
    Bytes full = Head(q, 2).a(30, 10, 0, 0, 1).a(40, 10, 0, 0, 2).done();
    // Covers the empty reply up to one byte short. Even a cut exactly between the two records must
    // fail, because the header still promises two answers: a partial reply does not yield its
    // first address.
    for (size_t n = 0; n < full.size(); n++) {
        Bytes cut(full.begin(), full.begin() + (long)n);
        tagDNS_IP_ADDR addrs[10];
        u32 ttls[10];
        u32 count = 10;
        u32 ret = DNS_ParseAddrReply(cut.data(), (u32)cut.size(), q.id, "host.test", DNS_QTYPE_A, addrs, &count, ttls);
        // a cut inside the second record still fails the reply
        EXPECT_NE(0u, ret) << "length " << n;
    }
}

TEST(DnsName, SkippingAndDecodingStayInBounds)
{
    const u8 name[] = {3, 'a', 'b', 'c', 0};
    // The result points just past the name, here after the root byte. With a length of 4 that byte
    // is out of reach and the result is null.
    EXPECT_EQ(name + 5, DNS_ParseRecord(name, sizeof(name)));
    EXPECT_EQ(nullptr, DNS_ParseRecord(name, 4));
    const u8 ptr[] = {0xC0, 0x00};
    // This pointer refers to itself, yet skipping succeeds: the skipper steps over the two bytes
    // without following them, so a loop cannot hold it.
    EXPECT_EQ(ptr + 2, DNS_ParseRecord(ptr, 2));
    EXPECT_EQ(nullptr, DNS_ParseRecord(ptr, 1));

    // a name longer than 255 bytes, built from backward pointers
    Msg m;
    // Two filler bytes put the first name at offset 2.
    m.u16(0);
    std::vector<uint16_t> starts;
    for (int i = 0; i < 6; i++) {
        // Each name is a 50-byte label followed by a pointer to the name before it, so name i
        // decodes to i + 1 labels. The starts are 2, 54, 107 and so on.
        starts.push_back((uint16_t)m.size());
        m.u8(50).bytes(Bytes(50, 'x'));
        if (i == 0) {
            m.u8(0);
        } else {
            m.ptr(starts[(size_t)i - 1]);
        }
    }
    Bytes b = m.done();
    tagDNS_READER r;
    DNS_ReaderInit(&r, b.data(), (u32)b.size());
    r.ulPos = starts.back();
    char out[DNS_NAME_MAX];
    // The last name joins six labels, 6 * 50 + 5 dots = 305 characters. The bytes are well formed
    // and the pointers all go backwards, so the total length is the one reason to refuse it.
    EXPECT_EQ(u32(DNS_RD_LONG), DNS_ReadName(&r, out, sizeof(out)));
    DNS_ReaderInit(&r, b.data(), (u32)b.size());
    r.ulPos = starts[1];
    ASSERT_EQ(0u, DNS_ReadName(&r, out, sizeof(out)));
    // The second name has two labels: 50 + 1 + 50 = 101 characters.
    EXPECT_EQ(101u, strlen(out));
    // Reading goes on at 107, right behind the two pointer bytes at the end of the second name, so
    // that the next field of a record is found in the right place.
    EXPECT_EQ((u32)starts[2], r.ulPos); // after the pointer, not after the target
}

// Both name walkers read a length byte the same way: the reserved label
// types 0x40 and 0x80 are refused by the skipper as by the decoder.
struct LabelCase {
    const char *what;
    std::vector<u8> name;
    u32 skip;    // DNS_ReadSkipName
    u32 decode;  // DNS_ReadName
};

TEST(DnsName, OneLabelClassificationForSkipAndDecode)
{
    // DNS_RD_BAD stands for bytes that break the format, DNS_RD_SHORT for data that ends too
    // early. The top two bits decide the kind of label: 0x41 has 01 and 0x81 has 10, and both are
    // reserved.
    const LabelCase cases[] = {
        {"plain", {1, 'a', 0}, DNS_RD_OK, DNS_RD_OK},
        {"type 0x40", {0x41, 'a', 0}, DNS_RD_BAD, DNS_RD_BAD},
        {"type 0x80", {0x81, 'a', 0}, DNS_RD_BAD, DNS_RD_BAD},
        {"type 0x40 after a label", {1, 'a', 0x40, 0}, DNS_RD_BAD, DNS_RD_BAD},
        {"label without its end", {1, 'a'}, DNS_RD_SHORT, DNS_RD_SHORT},
        {"pointer cut short", {0xC0}, DNS_RD_SHORT, DNS_RD_SHORT},
    };
    for (const LabelCase &c : cases) {
        tagDNS_READER r;
        DNS_ReaderInit(&r, c.name.data(), (u32)c.name.size());
        EXPECT_EQ(c.skip, DNS_ReadSkipName(&r)) << c.what;
        if (c.skip != DNS_RD_OK) {
            EXPECT_EQ(0u, r.ulPos) << c.what << ": a failed skip keeps the position";
        }
        char out[DNS_NAME_MAX];
        // Started afresh, because a successful skip has moved the position past the name.
        DNS_ReaderInit(&r, c.name.data(), (u32)c.name.size());
        EXPECT_EQ(c.decode, DNS_ReadName(&r, out, sizeof(out))) << c.what;
    }
}

// A record's data is read through a reader that ends with it.
TEST(DnsReader, SubReaderEndsWithTheRecordData)
{
    const u8 msg[] = {1, 2, 3, 4, 5, 6};
    tagDNS_READER r;
    DNS_ReaderInit(&r, msg, sizeof(msg));
    tagDNS_READER sub;
    // Asking for 7 of 6 bytes fails and takes nothing, so the outer reader still has all six.
    EXPECT_EQ(u32(DNS_RD_SHORT), DNS_ReadSub(&r, 7, &sub));
    EXPECT_EQ(6u, DNS_ReaderLeft(&r));
    // The outer reader moves past the record's data at once, so the next record is found however
    // much of sub is read afterwards.
    ASSERT_EQ(u32(DNS_RD_OK), DNS_ReadSub(&r, 3, &sub));
    EXPECT_EQ(3u, DNS_ReaderLeft(&r));
    EXPECT_EQ(msg + 3, DNS_ReaderCursor(&r));
    u16 v = 0;
    ASSERT_EQ(u32(DNS_RD_OK), DNS_ReadU16(&sub, &v));
    EXPECT_EQ(0x0102u, v);
    // A read that fails consumes nothing: the single byte left is still there for DNS_ReadU8
    // below.
    EXPECT_EQ(u32(DNS_RD_SHORT), DNS_ReadU16(&sub, &v)) << "one byte left in the record";
    u8 b = 0;
    ASSERT_EQ(u32(DNS_RD_OK), DNS_ReadU8(&sub, &b));
    EXPECT_EQ(3u, b);
    // The outer message has 4, 5 and 6 after this point, but sub ends with its three bytes and
    // cannot reach them.
    EXPECT_EQ(u32(DNS_RD_SHORT), DNS_ReadU8(&sub, &b));
}

struct StatusCase {
    u32 status;
    u32 code;
};

TEST(DnsReader, EntryPointsMakeTheFixedCodes)
{
    // Short and badly formed data become one code for callers, while a name that is too long keeps
    // a code of its own.
    const StatusCase cases[] = {
        {DNS_RD_OK, 0},
        {DNS_RD_SHORT, DNS_ERR_MALFORMED},
        {DNS_RD_BAD, DNS_ERR_MALFORMED},
        {DNS_RD_LONG, DNS_ERR_NAME_TOO_LONG},
    };
    for (const StatusCase &c : cases) {
        EXPECT_EQ(c.code, DNS_ReadStatusCode(c.status)) << c.status;
    }
}

// ---- SRV replies ----

struct Srv {
    uint16_t prio, weight, port;
    std::string target;
    uint32_t ttl;
};

// Builds a whole SRV reply: the answers share one question, and each addl pair is an owner name
// with raw record data. rcode goes into the low bits of the flags.
Bytes SrvReply(const Query &q, const std::vector<Srv> &answers, const std::vector<std::pair<std::string, Bytes>> &addl,
               uint16_t rcode = 0)
{
    Msg m;
    m.header(q.id, (uint16_t)(0x8180 | rcode), 1, (uint16_t)answers.size(), 0, (uint16_t)addl.size()).question(q);
    for (const Srv &s : answers) {
        m.rr(33, s.ttl, dnspeer::SrvRdata(s.prio, s.weight, s.port, s.target));
    }
    for (const auto &a : addl) {
        m.name(a.first);
        // The record type follows from the data size: 16 bytes make an AAAA, 4 an A, and anything
        // else an OPT record, whose class field holds a payload size, here 4096. The TTL is a
        // fixed 5, so tests can tell it from the TTL of the SRV answer.
        uint16_t type = a.second.size() == 16 ? 28 : (a.second.size() == 4 ? 1 : 41);
        m.u16(type).u16(type == 41 ? 4096 : 1).u32(5).u16((uint16_t)a.second.size()).bytes(a.second);
    }
    return m.done();
}

struct SrvOut {
    u32 ret;
    // Copies, so they stay usable after the list they came from is gone. targets[i] and ttls[i]
    // belong together.
    std::vector<tagDNS_SRV_TARGET> targets;
    std::vector<u32> ttls;
};

// Runs DNS_SrvParseReply with the id 0x4242 and checks on the way what holds for each call: on
// success the count equals the list size, and on failure the list is empty. Replies must be built
// with that id unless a mismatch is wanted.
SrvOut ParseSrv(const Bytes &r, const char *qname = "_sip._udp.srv.test", u32 cap = 10)
{
    tagDNS_LIST list;
    EXPECT_EQ(0u, DNS_ListInit(&list));
    std::vector<u32> ttls(cap + 1, 0);
    u32 count = cap;
    SrvOut out;
    out.ret = DNS_SrvParseReply(r.data(), (u32)r.size(), 0x4242, qname, &count, &list, ttls.data());
    if (out.ret == 0) {
        EXPECT_EQ(count, list.ulCount);
        for (u32 i = 0; i < list.ulCount; i++) {
            // Copied before DNS_ListUninit below, after which the elements must not be used.
            out.targets.push_back(*(tagDNS_SRV_TARGET *)list.ppvElems[i]);
            out.ttls.push_back(ttls[i]);
        }
    } else {
        EXPECT_EQ(0u, list.ulCount);
    }
    DNS_ListUninit(&list);
    return out;
}

const Query kSrvQ = Q("_sip._udp.srv.test", DNS_QTYPE_SRV);

TEST(DnsSrvReply, AnswersOrderedByPriorityThenWeight)
{
    // Lower priority wins, and within one priority the higher weight goes first: c (10, 80), b
    // (10, 60), a (20, 5). The TTLs must move with their targets, so ttls[0] is 3, the one from c.
    SrvOut o = ParseSrv(SrvReply(kSrvQ, {{20, 5, 1, "a.test", 1}, {10, 60, 2, "b.test", 2}, {10, 80, 3, "c.test", 3}},
                                 {}));
    ASSERT_EQ(0u, o.ret);
    ASSERT_EQ(3u, o.targets.size());
    EXPECT_STREQ("c.test", o.targets[0].szName);
    EXPECT_STREQ("b.test", o.targets[1].szName);
    EXPECT_STREQ("a.test", o.targets[2].szName);
    EXPECT_EQ(3u, o.ttls[0]);
    EXPECT_EQ(3, o.targets[0].usPort);
    // The reply has no additional records, so the target is delivered with an empty address and
    // the caller has to resolve its name.
    EXPECT_TRUE(DNS_IsEmptyAddr(&o.targets[0].stAddr));

    o = ParseSrv(SrvReply(kSrvQ, {{10, 10, 1, "first.test", 1}, {10, 10, 2, "second.test", 1}}, {}));
    ASSERT_EQ(2u, o.targets.size());
    EXPECT_STREQ("second.test", o.targets[0].szName); // equal rank: later answer first
}

TEST(DnsSrvReply, PairsTargetsWithAdditionalAddresses)
{
    Bytes v6(16, 0);
    v6[0] = 0xfd;
    v6[15] = 9;
    SrvOut o = ParseSrv(SrvReply(kSrvQ, {{10, 1, 5060, "host.test", 77}},
                                 {{"", Bytes{0, 0, 0, 0, 0, 0}}, // OPT record first
                                  {"HOST.test", Bytes{10, 0, 0, 1}},
                                  {"host.test", v6},
                                  {"other.test", Bytes{10, 9, 9, 9}},
                                  {"host.test.", Bytes{10, 0, 0, 2}},
                                  {"host.test", Bytes{255, 255, 255, 255}}}));
    ASSERT_EQ(0u, o.ret);
    ASSERT_EQ(3u, o.targets.size());
    EXPECT_EQ("10.0.0.1", Ip4(o.targets[0].stAddr));
    EXPECT_EQ(1u, o.targets[1].stAddr.ulType);
    EXPECT_EQ(9, o.targets[1].stAddr.uHost.aucIPv6[15]);
    EXPECT_EQ("10.0.0.2", Ip4(o.targets[2].stAddr));
    for (u32 t : o.ttls) {
        // Each entry carries the TTL of the SRV answer, 77, and not the 5 of the address records.
        EXPECT_EQ(77u, t);
    }
    // A capacity of 1 is enough for one target with one address: the address fills the target's
    // own entry and needs no second one.
    o = ParseSrv(SrvReply(kSrvQ, {{10, 1, 5060, "host.test", 77}}, {{"host.test", Bytes{10, 0, 0, 1}}}), kSrvQ.name.c_str(), 1);
    EXPECT_EQ(1u, o.targets.size());
}

struct SrvFailCase {
    const char *what;
    Bytes reply;
    u32 expect;
};

TEST(DnsSrvReply, FailuresTable)
{
    std::vector<SrvFailCase> cases;
    {
        Msg m;
        m.header(kSrvQ.id, 0x8180, 1, 1, 0, 0).question(kSrvQ).ptr(12).u16(5).u16(1).u32(1).u16(8).name("c.test");
        cases.push_back({"CNAME among the answers", m.done(), DNS_ERR_SRV_NOT_SRV});
    }
    // An SRV answer whose only target is the root name says that the service is not offered, which
    // gets its own code.
    cases.push_back({"one answer with root target", SrvReply(kSrvQ, {{0, 0, 0, "", 1}}, {}), DNS_ERR_SRV_UNAVAILABLE});
    cases.push_back({"RCODE 2", SrvReply(kSrvQ, {{1, 1, 1, "a.test", 1}}, {}, 2), DNS_ERR_MALFORMED});
    // The id here is 0 and not 0x4242, yet the result is DNS_ERR_MALFORMED: a message with nothing
    // behind its header is refused before the id counts.
    cases.push_back({"twelve bytes", Bytes(12, 0), DNS_ERR_MALFORMED});
    cases.push_back({"wrong id", SrvReply(Q(kSrvQ.name, 33, 1), {{1, 1, 1, "a.test", 1}}, {}), DNS_REPLY_NOT_OURS});
    cases.push_back({"wrong question", SrvReply(Q("_x._udp.srv.test", 33), {{1, 1, 1, "a.test", 1}}, {}),
                     DNS_REPLY_NOT_OURS});
    {
        Msg m;
        m.header(kSrvQ.id, 0x8180, 1, 1, 0, 0).question(kSrvQ);
        // The offset at which the owner name is about to be written, so the pointer there refers
        // to itself.
        uint16_t self = (uint16_t)m.size();
        m.ptr(self).u16(33).u16(1).u32(1).u16(8).u16(1).u16(1).u16(1).u8(0).u8(0);
        cases.push_back({"owner pointer to itself", m.done(), DNS_ERR_MALFORMED});
    }
    {
        Msg m;
        m.header(kSrvQ.id, 0x8180, 1, 1, 0, 0).question(kSrvQ).ptr(12).u16(33).u16(1).u32(1);
        // The two bytes added are the RDLENGTH field still to be written. Priority, weight and
        // port then take six more, which puts the target name at rdStart + 6, where its pointer
        // leads back to itself.
        uint16_t rdStart = (uint16_t)(m.size() + 2);
        m.u16(8).u16(1).u16(1).u16(1).ptr((uint16_t)(rdStart + 6));
        cases.push_back({"target pointer to itself", m.done(), DNS_ERR_MALFORMED});
    }
    {
        Bytes r = SrvReply(kSrvQ, {{1, 1, 1, "a.test", 1}}, {});
        r.resize(r.size() - 3);
        cases.push_back({"truncated RDATA", r, DNS_ERR_MALFORMED});
    }
    {
        Msg m;
        // Priority, weight and port fill the six bytes and leave no target; with the root byte 7
        // is the least. The record is skipped and not treated as an error, so the reply ends up
        // without a target.
        m.header(kSrvQ.id, 0x8180, 1, 1, 0, 0).question(kSrvQ).rr(33, 1, Bytes{0, 1, 0, 1, 0, 1});
        cases.push_back({"RDATA shorter than 7 is skipped", m.done(), DNS_ERR_SRV_NO_TARGET});
    }
    {
        Msg m;
        // RDLENGTH 7 leaves one byte for the target. The rest of the name is present in the
        // message, but reading must stop at the end of the record's data.
        m.header(kSrvQ.id, 0x8180, 1, 1, 0, 0).question(kSrvQ).ptr(12).u16(33).u16(1).u32(1).u16(7);
        m.u16(1).u16(1).u16(1).name("long.target.test"); // name runs past RDLENGTH
        cases.push_back({"target beyond RDATA", m.done(), DNS_ERR_MALFORMED});
    }
    {
        Msg m;
        // The SRV answer is complete, yet the reply fails: the authority record after it claims 50
        // bytes and has one.
        m.header(kSrvQ.id, 0x8180, 1, 1, 1, 0).question(kSrvQ).rr(33, 1, dnspeer::SrvRdata(1, 1, 1, "a.test"));
        m.ptr(12).u16(2).u16(1).u32(1).u16(50).u8(0);
        cases.push_back({"authority record overruns", m.done(), DNS_ERR_MALFORMED});
    }
    {
        Msg m;
        // The header promises three additional records and the message ends after the answer. This
        // fails the reply, unlike a record that starts and then overruns, as in the next test.
        m.header(kSrvQ.id, 0x8180, 1, 1, 0, 3).question(kSrvQ).rr(33, 1, dnspeer::SrvRdata(1, 1, 1, "a.test"));
        cases.push_back({"additional count beyond the message", m.done(), DNS_ERR_MALFORMED});
    }
    for (const SrvFailCase &c : cases) {
        SCOPED_TRACE(c.what);
        // ParseSrv also checks for each case that no targets were left in the list.
        EXPECT_EQ(c.expect, ParseSrv(c.reply).ret);
    }
}

TEST(DnsSrvReply, AdditionalRecordThatOverrunsEndsTheScanOnly)
{
    Msg m;
    m.header(kSrvQ.id, 0x8180, 1, 1, 0, 2).question(kSrvQ).rr(33, 4, dnspeer::SrvRdata(1, 1, 1, "a.test"));
    m.name("a.test").u16(1).u16(1).u32(5).u16(4).bytes({10, 0, 0, 7});
    m.name("a.test").u16(1).u16(1).u32(5).u16(40).bytes({10, 0, 0, 8});
    SrvOut o = ParseSrv(m.done());
    ASSERT_EQ(0u, o.ret);
    ASSERT_EQ(1u, o.targets.size());
    EXPECT_EQ("10.0.0.7", Ip4(o.targets[0].stAddr));
}

struct SrvNameCase {
    const char *service, *proto, *domain;
    // The size passed for the output, which may be smaller than the real buffer but must not
    // exceed its 300 bytes.
    u32 size;
    u32 expect;
    // The expected name on success; for the failing cases it is not compared.
    const char *text;
};

TEST(DnsSrvName, BuildTable)
{
    const std::string longDomain(256, 'd');
    const std::string longLabel = std::string(64, 'l') + ".test";
    // A service of 14 characters passes and one of 15 is refused. "_sip._udp.example.test" needs
    // 22 characters and the terminator, so size 20 fails. The 256-character domain fails although
    // size 300 would hold it, because the limits on names apply regardless of the buffer.
    const SrvNameCase cases[] = {
        {"sip", "udp", "example.test", 256, 0, "_sip._udp.example.test"},
        {"fifteen-chars-x", "udp", "example.test", 256, DNS_ERR_SRV_NAME, ""},
        {"fourteen-chars", "udp", "example.test", 256, 0, "_fourteen-chars._udp.example.test"},
        {nullptr, "udp", "example.test", 256, DNS_ERR_SRV_NAME, ""},
        {"sip", "udp", "example.test", 20, DNS_ERR_HOST_NAME, ""},
        {"sip", "udp", longDomain.c_str(), 300, DNS_ERR_HOST_NAME, ""},
        {"sip", "udp", longLabel.c_str(), 256, DNS_ERR_HOST_NAME, ""},
    };
    for (const SrvNameCase &c : cases) {
        char out[300] = {0};
        EXPECT_EQ(c.expect, DNS_SrvBuildName(c.service, c.proto, c.domain, out, c.size)) << c.text;
        if (c.expect == 0) {
            EXPECT_STREQ(c.text, out);
        }
    }
}

TEST(DnsList, InsertRemovePopAndBounds)
{
    tagDNS_LIST l;
    ASSERT_EQ(0u, DNS_ListInit(&l));
    EXPECT_EQ(DNS_ERR_LIST_EMPTY, DNS_ListPop(&l, nullptr));
    EXPECT_EQ(nullptr, DNS_ListGetTop(&l));
    // Insertion needs an index that is already in use, so even 0 is refused in an empty list; the
    // first element has to be pushed.
    EXPECT_EQ(DNS_ERR_LIST_INDEX, DNS_ListInsertAt(&l, 0, nullptr));
    for (int i = 0; i < 25; i++) { // grows past the first capacity twice
        // Heap memory, because the list takes over its elements: those still inside are left to
        // DNS_ListUninit, while the ones taken out below are freed by the test.
        int *p = (int *)QOPA_MemMalloc(sizeof(int));
        *p = i;
        ASSERT_EQ(0u, DNS_ListPush(&l, p));
    }
    int *front = (int *)QOPA_MemMalloc(sizeof(int));
    *front = -1;
    ASSERT_EQ(0u, DNS_ListInsertAt(&l, 0, front));
    EXPECT_EQ(26u, DNS_ListGetSize(&l));
    void *e = nullptr;
    ASSERT_EQ(0u, DNS_ListGetElem(&l, 1, &e));
    // The old first element has moved from index 0 to 1.
    EXPECT_EQ(0, *(int *)e);
    // With 26 elements the valid indexes are 0 to 25.
    EXPECT_EQ(DNS_ERR_LIST_INDEX, DNS_ListGetElem(&l, 26, &e));
    EXPECT_EQ(DNS_ERR_LIST_INDEX, DNS_ListRemoveAt(&l, 26));
    // DNS_ListRemoveAt does not hand the element back, so it is fetched first; otherwise its
    // memory could no longer be freed.
    ASSERT_EQ(0u, DNS_ListGetElem(&l, 0, &e));
    ASSERT_EQ(0u, DNS_ListRemoveAt(&l, 0));
    QOPA_MemFree(e);
    ASSERT_EQ(0u, DNS_ListPop(&l, &e));
    EXPECT_EQ(24, *(int *)e);
    QOPA_MemFree(e);
    EXPECT_EQ(23, *(int *)DNS_ListGetTop(&l));
    DNS_ListUninit(&l);
    EXPECT_EQ(0u, DNS_ListGetSize(&l));
}

// The list grows in its capped buffer: a push past the cap is refused with
// the elements intact, and one after a pop or a removal lands behind the rest.
TEST(DnsList, GrowsUpToItsCapAndRefusesMore)
{
    tagDNS_LIST l;
    ASSERT_EQ(0u, DNS_ListInit(&l));
    auto tag = [](u32 i) { return reinterpret_cast<void *>(static_cast<uintptr_t>(i) + 1); };
    for (u32 i = 0; i < DNS_LIST_MAX_ELEMS; i++) {
        ASSERT_EQ(0u, DNS_ListPush(&l, tag(i))) << i;
    }
    EXPECT_EQ(DNS_ERR_NO_MEM, DNS_ListPush(&l, tag(0)));
    EXPECT_EQ(DNS_ERR_NO_MEM, DNS_ListInsertAt(&l, 0, tag(0)));
    // The size and the first and last elements show that neither refused call moved or overwrote
    // anything, even the insertion at the front.
    ASSERT_EQ(DNS_LIST_MAX_ELEMS, DNS_ListGetSize(&l));
    EXPECT_EQ(tag(0), l.ppvElems[0]);
    EXPECT_EQ(tag(DNS_LIST_MAX_ELEMS - 1), DNS_ListGetTop(&l));
    void *e = nullptr;
    ASSERT_EQ(0u, DNS_ListPop(&l, &e));
    ASSERT_EQ(0u, DNS_ListRemoveAt(&l, 0));
    ASSERT_EQ(0u, DNS_ListPush(&l, tag(7777777)));
    // One popped, one removed and one pushed leave the cap minus one. The new element is on top,
    // and tag(1) has moved to the front.
    EXPECT_EQ(DNS_LIST_MAX_ELEMS - 1, DNS_ListGetSize(&l));
    EXPECT_EQ(tag(7777777), DNS_ListGetTop(&l));
    EXPECT_EQ(tag(1), l.ppvElems[0]);
    // Empties the list before DNS_ListUninit, since the tags are not heap memory that could be
    // released with it. A null second argument discards the popped element.
    while (DNS_ListPop(&l, nullptr) == 0) {
    }
    DNS_ListUninit(&l);
}

} // namespace
