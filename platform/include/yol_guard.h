/* C++ helpers over the OS adapter: a scoped lock on the platform mutex and one
 * growable byte buffer with a hard size cap. Header only. */
#ifndef YOL_GUARD_H
#define YOL_GUARD_H

#ifdef __cplusplus

#include <cstddef>
#include <cstring>

#include "yol_os.h"

/* Holds a platform mutex for its scope; Unlock() releases early, once. */
class YolLockGuard {
public:
    explicit YolLockGuard(QOPA_MUTEX_T *m) : m_mutex(m) { QOPA_MutexLock(m_mutex); }
    explicit YolLockGuard(QOPA_MUTEX_T &m) : YolLockGuard(&m) {}
    ~YolLockGuard() { Unlock(); }
    void Unlock()
    {
        if (m_mutex != nullptr) {
            QOPA_MutexUnlock(m_mutex); // style: lock primitive
            m_mutex = nullptr;
        }
    }
    YolLockGuard(const YolLockGuard &) = delete;
    YolLockGuard &operator=(const YolLockGuard &) = delete;

private:
    QOPA_MUTEX_T *m_mutex;
};

/* A byte buffer on the platform heap that grows geometrically up to a cap
 * given at creation. Every growth is checked against the cap and against
 * allocation failure; the old bytes stay intact when growth fails. Released
 * memory is zero-filled (it may hold user data). */
class YolCappedBuffer {
public:
    explicit YolCappedBuffer(size_t cap) : m_cap(cap) {}
    ~YolCappedBuffer() { Reset(); }
    YolCappedBuffer(const YolCappedBuffer &) = delete;
    YolCappedBuffer &operator=(const YolCappedBuffer &) = delete;

    /* Makes room for at least `need` bytes in all; false past the cap or
     * when the heap refuses. */
    bool Reserve(size_t need)
    {
        if (need <= m_capacity) {
            return true;
        }
        if (need > m_cap) {
            return false;
        }
        size_t next = GrowthFor(need);
        unsigned char *grown = static_cast<unsigned char *>(QOPA_MemMalloc(next));
        if (grown == nullptr) {
            return false;
        }
        if (m_size != 0) {
            memcpy(grown, m_data, m_size);
        }
        QOPA_MemFreeZeroD(m_data);
        m_data = grown;
        m_capacity = next;
        return true;
    }
    /* The allocation Reserve(need) makes when it has to grow (need <= cap):
     * the capacity doubled until it holds need, at most the cap. */
    size_t GrowthFor(size_t need) const
    {
        size_t next = m_capacity != 0 ? m_capacity : 256;
        while (next < need) {
            next = (next > m_cap / 2) ? m_cap : next * 2;
        }
        return next > m_cap ? m_cap : next;
    }
    /* Appends len bytes; false (nothing appended) past the cap or on no memory. */
    bool Append(const void *p, size_t len)
    {
        if (len > m_cap - m_size) {
            return false;
        }
        if (!Reserve(m_size + len)) {
            return false;
        }
        if (len != 0) {
            memcpy(m_data + m_size, p, len);
        }
        m_size += len;
        return true;
    }
    /* Keeps the first n bytes (n <= Size()); the rest is zero-filled. */
    void Truncate(size_t n)
    {
        if (n < m_size) {
            memset(m_data + n, 0, m_size - n);
            m_size = n;
        }
    }
    /* Keeps the memory for reuse, forgets the bytes (zero-filled). */
    void Clear()
    {
        if (m_data != nullptr) {
            memset(m_data, 0, m_size);
        }
        m_size = 0;
    }
    /* Frees the memory. */
    void Reset()
    {
        QOPA_MemFreeZeroD(m_data);
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }
    /* Hands the block to the caller (free with QOPA_MemFree); null when empty. */
    unsigned char *Release()
    {
        unsigned char *p = m_data;
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
        return p;
    }
    unsigned char *Data() { return m_data; }
    const unsigned char *Data() const { return m_data; }
    size_t Size() const { return m_size; }
    size_t Cap() const { return m_cap; }
    /* Bytes allocated now (0 before the first growth). */
    size_t Capacity() const { return m_capacity; }

private:
    size_t m_cap;
    unsigned char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

#endif /* __cplusplus */
#endif /* YOL_GUARD_H */
