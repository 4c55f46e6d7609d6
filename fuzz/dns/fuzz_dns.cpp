// Fuzzes both reply parsers with one input: the first two bytes are the
// query id, the rest is the reply. The question the parsers expect is fixed,
// so inputs that echo it reach the record sections.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "dns_internal.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QUV_NETB_DnsSetLogLevel(0); /* the parsers log every rejected reply */
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096) {
        return 0;
    }
    const u16 id = (u16)((data[0] << 8) | data[1]);
    const u8 *msg = data + 2;
    const u32 len = (u32)(size - 2);

    tagDNS_IP_ADDR addrs[10];
    u32 ttls[10];
    u32 count = 10;
    (void)DNS_ParseAddrReply(msg, len, id, "host.test", DNS_QTYPE_A, addrs, &count, ttls);
    count = 10;
    (void)DNS_ParseAddrReply(msg, len, id, "host.test", DNS_QTYPE_AAAA, addrs, &count, ttls);

    tagDNS_LIST targets;
    if (DNS_ListInit(&targets) == 0) {
        u32 srvTtls[10];
        u32 n = 10;
        (void)DNS_SrvParseReply(msg, len, id, "_sip._udp.srv.test", &n, &targets, srvTtls);
        DNS_ListUninit(&targets);
    }

    tagDNS_READER r;
    DNS_ReaderInit(&r, msg, len);
    char name[DNS_NAME_MAX];
    (void)DNS_ReadName(&r, name, sizeof(name));
    (void)DNS_ParseRecord(msg, len);
    return 0;
}
