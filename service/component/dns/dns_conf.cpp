/* Configuration: name servers of the resolver configuration, the limits that
 * head the cache files, and the line reader and atomic rewrite that the
 * configuration and the file caches share. */
#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dns_internal.h"

/* ---- text reader ---- */

static u32 dnsIsSep(char c)
{
    // The same four characters as kSep in DNS_LocateDnsServer, so both ways of splitting a line
    // agree on its words. A NUL byte is not among them and counts as part of a word.
    return (c == ' ' || c == '\t' || c == '\r' || c == '\n') ? 1u : 0u;
}

// The reader keeps the pointer and makes no copy, so the text must outlive it. The end is set by
// len, not by a terminator; null text reads as empty.
void DNS_TextInit(tagDNS_TEXT_READER *r, const char *text, u32 len)
{
    r->pcText = text;
    r->ulLen = (text == nullptr) ? 0 : len;
    r->ulPos = 0;
}

// Returns 0 with a word that points into the text and is not terminated, or 1 at the end, leaving
// the outputs as they were. The position moves past the word, so successive calls walk along the
// line.
u32 DNS_TextToken(tagDNS_TEXT_READER *r, const char **ppTok, u32 *pulLen)
{
    while (r->ulPos < r->ulLen && dnsIsSep(r->pcText[r->ulPos])) {
        r->ulPos++;
    }
    if (r->ulPos >= r->ulLen) {
        return 1;
    }
    u32 start = r->ulPos;
    while (r->ulPos < r->ulLen && !dnsIsSep(r->pcText[r->ulPos])) {
        r->ulPos++;
    }
    *ppTok = r->pcText + start;
    *pulLen = r->ulPos - start;
    return 0;
}

u32 DNS_TextU32(tagDNS_TEXT_READER *r, u32 *out)
{
    const char *tok = nullptr;
    u32 len = 0;
    // 4294967295 has ten digits, so a longer word is refused before the loop. Ten digits fit
    // easily in the u64, which lets the range test after the loop catch 4294967296 without a wrap.
    // The word is used up even when it is refused.
    if (DNS_TextToken(r, &tok, &len) != 0 || len > 10) {
        return 1;
    }
    u64 v = 0;
    for (u32 i = 0; i < len; i++) {
        if (tok[i] < '0' || tok[i] > '9') {
            return 1;
        }
        v = v * 10u + (u64)(tok[i] - '0');
    }
    if (v > 0xFFFFFFFFu) {
        return 1;
    }
    *out = (u32)v;
    return 0;
}

u32 DNS_TextStr(tagDNS_TEXT_READER *r, char *out, u32 size)
{
    const char *tok = nullptr;
    u32 len = 0;
    // A word that does not fit is refused, not cut: with size 40 the longest accepted has 39
    // characters. An embedded NUL is refused too, since out would then end earlier than the word
    // in the file.
    if (DNS_TextToken(r, &tok, &len) != 0 || size == 0 || len >= size || memchr(tok, '\0', len) != nullptr) {
        return 1;
    }
    memcpy(out, tok, len);
    out[len] = '\0';
    return 0;
}

u32 DNS_TextKey(tagDNS_TEXT_READER *r, const char *key)
{
    const char *tok = nullptr;
    u32 len = 0;
    // Compares the whole word and its case, so "nameservers" does not match "nameserver". The
    // first word is used up on a mismatch as well; to test another key the reader must be set up
    // again, as dnsHeaderLine does.
    if (DNS_TextToken(r, &tok, &len) != 0 || len != strlen(key)) {
        return 1;
    }
    return (memcmp(tok, key, len) == 0) ? 0u : 1u;
}

u32 DNS_TextDone(tagDNS_TEXT_READER *r)
{
    const char *tok = nullptr;
    u32 len = 0;
    // Looks ahead and puts the position back. The result is 0 when nothing but separators is left
    // and 1 when another word follows.
    u32 save = r->ulPos;
    u32 more = DNS_TextToken(r, &tok, &len);
    r->ulPos = save;
    return (more == 0) ? 1u : 0u;
}

/* ---- file lines ---- */

u32 DNS_FileReadLine(FILE *fp, tagDNS_FILE_LINE *l)
{
    // Returns 0 with a line, 1 at the end of the file, or DNS_ERR_FILE_OPEN on a read error. The
    // LF stays in szText, so a copying caller can write the bytes back unchanged.
    l->ulLen = 0;
    l->ulLong = 0;
    l->ulHasNul = 0;
    l->ulNewline = 0;
    l->szText[0] = '\0';
    int c = EOF;
    // The length test stands before getc: in the other order a full buffer would swallow one
    // character of the line.
    while (l->ulLen < DNS_LINE_MAX - 1u && (c = getc(fp)) != EOF) {
        l->szText[l->ulLen++] = (char)c;
        if (c == '\0') {
            l->ulHasNul = 1;
        }
        if (c == '\n') {
            l->ulNewline = 1;
            break;
        }
    }
    l->szText[l->ulLen] = '\0';
    // Tested before the empty case, so that a read error is not taken for the end of the file; a
    // rewrite would otherwise commit a shortened copy.
    if (ferror(fp)) {
        return DNS_ERR_FILE_OPEN;
    }
    if (l->ulLen == 0) {
        return 1;
    }
    // A full buffer without LF may still be the end of the file. One character is read and pushed
    // back to tell the two apart; ulLong is set when something follows, even if that is just the
    // LF.
    if (!l->ulNewline && l->ulLen == DNS_LINE_MAX - 1u) {
        c = getc(fp);
        if (c != EOF) {
            (void)ungetc(c, fp);
            l->ulLong = 1;
        } else if (ferror(fp)) {
            return DNS_ERR_FILE_OPEN;
        }
    }
    return 0;
}

u32 DNS_FileLineRest(FILE *fp, tagDNS_FILE_LINE *l, FILE *out)
{
    // Finishes a line that DNS_FileReadLine left half read: the rest is copied to out, or dropped
    // when out is null. ulNewline then tells whether the full line ended in LF, which
    // DNS_SetServer needs before it appends.
    if (!l->ulLong) {
        return 0;
    }
    int c;
    while ((c = getc(fp)) != EOF) {
        if (out != nullptr && putc(c, out) == EOF) {
            return DNS_ERR_FILE_WRITE;
        }
        if (c == '\n') {
            l->ulNewline = 1;
            break;
        }
    }
    l->ulLong = 0;
    return ferror(fp) ? DNS_ERR_FILE_OPEN : 0u;
}

u32 DNS_FileReadWholeLine(FILE *fp, tagDNS_FILE_LINE *l)
{
    u32 ret = DNS_FileReadLine(fp, l);
    if (ret == 0 && l->ulLong) {
        ret = DNS_FileLineRest(fp, l, nullptr);
        // Set again after DNS_FileLineRest cleared it, here as a mark that szText is cut. The
        // stream already stands at the next line, so calling DNS_FileLineRest after this function
        // would swallow that line.
        l->ulLong = 1;
        l->ulNewline = 0; /* szText does not hold the LF */
    }
    return ret;
}

/* ---- atomic rewrite ---- */

u32 DNS_RewriteBegin(tagDNS_REWRITE *w, const char *pszTarget, u32 ulTempKind)
{
    // Clearing the structure first makes DNS_RewriteAbort harmless after a failed begin. After
    // success the caller must end with DNS_RewriteCommit or DNS_RewriteAbort, or the temporary
    // file stays behind.
    memset(w, 0, sizeof(*w));
    if (pszTarget == nullptr || pszTarget[0] == '\0') {
        return DNS_ERR_PARAM;
    }
    /* a symlinked target (a managed resolver configuration) keeps its link:
     * the file it points to is the one replaced */
    char real[PATH_MAX];
    const char *target = (realpath(pszTarget, real) != nullptr) ? real : pszTarget;
    if (yol_strcpy_s(w->szTarget, sizeof(w->szTarget), target) != 0) {
        return DNS_ERR_FILE_OPEN;
    }
    // Just the last component of the configured temporary path is used; the directory comes from
    // the target, because rename cannot cross file systems. For target "/etc/resolv.conf" and stem
    // "dnsresolv.tmp" the template is "/etc/dnsresolv.tmp.XXXXXX", whose X characters mkstemp
    // replaces.
    const char *stemPath = DNS_TempFilePath(ulTempKind);
    const char *stem = strrchr(stemPath, '/');
    stem = (stem == nullptr) ? stemPath : stem + 1;
    const char *slash = strrchr(w->szTarget, '/');
    int dirLen = (slash == nullptr) ? 1 : (int)(slash - w->szTarget);
    const char *dir = (slash == nullptr) ? "." : w->szTarget;
    // For a target such as "/x" the directory part is empty, and the slash in the format supplies
    // the root. Without this test dirLen is already the distance 0, so the two agree.
    if (slash == w->szTarget) {
        dirLen = 0; /* target in "/" */
    }
    if (yol_sprintf_s(w->szTmp, sizeof(w->szTmp), "%.*s/%s.XXXXXX", dirLen, dir, stem) < 0) {
        w->szTmp[0] = '\0';
        return DNS_ERR_FILE_OPEN;
    }
    int fd = mkstemp(w->szTmp);
    if (fd < 0) {
        w->szTmp[0] = '\0';
        return DNS_ERR_FILE_OPEN;
    }
    w->pfTmp = fdopen(fd, "w");
    if (w->pfTmp == nullptr) {
        close(fd);
        (void)unlink(w->szTmp);
        w->szTmp[0] = '\0';
        return DNS_ERR_FILE_OPEN;
    }
    return 0;
}

// The first failure sticks: later writes are refused and DNS_RewriteCommit discards the file, so a
// missed return code does not install a file with a gap.
u32 DNS_RewriteWrite(tagDNS_REWRITE *w, const void *data, u32 len)
{
    if (w->pfTmp == nullptr || w->ulFailed) {
        return DNS_ERR_FILE_WRITE;
    }
    if (len != 0 && fwrite(data, 1, len, w->pfTmp) != len) {
        w->ulFailed = 1;
        return DNS_ERR_FILE_WRITE;
    }
    return 0;
}

u32 DNS_RewriteCopy(tagDNS_REWRITE *w, FILE *fp, u64 len)
{
    // Copies exactly len bytes from the current position of fp. A source that ends early marks the
    // rewrite as failed, because the result would lack records the caller counted on.
    char buf[4096];
    while (len > 0) {
        size_t want = (len > sizeof(buf)) ? sizeof(buf) : (size_t)len;
        size_t got = fread(buf, 1, want, fp);
        if (got != want) {
            w->ulFailed = 1;
            return ferror(fp) ? DNS_ERR_FILE_OPEN : DNS_ERR_FILE_WRITE;
        }
        u32 ret = DNS_RewriteWrite(w, buf, (u32)got);
        if (ret != 0) {
            return ret;
        }
        len -= got;
    }
    return 0;
}

// Can be called more than once, since the stream and the name are cleared as they are dealt with.
// DNS_RewriteCommit relies on this when it has already closed the stream.
void DNS_RewriteAbort(tagDNS_REWRITE *w)
{
    if (w->pfTmp != nullptr) {
        (void)fclose(w->pfTmp);
        w->pfTmp = nullptr;
    }
    if (w->szTmp[0] != '\0') {
        (void)unlink(w->szTmp);
        w->szTmp[0] = '\0';
    }
}

u32 DNS_RewriteCommit(tagDNS_REWRITE *w)
{
    if (w->pfTmp == nullptr) {
        return DNS_ERR_FILE_WRITE;
    }
    u32 failed = w->ulFailed;
    // The data must reach the disk before the rename. Otherwise a crash could leave the target's
    // name on a file whose content was not yet written.
    if (fflush(w->pfTmp) != 0 || ferror(w->pfTmp) || fsync(fileno(w->pfTmp)) != 0) {
        failed = 1;
    }
    if (!failed) {
        /* mkstemp makes 0600: the replacement keeps the target's mode and owner */
        struct stat st;
        // The mask keeps the permission bits and drops the file type. A target that does not exist
        // yet gets 0644, so that other users can read it.
        if (stat(w->szTarget, &st) == 0) {
            (void)fchmod(fileno(w->pfTmp), st.st_mode & 07777);
            if (fchown(fileno(w->pfTmp), st.st_uid, st.st_gid) != 0) {
                /* not ours to change: the file keeps our owner */
            }
        } else {
            (void)fchmod(fileno(w->pfTmp), 0644);
        }
    }
    if (fclose(w->pfTmp) != 0) {
        failed = 1;
    }
    // Cleared before the abort below, which would otherwise close the stream a second time.
    w->pfTmp = nullptr;
    if (failed) {
        DNS_RewriteAbort(w);
        return DNS_ERR_FILE_WRITE;
    }
    // rename swaps the file in one step: a reader opening the target gets the old content or the
    // new, not a mixture. If it fails, the target is unchanged and the temporary file is removed.
    if (rename(w->szTmp, w->szTarget) != 0) {
        DNS_RewriteAbort(w);
        return DNS_ERR_FILE_REPLACE;
    }
    w->szTmp[0] = '\0';
    return 0;
}

u32 DNS_CopyOneFileToAnother(const char *pszSrc, const char *pszDst)
{
    if (pszSrc == nullptr || pszDst == nullptr) {
        return DNS_ERR_PARAM;
    }
    FILE *in = fopen(pszSrc, "r");
    if (in == nullptr) {
        DNS_LOG(DNS_LOG_ERR, "open file failed!\r\n");
        return DNS_ERR_FILE_OPEN;
    }
    tagDNS_REWRITE w;
    if (DNS_RewriteBegin(&w, pszDst, DNS_TEMP_FILE_RESOLV) != 0) {
        fclose(in);
        DNS_LOG(DNS_LOG_ERR, "open file failed!\r\n");
        return DNS_ERR_FILE_OPEN;
    }
    char buf[4096];
    size_t got;
    u32 ret = 0;
    // fread returns 0 both at the end and on an error, so the stream is checked after the loop
    // before the copy may replace the destination.
    while (ret == 0 && (got = fread(buf, 1, sizeof(buf), in)) > 0) {
        ret = DNS_RewriteWrite(&w, buf, (u32)got);
    }
    if (ret == 0 && ferror(in)) {
        ret = DNS_ERR_FILE_OPEN;
    }
    fclose(in);
    if (ret != 0) {
        DNS_RewriteAbort(&w);
        DNS_LOG(DNS_LOG_ERR, "write cache file failed!\r\n");
        return ret;
    }
    ret = DNS_RewriteCommit(&w);
    if (ret == DNS_ERR_FILE_WRITE) {
        DNS_LOG(DNS_LOG_ERR, "write cache file failed!\r\n");
    }
    return ret;
}

/* ---- name servers ---- */

u32 DNS_ParseNameserverLine(const tagDNS_FILE_LINE *l, tagDNS_IP_ADDR *pstAddr)
{
    // Returns 0 for a usable server, 1 for some other line and 2 for a "nameserver" line without a
    // usable address. Callers count just the 0 lines, so position 2 means the second readable
    // server. Words after the address are ignored.
    tagDNS_TEXT_READER r;
    DNS_TextInit(&r, l->szText, l->ulLen);
    if (DNS_TextKey(&r, "nameserver") != 0) {
        return 1;
    }
    char text[40];
    tagDNS_IP_ADDR addr;
    if (DNS_TextStr(&r, text, sizeof(text)) != 0 || (l->ulLong && r.ulPos == l->ulLen) ||
        DNS_GetServerIpAndIpType(text, &addr) != 0) {
        return 2; /* missing, unreadable, or cut by the end of the line buffer */
    }
    if (addr.ulType == DNS_IP_TYPE_V4 && (addr.uHost.ulIPv4 == INADDR_NONE || strchr(text, '.') == nullptr)) {
        return 2; /* unreadable IPv4 text, or neither family */
    }
    if (pstAddr != nullptr) {
        *pstAddr = addr;
    }
    return 0;
}

static u32 dnsIsEmptyServer(const tagDNS_IP_ADDR *a)
{
    // The type decides which member of the union is read; an IPv6 address whose first four bytes
    // are zero would pass for empty if tested as IPv4.
    if (a->ulType == DNS_IP_TYPE_V6 || a->ulType == DNS_IP_TYPE_V6_IN) {
        static const u8 kZero[16] = {0};
        return (memcmp(a->uHost.aucIPv6, kZero, 16) == 0) ? 1u : 0u;
    }
    return (a->uHost.ulIPv4 == 0) ? 1u : 0u;
}

// Accepts 0 and 1 alone; the input forms 3 and 4 are refused by the configuration calls that use
// this test.
static u32 dnsTypeOk(const tagDNS_IP_ADDR *a)
{
    return (a->ulType == DNS_IP_TYPE_V4 || a->ulType == DNS_IP_TYPE_V6) ? 1u : 0u;
}

u32 DNS_SetServer(u32 ulPos, const tagDNS_IP_ADDR *pstServer)
{
    if ((ulPos != 1 && ulPos != 2) || pstServer == nullptr ||
        (pstServer->ulType != DNS_IP_TYPE_V6 && pstServer->ulType != DNS_IP_TYPE_V4) ||
        (pstServer->ulType == DNS_IP_TYPE_V4 && pstServer->uHost.ulIPv4 == INADDR_NONE)) {
        DNS_LOG(DNS_LOG_ERR, "inputting parameter error!\r\n");
        return DNS_ERR_PARAM;
    }
    char text[INET6_ADDRSTRLEN] = {0};
    if (pstServer->ulType == DNS_IP_TYPE_V6) {
        if (QOPA_InetNtop(AF_INET6, pstServer->uHost.aucIPv6, text, sizeof(text)) == nullptr) {
            return DNS_ERR_ADDR_TO_TEXT;
        }
    } else if (pstServer->uHost.ulIPv4 != 0) {
        (void)QOPA_InetNtop(AF_INET, &pstServer->uHost.ulIPv4, text, sizeof(text));
    }
    // A zero address asks for removal. For IPv4 the text was left empty above, and the zero IPv6
    // address prints as "::". repl is then built but not written.
    u32 removal = (text[0] == '\0' || strcmp(text, "::") == 0) ? 1u : 0u;
    char repl[DNS_LINE_MAX];
    (void)yol_sprintf_s(repl, sizeof(repl), "nameserver %s\n", text);

    tagDNS_REWRITE w;
    if (DNS_RewriteBegin(&w, DNS_ResolvConfPath(), DNS_TEMP_FILE_RESOLV) != 0) {
        DNS_LOG(DNS_LOG_ERR, "open or create temp file failed!\r\n");
        return DNS_ERR_FILE_OPEN;
    }
    FILE *in = fopen(DNS_ResolvConfPath(), "r");
    if (in == nullptr) {
        DNS_RewriteAbort(&w);
        DNS_LOG(DNS_LOG_ERR, "open file failed!\r\n");
        return DNS_ERR_FILE_OPEN;
    }
    // Lines are read with DNS_FileReadLine, not the whole-line form, because an overlong line must
    // be copied in full and not just up to the buffer size.
    u32 seen = 0;
    u32 lastNewline = 1; /* an empty file needs no separating newline */
    u32 ret = 0;
    tagDNS_FILE_LINE l;
    u32 rd;
    while (ret == 0 && (rd = DNS_FileReadLine(in, &l)) == 0) {
        // seen grows on readable servers and equals ulPos just once, so one line is replaced or
        // dropped and later servers are copied. After a removal the next server moves up one
        // position.
        if (DNS_ParseNameserverLine(&l, nullptr) == 0 && ++seen == ulPos) {
            ret = DNS_FileLineRest(in, &l, nullptr);
            if (ret == 0 && !removal) {
                ret = DNS_RewriteWrite(&w, repl, (u32)strlen(repl));
                lastNewline = 1;
            }
            continue;
        }
        ret = DNS_RewriteWrite(&w, l.szText, l.ulLen);
        if (ret == 0) {
            ret = DNS_FileLineRest(in, &l, w.pfTmp);
        }
        lastNewline = l.ulNewline;
    }
    // The loop ended with ret 0, so rd is nonzero: 1 is the normal end, and other values are read
    // errors that must lead to the abort.
    if (ret == 0 && rd != 1) {
        ret = rd;
    }
    fclose(in);
    if (ret == 0 && seen < ulPos && !removal) {
        ret = DNS_RewriteWrite(&w, lastNewline ? repl : "\n", lastNewline ? (u32)strlen(repl) : 1u);
        if (ret == 0 && !lastNewline) {
            ret = DNS_RewriteWrite(&w, repl, (u32)strlen(repl));
        }
    }
    if (ret == 0) {
        ret = DNS_RewriteCommit(&w);
    } else {
        DNS_RewriteAbort(&w);
    }
    if (ret == DNS_ERR_FILE_WRITE) {
        DNS_LOG(DNS_LOG_ERR, "write temp file failed!\r\n");
    }
    return ret;
}

// A position beyond the last server is no error: the result is 0 with a zeroed address, which
// QUV_NETB_GetServer uses as its end mark. Callers tell the cases apart by the address, not by the
// return code.
u32 DNS_GetServer(u32 ulPos, tagDNS_IP_ADDR *pstServer)
{
    if (pstServer == nullptr || ulPos == 0) {
        DNS_LOG(DNS_LOG_ERR, "inputting parameter error!\r\n");
        return DNS_ERR_PARAM;
    }
    FILE *in = fopen(DNS_ResolvConfPath(), "r");
    if (in == nullptr) {
        DNS_LOG(DNS_LOG_ERR, "open file failed!\r\n");
        return DNS_ERR_FILE_OPEN;
    }
    memset(pstServer, 0, sizeof(*pstServer));
    u32 seen = 0;
    u32 ret = 0;
    tagDNS_FILE_LINE l;
    while ((ret = DNS_FileReadWholeLine(in, &l)) == 0) {
        tagDNS_IP_ADDR addr;
        u32 kind = DNS_ParseNameserverLine(&l, &addr);
        if (kind == 2) {
            l.szText[strcspn(l.szText, "\r\n")] = '\0';
            DNS_LOG(DNS_LOG_SKIP, "skip nameserver line: %s", l.szText);
        } else if (kind == 0 && ++seen == ulPos) {
            *pstServer = addr;
            fclose(in);
            return 0;
        }
    }
    fclose(in);
    // 1 is the normal end of the file; other values are read errors and are passed on instead of
    // being reported as a missing server.
    if (ret != 1) {
        return ret;
    }
    DNS_LOG(DNS_LOG_ERR, "Server does not exist");
    return 0;
}

/* ---- cache limits ---- */

u32 DNS_CacheNameOk(const char *pszName)
{
    // Returns 1 when the name can stand as one word in a cache file line, 0 otherwise.
    if (pszName == nullptr || pszName[0] == '\0' || strlen(pszName) >= DNS_NAME_MAX) {
        return 0;
    }
    for (const char *p = pszName; *p != '\0'; p++) {
        // Unsigned, because bytes from 0x80 up would be negative as a signed char and fail the
        // test against ' '.
        unsigned char c = (unsigned char)*p;
        if (c <= ' ' || c == 0x7F) {
            return 0; /* would split the line or start a new one */
        }
    }
    return 1;
}

static u32 dnsHeaderLine(const tagDNS_FILE_LINE *l, u32 *pulNum, u32 *pulTime, u32 *pulSeen)
{
    // A line without its LF may be a header whose number was cut short, so it is refused, as are
    // overlong lines and those with a NUL.
    if (l->ulLong || l->ulHasNul || !l->ulNewline) {
        return DNS_ERR_FILE_FORMAT;
    }
    tagDNS_TEXT_READER r;
    u32 v = 0;
    DNS_TextInit(&r, l->szText, l->ulLen);
    // The two header lines may come in either order but once each: bit 1 of *pulSeen marks
    // maxnumber and bit 2 maxtime. A second "maxnumber 5" fails here, does not match maxtime below
    // and ends as DNS_ERR_FILE_FORMAT.
    if (DNS_TextKey(&r, "maxnumber") == 0 && DNS_TextU32(&r, &v) == 0 && DNS_TextDone(&r) == 0 &&
        !(*pulSeen & 1u)) {
        *pulNum = v;
        *pulSeen |= 1u;
        return 0;
    }
    DNS_TextInit(&r, l->szText, l->ulLen);
    if (DNS_TextKey(&r, "maxtime") == 0 && DNS_TextU32(&r, &v) == 0 && DNS_TextDone(&r) == 0 &&
        !(*pulSeen & 2u)) {
        *pulTime = v;
        *pulSeen |= 2u;
        return 0;
    }
    return DNS_ERR_FILE_FORMAT;
}

// Reads exactly two lines and leaves the stream at the first record. Since a repeated key is
// refused, two accepted lines mean that both limits were found. The outputs are written on success
// alone, so a caller's defaults survive a failure.
u32 DNS_CacheReadHeader(FILE *fp, u32 *pulMaxNumber, u32 *pulMaxTime)
{
    u32 num = 0;
    u32 time = 0;
    u32 seen = 0;
    for (u32 i = 0; i < 2; i++) {
        tagDNS_FILE_LINE l;
        u32 ret = DNS_FileReadWholeLine(fp, &l);
        if (ret == 1) {
            return (i == 0) ? DNS_CACHE_FILE_EMPTY : DNS_ERR_FILE_FORMAT;
        }
        if (ret != 0) {
            return ret;
        }
        ret = dnsHeaderLine(&l, &num, &time, &seen);
        if (ret != 0) {
            return ret;
        }
    }
    *pulMaxNumber = num;
    *pulMaxTime = time;
    return 0;
}

static u32 dnsLineIsKey(const tagDNS_FILE_LINE *l, const char *key)
{
    tagDNS_TEXT_READER r;
    DNS_TextInit(&r, l->szText, l->ulLen);
    return (DNS_TextKey(&r, key) == 0) ? 1u : 0u;
}

/* Rewrites the limits of one cache file; a limit not asked for keeps the
 * file's value. The header is written first, every record line after it
 * unchanged; blank lines and stray header lines are dropped. */
static u32 dnsSetCacheLimits(const char *pszPath, u32 setNum, u32 ulNum, u32 setTime, u32 ulTime)
{
    if (pszPath == nullptr) {
        return DNS_ERR_PARAM;
    }
    u32 num = DNS_CACHE_DEFAULT_RECORDS;
    u32 time = DNS_CACHE_DEFAULT_TIME;
    FILE *in = fopen(pszPath, "r");
    // A missing file is no error: the rewrite creates it with a header and no records. Other open
    // failures stop here, as going on would replace a file whose records could not be read.
    if (in == nullptr && errno != ENOENT) {
        DNS_LOG(DNS_LOG_ERR, "open file failed!\r\n");
        return DNS_ERR_FILE_OPEN;
    }
    if (in != nullptr) {
        u32 oldNum = 0;
        u32 oldTime = 0;
        // An unreadable header is not fatal. The defaults stay, and the rewrite below puts a
        // proper header in front of the records.
        if (DNS_CacheReadHeader(in, &oldNum, &oldTime) == 0) {
            num = oldNum;
            time = oldTime;
        }
        // Reading the header used up lines that may be records if the header was damaged, so the
        // copy starts from the top again and filters the header lines itself.
        rewind(in);
    }
    if (setNum) {
        // 0 asks for the default. With "maxnumber 50" and "maxtime 600" in the file, setNum 1,
        // ulNum 20 and setTime 0 give "maxnumber 20" and "maxtime 600".
        num = (ulNum == 0) ? DNS_CACHE_DEFAULT_RECORDS : ulNum;
    }
    if (setTime) {
        time = (ulTime == 0) ? DNS_CACHE_DEFAULT_TIME : ulTime;
    }
    tagDNS_REWRITE w;
    if (DNS_RewriteBegin(&w, pszPath, DNS_TEMP_FILE_RESOLV) != 0) {
        if (in != nullptr) {
            fclose(in);
        }
        DNS_LOG(DNS_LOG_ERR, "open file failed!\r\n");
        return DNS_ERR_FILE_OPEN;
    }
    char head[DNS_LINE_MAX];
    int n = yol_sprintf_s(head, sizeof(head), "maxnumber %u\nmaxtime %u\n", num, time);
    u32 ret = DNS_RewriteWrite(&w, head, (u32)n);
    tagDNS_FILE_LINE l;
    // Starts as 1, the normal end of a file, so that the test after the loop holds when there is
    // no old file to read.
    u32 rd = 1;
    while (in != nullptr && ret == 0 && (rd = DNS_FileReadLine(in, &l)) == 0) {
        tagDNS_TEXT_READER r;
        const char *tok = nullptr;
        u32 len = 0;
        DNS_TextInit(&r, l.szText, l.ulLen);
        if (DNS_TextToken(&r, &tok, &len) != 0 || dnsLineIsKey(&l, "maxnumber") || dnsLineIsKey(&l, "maxtime")) {
            ret = DNS_FileLineRest(in, &l, nullptr);
            continue;
        }
        ret = DNS_RewriteWrite(&w, l.szText, l.ulLen);
        if (ret == 0) {
            ret = DNS_FileLineRest(in, &l, w.pfTmp);
        }
    }
    if (ret == 0 && rd != 1) {
        ret = rd;
    }
    if (in != nullptr) {
        fclose(in);
    }
    if (ret != 0) {
        DNS_RewriteAbort(&w);
    } else {
        ret = DNS_RewriteCommit(&w);
    }
    if (ret == DNS_ERR_FILE_WRITE) {
        DNS_LOG(DNS_LOG_ERR, "write temp file failed!\r\n");
    }
    return ret;
}

// Sets both limits at once; a 0 writes the default for that limit and does not keep the old value.
u32 DNS_SetCache(u32 ulMaxNumber, u32 ulMaxTime, const char *pszPath)
{
    return dnsSetCacheLimits(pszPath, 1, ulMaxNumber, 1, ulMaxTime);
}

// Reads the A cache file alone, as QUV_NETB_DnsSetConfig writes the same limits to the three
// files. Either output may be null, but not both. A missing or empty file gives the defaults,
// while a damaged header is returned as an error.
u32 DNS_GetCache(u32 *pulMaxNumber, u32 *pulMaxTime)
{
    if (pulMaxNumber == nullptr && pulMaxTime == nullptr) {
        DNS_LOG(DNS_LOG_ERR, "inputting parameter error!\r\n");
        return DNS_ERR_PARAM;
    }
    u32 num = DNS_CACHE_DEFAULT_RECORDS;
    u32 time = DNS_CACHE_DEFAULT_TIME;
    FILE *in = fopen(DNS_CacheFilePath(DNS_CACHE_FILE_A), "r");
    if (in == nullptr && errno != ENOENT) {
        DNS_LOG(DNS_LOG_ERR, "open file failed!\r\n");
        return DNS_ERR_FILE_OPEN;
    }
    if (in != nullptr) {
        u32 ret = DNS_CacheReadHeader(in, &num, &time);
        fclose(in);
        if (ret == DNS_CACHE_FILE_EMPTY) {
            num = DNS_CACHE_DEFAULT_RECORDS;
            time = DNS_CACHE_DEFAULT_TIME;
        } else if (ret != 0) {
            return ret;
        }
    }
    if (pulMaxNumber != nullptr) {
        *pulMaxNumber = num;
    }
    if (pulMaxTime != nullptr) {
        *pulMaxTime = time;
    }
    return 0;
}

/* ---- exported configuration ---- */

u32 QUV_NETB_DnsSetConfig(u32 ulMask, const tagDNS_IP_ADDR *pstFirstServer, const tagDNS_IP_ADDR *pstSecondServer,
                          u32 ulMaxNumber, u32 ulMaxTime)
{
    DNS_LOG(DNS_LOG_TRACE, "Entern QUV_NETB_DnsSetConfig");
    // The guard holds the lock through the early returns below, so servers and limits change as
    // one step for other threads that take it.
    YolLockGuard dnsGuard(DNS_GlobalLock());
    DNS_LOG(DNS_LOG_TRACE, "QUV_NETB_DnsSetConfig ulMask: %x", ulMask);
    u32 ret = 0;
    u32 both = DNS_CONFIG_FIRST_SERVER | DNS_CONFIG_SECOND_SERVER;
    if ((ulMask & both) == both) {
        if (pstFirstServer == nullptr || pstSecondServer == nullptr) {
            DNS_LOG(DNS_LOG_STEP, "QUV_NETB_DnsSetConfig sever invalid");
            return DNS_ERR_PARAM;
        }
        // Both servers are checked before the first write, so a bad second one leaves the file
        // untouched. A write error on the second does not undo the first.
        if (!dnsTypeOk(pstFirstServer) || !dnsTypeOk(pstSecondServer)) {
            DNS_LOG(DNS_LOG_STEP, "QUV_NETB_DnsSetConfig ip type invalid");
            return DNS_ERR_PARAM;
        }
        DNS_LOG(DNS_LOG_TRACE, "pstFirstServer->uHost.ulIPv4 : %x", pstFirstServer->uHost.ulIPv4);
        DNS_LOG(DNS_LOG_TRACE, "pstFirstServer->ulType : %x", pstFirstServer->ulType);
        /* the first line goes first, so that a deleted first server lets the
         * second one move up to position 1 */
        u32 secondPos = 2;
        // Example: the file lists X and Y, the first server is empty and the second is Z. Removing
        // X moves Y to position 1, where Z replaces it; with position 2, Y would stay in front of
        // Z.
        if (dnsIsEmptyServer(pstFirstServer)) {
            DNS_LOG(DNS_LOG_TRACE, "Delete dns servr");
            secondPos = 1;
        } else {
            DNS_LOG(DNS_LOG_TRACE, "Add dns servr");
        }
        ret = DNS_SetServer(1, pstFirstServer);
        if (ret != 0) {
            DNS_LOG(DNS_LOG_STEP, "DNS_SetServer pstFirstServer ulRtn : %x", ret);
            return ret;
        }
        ret = DNS_SetServer(secondPos, pstSecondServer);
        if (ret != 0) {
            DNS_LOG(DNS_LOG_STEP, "DNS_SetServer pstSecondServer ulRtn : %x", ret);
            return ret;
        }
    } else if (ulMask & DNS_CONFIG_FIRST_SERVER) {
        if (pstFirstServer == nullptr) {
            DNS_LOG(DNS_LOG_STEP, "QUV_NETB_DnsSetConfig pstFirstServer invalid");
            return DNS_ERR_PARAM;
        }
        if (!dnsTypeOk(pstFirstServer)) {
            DNS_LOG(DNS_LOG_STEP, "QUV_NETB_DnsSetConfig pstFirstServer ip type invalid");
            return DNS_ERR_PARAM;
        }
        ret = DNS_SetServer(1, pstFirstServer);
        if (ret != 0) {
            DNS_LOG(DNS_LOG_STEP, "DNS_SetServer pstFirstServer ulRtn : %x", ret);
            return ret;
        }
    } else if (ulMask & DNS_CONFIG_SECOND_SERVER) {
        if (pstSecondServer == nullptr) {
            DNS_LOG(DNS_LOG_STEP, "QUV_NETB_DnsSetConfig pstSecondServer invalid");
            return DNS_ERR_PARAM;
        }
        if (!dnsTypeOk(pstSecondServer)) {
            DNS_LOG(DNS_LOG_STEP, "QUV_NETB_DnsSetConfig pstSecondServer ip type invalid");
            return DNS_ERR_PARAM;
        }
        ret = DNS_SetServer(2, pstSecondServer);
        if (ret != 0) {
            DNS_LOG(DNS_LOG_STEP, "DNS_SetServer pstSecondServer ulRtn : %x", ret);
            return ret;
        }
    }
    /* only the limits whose bits are set change; the other keeps its value */
    u32 setNum = (ulMask & DNS_CONFIG_MAX_NUMBER) ? 1u : 0u;
    u32 setTime = (ulMask & DNS_CONFIG_MAX_TIME) ? 1u : 0u;
    if (setNum || setTime) {
        // kLog follows the order of kOrder, so the two change together. The loop stops at the
        // first failure, and files already rewritten keep their new limits.
        static const u32 kOrder[3] = {DNS_CACHE_FILE_A, DNS_CACHE_FILE_SRV, DNS_CACHE_FILE_AAAA};
        static const char *const kLog[3] = {"DNS_SetCache ulRtn : %x", "DNS_SetCache srv ulRtn : %x",
                                            "DNS_SetCache AAAA ulRtn : %x"};
        for (u32 i = 0; i < 3; i++) {
            ret = dnsSetCacheLimits(DNS_CacheFilePath(kOrder[i]), setNum, ulMaxNumber, setTime, ulMaxTime);
            if (ret != 0) {
                DNS_LOG(DNS_LOG_STEP, kLog[i], ret);
                return ret;
            }
        }
    }
    DNS_LOG(DNS_LOG_TRACE, "Out QUV_NETB_DnsSetConfig Success.");
    return 0;
}

// Answers the requested items in a fixed order and stops at the first failure, leaving later
// outputs untouched. A server that is not configured comes back zeroed with result 0, because
// DNS_GetServer reports it that way.
u32 QUV_NETB_DnsGetConfig(u32 ulMask, tagDNS_IP_ADDR *pstFirstServer, tagDNS_IP_ADDR *pstSecondServer,
                          u32 *pulRecordNum, u32 *pulTime)
{
    DNS_LOG(DNS_LOG_TRACE, "Entern QUV_NETB_DnsGetConfig");
    YolLockGuard dnsGuard(DNS_GlobalLock());
    DNS_LOG(DNS_LOG_TRACE, "QUV_NETB_DnsGetConfig ulMask: %x", ulMask);
    u32 ret = 0;
    if (ulMask & DNS_CONFIG_FIRST_SERVER) {
        if (pstFirstServer == nullptr) {
            DNS_LOG(DNS_LOG_STEP, "pstFirstServer is null");
            ret = DNS_ERR_PARAM;
        } else if ((ret = DNS_GetServer(1, pstFirstServer)) != 0) {
            DNS_LOG(DNS_LOG_STEP, "DNS_GetServer ulRtn: %x", ret);
        }
    }
    if (ret == 0 && (ulMask & DNS_CONFIG_SECOND_SERVER)) {
        if (pstSecondServer == nullptr) {
            DNS_LOG(DNS_LOG_STEP, "pstSecondServer is null");
            ret = DNS_ERR_PARAM;
        } else if ((ret = DNS_GetServer(2, pstSecondServer)) != 0) {
            DNS_LOG(DNS_LOG_STEP, "DNS_GetServer ulRtn: %x", ret);
        }
    }
    if (ret == 0 && (ulMask & DNS_CONFIG_MAX_NUMBER)) {
        if (pulRecordNum == nullptr) {
            DNS_LOG(DNS_LOG_STEP, "pulRecordNum is null");
            ret = DNS_ERR_PARAM;
        } else if ((ret = DNS_GetCache(pulRecordNum, nullptr)) != 0) {
            DNS_LOG(DNS_LOG_STEP, "DNS_GetCache ulRtn: %x", ret);
        }
    }
    if (ret == 0 && (ulMask & DNS_CONFIG_MAX_TIME)) {
        if (pulTime == nullptr) {
            DNS_LOG(DNS_LOG_STEP, "pulTime is null");
            ret = DNS_ERR_PARAM;
        } else if ((ret = DNS_GetCache(nullptr, pulTime)) != 0) {
            DNS_LOG(DNS_LOG_STEP, "DNS_GetCache ulRtn: %x", ret);
        }
    }
    if (ret == 0) {
        DNS_LOG(DNS_LOG_TRACE, "Out QUV_NETB_DnsGetConfig Success.");
    }
    return ret;
}

u32 QUV_NETB_SetServer(const tagDNS_IP_ADDR *pstServers, u32 ulNum)
{
    DNS_LOG(DNS_LOG_TRACE, "Entern QUV_NETB_SetServer");
    if (ulNum > 3) {
        DNS_LOG(DNS_LOG_STEP, "QUV_NETB_SetServer Size is too long: %d", (int)ulNum);
        return DNS_ERR_PARAM;
    }
    if (pstServers == nullptr && ulNum > 0) {
        return DNS_ERR_PARAM;
    }
    YolLockGuard dnsGuard(DNS_GlobalLock());
    // Counted apart from i, so empty entries take up no position: {empty, X} writes X as the first
    // server. Servers already in the file at positions not reached here stay as they are.
    u32 pos = 1;
    for (u32 i = 0; i < ulNum; i++) {
        if (dnsIsEmptyServer(&pstServers[i])) {
            continue;
        }
        u32 ret = DNS_SetServer(pos++, &pstServers[i]);
        if (ret != 0) {
            DNS_LOG(DNS_LOG_STEP, "QUV_NETB_SetServer DNS_SetServer ulIndex:%d ulRtn: %x", (int)i, ret);
            return ret;
        }
    }
    dnsGuard.Unlock();
    DNS_LOG(DNS_LOG_TRACE, "Out QUV_NETB_SetServer Success");
    return 0;
}

u32 QUV_NETB_GetServer(tagDNS_IP_ADDR *pstServers, u32 ulNum, u32 *pulServerCount)
{
    DNS_LOG(DNS_LOG_TRACE, "Entern QUV_NETB_GetServer");
    if (ulNum == 0 || ulNum > 3 || pstServers == nullptr) {
        DNS_LOG(DNS_LOG_STEP, "QUV_NETB_GetServer Size invalid: %d", (int)ulNum);
        return DNS_ERR_PARAM;
    }
    if (pulServerCount == nullptr) {
        DNS_LOG(DNS_LOG_STEP, "QUV_NETB_GetServer pulServerCount is null");
        return DNS_ERR_PARAM;
    }
    YolLockGuard dnsGuard(DNS_GlobalLock());
    *pulServerCount = 0;
    for (u32 i = 0; i < ulNum; i++) {
        memset(&pstServers[i], 0, sizeof(pstServers[i]));
        u32 ret = DNS_GetServer(i + 1, &pstServers[i]);
        if (ret != 0) {
            DNS_LOG(DNS_LOG_STEP, "QUV_NETB_GetServer DNS_GetServer ulIndex:%d ulRtn: %x", (int)i, ret);
            return ret;
        }
        // A zeroed entry means the file has no server at this position. It is not counted, and the
        // entries after it in the caller's array are not touched.
        if (dnsIsEmptyServer(&pstServers[i])) {
            break;
        }
        (*pulServerCount)++;
    }
    dnsGuard.Unlock();
    DNS_LOG(DNS_LOG_TRACE, "Out QUV_NETB_GetServer Success");
    return 0;
}
