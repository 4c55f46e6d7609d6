/* The one checked byte reader and writer of the platform and both libraries:
 * big-endian fetches and puts of 8 to 64 bits, each checked against what is
 * left before it touches a byte. A failed call moves nothing and marks the
 * object failed for good (Ok() turns false), so a run of fetches can be
 * checked once at its end. Header only, C++. */
#ifndef YOL_BYTES_H
#define YOL_BYTES_H

#ifdef __cplusplus

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

/* Unchecked loads and stores for bytes whose size was already checked. */
inline uint16_t YolLoadU16(const uint8_t *p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t YolLoadU24(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t YolLoadU32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t YolLoadU64(const uint8_t *p)
{
    return (static_cast<uint64_t>(YolLoadU32(p)) << 32) | YolLoadU32(p + 4);
}
inline void YolStoreU16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void YolStoreU24(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}
inline void YolStoreU32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void YolStoreU64(uint8_t *p, uint64_t v)
{
    YolStoreU32(p, static_cast<uint32_t>(v >> 32));
    YolStoreU32(p + 4, static_cast<uint32_t>(v));
}

/* Reads forward through n bytes at p. The At() forms read at a fixed offset
 * without moving, for parsers that check a size once and then read fields. */
class YolByteReader {
public:
    YolByteReader() = default;
    YolByteReader(const uint8_t *p, size_t n) : m_p(p), m_n(p != nullptr ? n : 0) {}

    size_t Size() const { return m_n; }
    size_t Left() const { return m_n - m_off; }
    size_t Offset() const { return m_off; }
    const uint8_t *Data() const { return m_p; }
    const uint8_t *Here() const { return m_p + m_off; }
    bool Ok() const { return m_ok; }
    /* Whether n bytes from off lie inside the whole span. */
    bool Fits(size_t off, size_t n) const { return off <= m_n && n <= m_n - off; }

    bool U8(uint8_t &v) { return Take(1) ? (v = m_p[m_off - 1], true) : false; }
    bool U16(uint16_t &v) { return Take(2) ? (v = YolLoadU16(m_p + m_off - 2), true) : false; }
    bool U24(uint32_t &v) { return Take(3) ? (v = YolLoadU24(m_p + m_off - 3), true) : false; }
    bool U32(uint32_t &v) { return Take(4) ? (v = YolLoadU32(m_p + m_off - 4), true) : false; }
    bool U64(uint64_t &v) { return Take(8) ? (v = YolLoadU64(m_p + m_off - 8), true) : false; }
    bool Skip(size_t k) { return Take(k); }
    /* The next k bytes in place. */
    bool Bytes(size_t k, const uint8_t *&out)
    {
        if (!Take(k)) {
            return false;
        }
        out = m_p + m_off - k;
        return true;
    }
    bool Copy(uint8_t *out, size_t k)
    {
        if (!Take(k)) {
            return false;
        }
        if (k != 0) {
            memcpy(out, m_p + m_off - k, k);
        }
        return true;
    }
    /* A reader over the next k bytes, which this one then steps over. */
    bool Sub(size_t k, YolByteReader &out)
    {
        if (!Take(k)) {
            return false;
        }
        out = YolByteReader(m_p + m_off - k, k);
        return true;
    }

    bool U8At(size_t off, uint8_t &v) const { return Fits(off, 1) ? (v = m_p[off], true) : false; }
    bool U16At(size_t off, uint16_t &v) const { return Fits(off, 2) ? (v = YolLoadU16(m_p + off), true) : false; }
    bool U24At(size_t off, uint32_t &v) const { return Fits(off, 3) ? (v = YolLoadU24(m_p + off), true) : false; }
    bool U32At(size_t off, uint32_t &v) const { return Fits(off, 4) ? (v = YolLoadU32(m_p + off), true) : false; }
    bool U64At(size_t off, uint64_t &v) const { return Fits(off, 8) ? (v = YolLoadU64(m_p + off), true) : false; }
    /* n bytes from off in place, or null when they are not all there. */
    const uint8_t *BytesAt(size_t off, size_t n) const { return Fits(off, n) ? m_p + off : nullptr; }
    /* The n bytes from off as a reader of their own (empty when they do not fit). */
    YolByteReader SubAt(size_t off, size_t n) const
    {
        return Fits(off, n) ? YolByteReader(m_p + off, n) : YolByteReader();
    }

private:
    bool Take(size_t k)
    {
        if (!m_ok || Left() < k) {
            m_ok = false;
            return false;
        }
        m_off += k;
        return true;
    }

    const uint8_t *m_p = nullptr;
    size_t m_n = 0;
    size_t m_off = 0;
    bool m_ok = true;
};

/* Writes forward, either into a fixed buffer of cap bytes or onto the end of
 * a vector. A put that does not fit writes nothing and marks the writer
 * failed. The At() forms patch bytes already written (length fields). */
class YolByteWriter {
public:
    YolByteWriter(uint8_t *buf, size_t cap) : m_buf(buf), m_cap(buf != nullptr ? cap : 0) {}
    explicit YolByteWriter(std::vector<uint8_t> &v) : m_vec(&v), m_start(v.size()) {}

    /* Bytes written by this writer. */
    size_t Size() const { return m_vec != nullptr ? m_vec->size() - m_start : m_len; }
    bool Ok() const { return m_ok; }
    /* The first byte this writer wrote (valid until the next put on a vector). */
    uint8_t *Begin() { return m_vec != nullptr ? m_vec->data() + m_start : m_buf; }

    bool U8(uint8_t v) { return Put(&v, 1); }
    bool U16(uint16_t v)
    {
        uint8_t b[2];
        YolStoreU16(b, v);
        return Put(b, 2);
    }
    bool U24(uint32_t v)
    {
        uint8_t b[3];
        YolStoreU24(b, v);
        return Put(b, 3);
    }
    bool U32(uint32_t v)
    {
        uint8_t b[4];
        YolStoreU32(b, v);
        return Put(b, 4);
    }
    bool U64(uint64_t v)
    {
        uint8_t b[8];
        YolStoreU64(b, v);
        return Put(b, 8);
    }
    bool Bytes(const uint8_t *p, size_t n) { return Put(p, n); }
    bool Zeros(size_t n)
    {
        if (!Room(n)) {
            return false;
        }
        if (m_vec != nullptr) {
            m_vec->insert(m_vec->end(), n, 0);
        } else if (n != 0) {
            memset(m_buf + m_len, 0, n);
            m_len += n;
        }
        return true;
    }

    bool U8At(size_t off, uint8_t v) { return Patch(off, &v, 1); }
    bool U16At(size_t off, uint16_t v)
    {
        uint8_t b[2];
        YolStoreU16(b, v);
        return Patch(off, b, 2);
    }
    bool U32At(size_t off, uint32_t v)
    {
        uint8_t b[4];
        YolStoreU32(b, v);
        return Patch(off, b, 4);
    }

private:
    bool Room(size_t n)
    {
        if (!m_ok || (m_vec == nullptr && n > m_cap - m_len)) {
            m_ok = false;
            return false;
        }
        return true;
    }
    bool Put(const uint8_t *p, size_t n)
    {
        if (!Room(n)) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (m_vec != nullptr) {
            m_vec->insert(m_vec->end(), p, p + n);
        } else {
            memcpy(m_buf + m_len, p, n);
            m_len += n;
        }
        return true;
    }
    bool Patch(size_t off, const uint8_t *p, size_t n)
    {
        size_t have = Size();
        if (!m_ok || off > have || n > have - off) {
            m_ok = false;
            return false;
        }
        memcpy(Begin() + off, p, n);
        return true;
    }

    uint8_t *m_buf = nullptr;
    size_t m_cap = 0;
    size_t m_len = 0;
    std::vector<uint8_t> *m_vec = nullptr;
    size_t m_start = 0;
    bool m_ok = true;
};

#endif /* __cplusplus */

#endif
