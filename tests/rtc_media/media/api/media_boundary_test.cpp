// No exception leaves an exported function: one thrown below it (here every
// allocation of the calling thread fails) becomes the function's failure code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "media.h"
#include "media_api.h"

namespace {
thread_local bool t_failNew = false;
}  // namespace

void *operator new(std::size_t n)
{
    if (t_failNew) {
        throw std::bad_alloc();
    }
    void *p = std::malloc(n != 0 ? n : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

// The non-throwing form shares the replaced pair (the sanitizer would pair its own with our free).
void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    if (t_failNew) {
        return nullptr;
    }
    return std::malloc(n != 0 ? n : 1);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

namespace {

TEST(MediaBoundary, AllocationFailureBelowAnExportIsItsFailureCode)
{
    _MediaInit mi = {};
    mi.uiLoadAudio = 1;
    mi.uiLoadVideo = 1;
    ASSERT_EQ(0u, MEDIA_Init(&mi));
    unsigned id = 0;
    unsigned ret = 0;
    t_failNew = true;
    EXPECT_NO_THROW(ret = MEDIA_CreateSession(&id));
    t_failNew = false;
    EXPECT_EQ(1u, ret);
    EXPECT_EQ(0u, id);
    // Nothing was left half made: the next session is whole and goes cleanly.
    ASSERT_EQ(0u, MEDIA_CreateSession(&id));
    EXPECT_NE(nullptr, CMedia::GetMediaObjectById(id));
    EXPECT_EQ(0u, MEDIA_DeleteSession(id));
    EXPECT_EQ(0u, MEDIA_Uninit());
}

}  // namespace
