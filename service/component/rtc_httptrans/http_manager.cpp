/* The pools of session control blocks and multi blocks, the client state and
 * the start, stop and final release of the HTTP client. */
#include <string.h>

#include <atomic>

#include "http_internal.h"
#include "safestr.h"

// Manages two equally sized pools, one of session blocks and one of multi blocks, where a handle
// is simply the index of its block. HTTP_ManagerInit must create the pools first; an allocation
// then moves an idle block to the proceeding state, and a session block also gets a new libcurl
// handle. Freeing returns a proceeding block to idle, but a session block with a transfer under
// way is just marked for later release. Shutdown frees the blocks, then the pools once none is
// busy. Pools, search positions and block states are shared under the recursive manager lock.
char g_acCipherList[1024] = {0};

namespace {

// 0 means not started or fully released, 1 ready, and 2 that a release was asked for while some
// block was still busy.
std::atomic<u32> g_initialized{0};
u32 g_max_session_cb = 0;
tagHTTP_SESSION_CB *g_pstHttpSessionCBHead = nullptr;
tagHTTP_MULTI_SESSION_CB *g_pstHttpMultiSessionCBHead = nullptr;
// The search for an idle block resumes here, after the last one handed out, so a handle just freed
// is not reused at once while others are idle.
u32 g_HandleIndex = 0;
u32 g_MultiHandleIndex = 0;

// Overwrites the block without freeing anything, so whatever its pointers own must be released
// beforehand.
void InitBlock(tagHTTP_SESSION_CB *cb, u64 index)
{
    memset(cb, 0, sizeof(*cb));
    cb->enState = EN_HTTP_SESSION_IDLE;
    cb->ulHandle = index;
    cb->bCurlLog = 1;
    // Needs setting explicitly, since the zero left by memset would mean HTTP_TRANS_REQ.
    cb->enTransKind = HTTP_TRANS_NONE;
    cb->iLastProgress = -1;
}

/* A new libcurl handle with the process-wide cipher list; 0, 201 or 159. */
u32 NewEasy(tagHTTP_SESSION_CB *cb)
{
    CURL *curl = curl_easy_init();
    if (curl == nullptr) {
        HTTP_LOGE("aloc curl handle failed!");
        return HTTP_ERR_EASY_HANDLE;
    }
    // An empty list leaves libcurl's own cipher choice in place. If the list is rejected, the new
    // handle is destroyed before it reaches the block, which therefore stays idle.
    if (g_acCipherList[0] != 0) {
        CURLcode rc = curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, g_acCipherList);
        if (rc != CURLE_OK) {
            HTTP_LOGE("%s, error code: %d", "CURLOPT_SSL_CIPHER_LIST  fail!", (int)rc + 100);
            curl_easy_cleanup(curl);
            return HTTP_ERR_CIPHER;
        }
    }
    cb->pEasyCurl = curl;
    return 0;
}

void TakeBlock(tagHTTP_SESSION_CB *cb, void *user, u32 timeOut, u32 connectTimeout)
{
    cb->enState = EN_HTTP_SESSION_PROCEEDING;
    cb->pUserData = user;
    cb->uiTimeOut = timeOut;
    cb->uiTryConnectTimeout = connectTimeout;
    // The connect limit may not exceed the total limit: a total of 5 with a connect value of 10
    // gives 5 for both. A total of 0 does not lower it, so 0 and 10 stay as given.
    if (timeOut != 0 && timeOut < connectTimeout) {
        cb->uiTryConnectTimeout = timeOut;
        HTTP_LOGI("uiTryConnectTimeout > uiTimeOut, set uiTryConnectTimeout  = uiTimeOut !");
    }
}

} // namespace

QOPA_MUTEX_T *HTTP_MgrLock(void)
{
    static QOPA_MUTEX_T lock;
    // A local static is initialised once even if several threads arrive together. The outcome is
    // kept, so after a failed creation later calls return null too.
    static bool ready = (QOPA_MutexInitRecursive(&lock, nullptr) == 0);
    return ready ? &lock : nullptr;
}

u32 HTTP_GetSDKState(void)
{
    return g_initialized.load();
}

void HTTP_SetSDKState(u32 state)
{
    g_initialized.store(state);
}

u32 HTTP_GetMaxSessionCB(void)
{
    return g_max_session_cb;
}

// Takes no lock and does not look at the state, so an idle block is returned as well. Hold the
// manager lock for as long as the pointer is used, because a release frees the whole pool.
tagHTTP_SESSION_CB *HTTP_GetSessionCB(u64 handle)
{
    if (g_pstHttpSessionCBHead == nullptr || handle >= g_max_session_cb) {
        return nullptr;
    }
    return &g_pstHttpSessionCBHead[handle];
}

tagHTTP_MULTI_SESSION_CB *HTTP_GetMultiSessionCB(u64 handle)
{
    if (g_pstHttpMultiSessionCBHead == nullptr || handle >= g_max_session_cb) {
        return nullptr;
    }
    return &g_pstHttpMultiSessionCBHead[handle];
}

// Call it only while no pools exist, since the pool pointers are overwritten without a check. Both
// pools get num entries because a single limit, g_max_session_cb, bounds the indexes of both.
u32 HTTP_ManagerInit(u32 num)
{
    QOPA_MUTEX_T *lock = HTTP_MgrLock();
    if (lock == nullptr) {
        HTTP_LOGE("HTTP_MutexCreate fail !");
        return HTTP_ERR_LOCK_CREATE;
    }
    YolLockGuard guard(lock);
    HTTP_LOGI("http handle num: %d !", (int)num);
    auto *blocks = static_cast<tagHTTP_SESSION_CB *>(QOPA_MemMallocSetNull(sizeof(tagHTTP_SESSION_CB) * num));
    if (blocks == nullptr) {
        HTTP_LOGE("malloc CB failed!");
        return HTTP_ERR_NO_MEM;
    }
    for (u32 i = 0; i < num; ++i) {
        InitBlock(&blocks[i], i);
    }
    auto *multis =
        static_cast<tagHTTP_MULTI_SESSION_CB *>(QOPA_MemMallocSetNull(sizeof(tagHTTP_MULTI_SESSION_CB) * num));
    if (multis == nullptr) {
        HTTP_LOGE("malloc CB failed!");
        QOPA_MemFree(blocks);
        return HTTP_ERR_NO_MEM;
    }
    for (u32 i = 0; i < num; ++i) {
        multis[i].ulHandle = i;
    }
    // libcurl is started before the pools are published, so a failure here has just the two local
    // arrays to free and no other function has seen them. The libcurl code is added to a base:
    // code 2 returns HTTP_ERR_CURL_BASE + 2.
    CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
    if (rc != CURLE_OK) {
        HTTP_LOGE("global_init, res: %d !", (int)rc);
        QOPA_MemFree(blocks);
        QOPA_MemFree(multis);
        return HTTP_ERR_CURL_BASE + (u32)rc;
    }
    g_pstHttpSessionCBHead = blocks;
    g_pstHttpMultiSessionCBHead = multis;
    g_max_session_cb = num;
    HTTP_LOGI("curl version : %s ", curl_version());
    HTTP_SetSDKState(1);
    return 0;
}

u32 HTTP_AllocSessionCB(void *user, u32 timeOut, u32 connectTimeout, u64 *handle)
{
    YolLockGuard guard(HTTP_MgrLock());
    if (g_pstHttpSessionCBHead == nullptr || handle == nullptr) {
        return HTTP_ERR_NOT_READY;
    }
    tagHTTP_SESSION_CB *found = nullptr;
    // Looks at each block at most once, wrapping at the end. With 4 blocks and a start at 3, a
    // busy block 3 moves the index to 4, which the next pass resets to 0.
    for (u32 probe = 0; probe < g_max_session_cb; ++probe) {
        if (g_HandleIndex >= g_max_session_cb) {
            g_HandleIndex = 0;
        }
        if (g_pstHttpSessionCBHead[g_HandleIndex].enState == EN_HTTP_SESSION_IDLE) {
            found = &g_pstHttpSessionCBHead[g_HandleIndex];
            break;
        }
        ++g_HandleIndex;
    }
    if (found == nullptr) {
        HTTP_LOGW("No Idle cb!");
        return HTTP_ERR_NO_IDLE;
    }
    // The block is still idle here and the index has not moved on, so after a failure the next
    // call can try the same block again.
    u32 ret = NewEasy(found);
    if (ret != 0) {
        return ret;
    }
    TakeBlock(found, user, timeOut, connectTimeout);
    *handle = g_HandleIndex;
    HTTP_LOGI("alloc handle = %d", (int)g_HandleIndex);
    HTTP_LOGI("ui set timeout value : %d, tyrConnectTimeout value: %d,  handle = %d", (int)found->uiTimeOut,
              (int)found->uiTryConnectTimeout, (int)g_HandleIndex);
    ++g_HandleIndex;
    return 0;
}

// Claims one particular handle, also when it is already proceeding. Blocks with a transfer under
// way or a pending release are refused, because their libcurl handle may still be in use.
u32 HTTP_AllocSessionCBByHandle(void *user, u32 timeOut, u32 connectTimeout, u64 handle)
{
    if (handle >= g_max_session_cb) {
        HTTP_LOGE("Handle is large than g_max_session_cb");
        return HTTP_ERR_PARAM;
    }
    YolLockGuard guard(HTTP_MgrLock());
    tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(handle);
    if (cb == nullptr) {
        return HTTP_ERR_NOT_READY;
    }
    if (cb->enState != EN_HTTP_SESSION_IDLE && cb->enState != EN_HTTP_SESSION_PROCEEDING) {
        HTTP_LOGW("No Idle cb!");
        return HTTP_ERR_NO_IDLE;
    }
    /* A block that is already in use starts again from nothing. */
    if (cb->enState == EN_HTTP_SESSION_PROCEEDING) {
        // This also sets the block back to idle. If creating the new libcurl handle then fails,
        // the old configuration is gone and the handle has to be allocated again.
        http_FreeSessionCBContent(cb);
    }
    u32 ret = NewEasy(cb);
    if (ret != 0) {
        return ret;
    }
    TakeBlock(cb, user, timeOut, connectTimeout);
    HTTP_LOGI("alloc handle = %d", (int)handle);
    HTTP_LOGI("ui set timeout value : %d, tyrConnectTimeout value: %d,  handle = %d", (int)cb->uiTimeOut,
              (int)cb->uiTryConnectTimeout, (int)handle);
    return 0;
}

u32 HTTP_AllocMultiSessionCB(u32 count, const u64 *handles, PFN_HTTP_MULTI_NOTIFY fn, void *user, u64 *multi)
{
    YolLockGuard guard(HTTP_MgrLock());
    if (g_pstHttpMultiSessionCBHead == nullptr || multi == nullptr || handles == nullptr || count == 0) {
        return HTTP_ERR_PARAM;
    }
    // The whole list is checked before a multi block is taken, so one handle out of range changes
    // nothing. The state of the sessions is not examined.
    for (u32 i = 0; i < count; ++i) {
        if (handles[i] >= g_max_session_cb) {
            return HTTP_ERR_HANDLE;
        }
    }
    tagHTTP_MULTI_SESSION_CB *found = nullptr;
    for (u32 probe = 0; probe < g_max_session_cb; ++probe) {
        if (g_MultiHandleIndex >= g_max_session_cb) {
            g_MultiHandleIndex = 0;
        }
        if (g_pstHttpMultiSessionCBHead[g_MultiHandleIndex].enState == EN_HTTP_SESSION_IDLE) {
            found = &g_pstHttpMultiSessionCBHead[g_MultiHandleIndex];
            break;
        }
        ++g_MultiHandleIndex;
    }
    if (found == nullptr) {
        HTTP_LOGW("No Idle cb!");
        return HTTP_ERR_NO_IDLE;
    }
    auto *list = static_cast<u64 *>(QOPA_MemMalloc(sizeof(u64) * count));
    if (list == nullptr) {
        return HTTP_ERR_NO_MEM;
    }
    // The block keeps its own copy, so the caller's array may go away after the call;
    // FreeMultiLocked frees the copy.
    memcpy(list, handles, sizeof(u64) * count);
    found->uiHandleNum = count;
    found->pulHandleList = list;
    found->pfnMultiNotify = fn;
    found->pUserData = user;
    found->enState = EN_HTTP_SESSION_PROCEEDING;
    *multi = g_MultiHandleIndex;
    HTTP_LOGI("alloc multi handle = %d", (int)g_MultiHandleIndex);
    ++g_MultiHandleIndex;
    return 0;
}

// What happens depends on the state, and repeating the call does no harm: an idle block or one
// already marked for release is just logged.
void HTTP_FreeSessionCB(u64 handle)
{
    YolLockGuard guard(HTTP_MgrLock());
    tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(handle);
    if (cb == nullptr) {
        return;
    }
    HTTP_LOGI("HTTP_FreeSessionCB handle = %d", (int)handle);
    switch (cb->enState) {
    case EN_HTTP_SESSION_IDLE:
        HTTP_LOGI("EN_HTTP_SESSION_IDLE, cb already idle");
        break;
    case EN_HTTP_SESSION_PROCEEDING:
        HTTP_LOGI("EN_HTTP_SESSION_PROCEEDING, free normal ");
        http_FreeSessionCBContent(cb);
        break;
    case EN_HTTP_SESSION_CREATE_THREAD:
    case EN_HTTP_SESSION_RUNNING:
        HTTP_LOGI("CREATE_THREAD or RUNNING state, free late");
        // Nothing is freed here, as the transfer may still be using the libcurl handle and
        // buffers. The marked block goes on counting as busy in http_AnySessionBusy, which holds
        // back the release of the pools.
        cb->enState = EN_HTTP_SESSION_RELEASEREQ;
        break;
    case EN_HTTP_SESSION_RELEASEREQ:
        HTTP_LOGW("EN_HTTP_SESSION_RELEASEREQ, already free!");
        break;
    default:
        HTTP_LOGE("error state = %d", (int)cb->enState);
        break;
    }
}

// Expects the manager lock held; HTTP_FreeSessionCB takes it again, which works because the lock
// is recursive. A session listed twice is harmless, since its second release finds it idle or
// marked. Running sessions are merely marked, yet the multi block becomes idle at once.
static void FreeMultiLocked(tagHTTP_MULTI_SESSION_CB *m)
{
    for (u32 i = 0; i < m->uiHandleNum; ++i) {
        HTTP_FreeSessionCB(m->pulHandleList[i]);
    }
    QOPA_MemFree(m->pulHandleList);
    // The handle is saved across the memset, because a zeroed one would make the block claim to be
    // block 0.
    u64 handle = m->ulHandle;
    memset(m, 0, sizeof(*m));
    m->ulHandle = handle;
}

void HTTP_FreeMultiSessionCB(u64 multi)
{
    YolLockGuard guard(HTTP_MgrLock());
    tagHTTP_MULTI_SESSION_CB *m = HTTP_GetMultiSessionCB(multi);
    if (m == nullptr) {
        return;
    }
    HTTP_LOGI("HTTP_FreeSessionCB handle = %d", (int)multi);
    if (m->enState == EN_HTTP_SESSION_PROCEEDING) {
        HTTP_LOGI("EN_HTTP_SESSION_PROCEEDING, free normal ");
        FreeMultiLocked(m);
    } else if (m->enState == EN_HTTP_SESSION_IDLE) {
        HTTP_LOGI("EN_HTTP_SESSION_IDLE, cb already idle");
    } else {
        HTTP_LOGE("error state = %d", (int)m->enState);
    }
}

// Tests the range alone, so the handle of an idle block passes too.
u32 HTTP_SessionCBCheckHandleValid(u64 handle)
{
    if (handle >= g_max_session_cb) {
        HTTP_LOGE("handle invalid, handle: %d!", (int)handle);
        return HTTP_ERR_HANDLE;
    }
    return 0;
}

// Accepts the proceeding state alone, so a session whose transfer has started fails. The lock is
// dropped on return, so a caller that relies on the answer afterwards must hold the lock around
// both steps.
u32 HTTP_SessionCBCheckHandleOperational(u64 handle)
{
    YolLockGuard guard(HTTP_MgrLock());
    tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(handle);
    if (cb == nullptr || cb->enState != EN_HTTP_SESSION_PROCEEDING) {
        HTTP_LOGE("handle not on proceeding state, handle : %d", (int)handle);
        return HTTP_ERR_STATE;
    }
    return 0;
}

u32 http_SessionCBIsHandleBeReleased(tagHTTP_SESSION_CB *cb)
{
    // A null block is treated like a released one and is logged as handle 0.
    if (cb == nullptr || cb->enState == EN_HTTP_SESSION_IDLE) {
        u64 h = cb != nullptr ? cb->ulHandle : 0;
        HTTP_LOGI("handle has been released, handle: %d", (int)h);
        HTTP_LOGW("TRUE == http_SessionCBIsHandleBeReleased, handle: %d !", (int)h);
        return HTTP_ERR_RELEASED;
    }
    return 0;
}

// Looser than HTTP_SessionCBCheckHandleOperational: blocks that are running or marked for release
// are returned as well. With a pool of 4, handle 7 gives HTTP_ERR_HANDLE, while an idle handle 2
// gives HTTP_ERR_RELEASED.
tagHTTP_SESSION_CB *HTTP_GetOperationalSessionCB(u64 handle, u32 *ret)
{
    tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(handle);
    if (cb == nullptr) {
        *ret = HTTP_ERR_HANDLE;
        return nullptr;
    }
    *ret = http_SessionCBIsHandleBeReleased(cb);
    return *ret == 0 ? cb : nullptr;
}

// Expects the manager lock held. It may also run on an idle block, whose pointers InitBlock left
// null, and it ends with the block idle under the same handle.
void http_FreeSessionCBContent(tagHTTP_SESSION_CB *cb)
{
    if (cb->pEasyCurl != nullptr) {
        // The libcurl handle goes first, because the lists, the form and the other data freed
        // below may still be set on it, and libcurl does not copy the header list.
        curl_easy_cleanup(cb->pEasyCurl);
    }
    curl_slist_free_all(cb->pstConnectToList);
    curl_slist_free_all(cb->pstHeadList);
    if (cb->pMime != nullptr) {
        curl_mime_free(cb->pMime);
    }
    HTTP_LOGI("http_FreeSessionCBContent, handle = %d !", (int)cb->ulHandle);
    HTTP_FreeText(&cb->pcHostIp);
    HTTP_FreeText(&cb->pcHostPort);
    HTTP_FreeText(&cb->stProxy.proxyIP);
    HTTP_FreeSecret(&cb->stProxy.proxyUserName);
    if (cb->stProxy.proxyPassword != nullptr) {
        QOPA_MemFreeZeroD(cb->stProxy.proxyPassword);
    }
    HTTP_FreeText(&cb->pcReverseProxyIP);
    HTTP_FreeText(&cb->pcHostStr);
    HTTP_FreeText(&cb->pcCaPath);
    HTTP_FreeText(&cb->pcClientCert);
    HTTP_FreeText(&cb->pcCertType);
    HTTP_FreeText(&cb->pcClientKey);
    HTTP_FreeText(&cb->pcKeyType);
    HTTP_FreeSecret(&cb->pcKeyPassword);
    HTTP_FreeSecret(&cb->pcUserName);
    HTTP_FreeSecret(&cb->pcPassword);
    HTTP_FreeSecret(&cb->pcCnonce);
    HTTP_FreeText(&cb->pcMethod);
    if (cb->pFile != nullptr) {
        (void)fclose(cb->pFile);
    }
    HTTP_FreeText(&cb->pcPath);
    HTTP_FreeText(&cb->pFileMode);
    http_FreeSessionCBRespData(cb);
    HTTP_FreeText(&cb->pcMultiPartName);
    HTTP_FreeSecret(&cb->pcMultiPartValue);
    HTTP_FreeText(&cb->pcCipherList);
    HTTP_FreeText(&cb->pcSigalgs);
    if (cb->pBody != nullptr) {
        QOPA_MemFreeZeroD(cb->pBody);
    }
    /* Nothing of this user may reach the next one: ranges, offsets, DSCP,
     * credentials, keys and the auth-name all go. */
    InitBlock(cb, cb->ulHandle);
}

bool http_AnySessionBusy(void)
{
    if (g_pstHttpSessionCBHead == nullptr) {
        return false;
    }
    // One loop can index both pools because they have the same length. A session marked for
    // release is not idle, so it counts as busy.
    for (u32 i = 0; i < g_max_session_cb; ++i) {
        if (g_pstHttpSessionCBHead[i].enState != EN_HTTP_SESSION_IDLE ||
            g_pstHttpMultiSessionCBHead[i].enState != EN_HTTP_SESSION_IDLE) {
            return true;
        }
    }
    return false;
}

void http_ReleaseAllResources(void)
{
    {
        YolLockGuard guard(HTTP_MgrLock());
        if (http_AnySessionBusy()) {
            HTTP_LOGI("At least one sessionCB not idle, release all resource later !");
            // The pools stay allocated so that running transfers keep valid blocks; state 2
            // records that the release is still due.
            HTTP_SetSDKState(2);
            return;
        }
    }
    http_FreeGlobalResources();
}

void http_FreeGlobalResources(void)
{
    HTTP_LOGI("All sessionCB idle, release all resources !");
    YolLockGuard guard(HTTP_MgrLock());
    // Makes a repeated call harmless and pairs curl_global_cleanup with the one successful
    // curl_global_init.
    if (g_pstHttpSessionCBHead == nullptr && g_pstHttpMultiSessionCBHead == nullptr) {
        HTTP_LOGI("http_FreeGlobalResources has done, so return");
        return;
    }
    // Frees just the arrays, not what the blocks point to, so the contents must have been released
    // by now.
    QOPA_MemFreeZeroD(g_pstHttpSessionCBHead);
    QOPA_MemFreeZeroD(g_pstHttpMultiSessionCBHead);
    g_pstHttpSessionCBHead = nullptr;
    g_pstHttpMultiSessionCBHead = nullptr;
    // With a limit of 0, later range checks refuse any handle.
    g_max_session_cb = 0;
    curl_global_cleanup();
    HTTP_LOGI("All sessionCB idle, all resources are released !");
    HTTP_SetSDKState(0);
}

void HTTP_ManagerUnInit(void)
{
    u32 n = 0;
    {
        YolLockGuard guard(HTTP_MgrLock());
        n = g_max_session_cb;
    }
    // Sessions go before multi blocks, so when a multi block then frees its list, its sessions are
    // already idle or marked and that second release changes nothing.
    for (u32 i = 0; i < n; ++i) {
        HTTP_FreeSessionCB(i);
    }
    for (u32 i = 0; i < n; ++i) {
        HTTP_FreeMultiSessionCB(i);
    }
    http_ReleaseAllResources();
}

// Unlike HTTP_ManagerUnInit, this clears blocks whatever their state and does not wait for busy
// ones. Call it once no thread is still inside a transfer on them, because their libcurl handles
// and buffers are destroyed here.
u32 HTTP_ManagerForcedUnInit(void)
{
    u32 n = 0;
    {
        YolLockGuard guard(HTTP_MgrLock());
        n = g_max_session_cb;
    }
    for (u32 i = 0; i < n; ++i) {
        YolLockGuard guard(HTTP_MgrLock());
        tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(i);
        // The lock is released between rounds, so the pool may have disappeared since the count
        // was read; the null check covers that.
        if (cb != nullptr) {
            HTTP_LOGI("HTTP_FreeSessionCB handle = %d", (int)i);
            http_FreeSessionCBContent(cb);
        }
    }
    for (u32 i = 0; i < n; ++i) {
        YolLockGuard guard(HTTP_MgrLock());
        tagHTTP_MULTI_SESSION_CB *m = HTTP_GetMultiSessionCB(i);
        // Idle multi blocks own no handle list and are skipped. The sessions of the others were
        // cleared by the loop above, so FreeMultiLocked finds them idle.
        if (m != nullptr && m->enState != EN_HTTP_SESSION_IDLE) {
            FreeMultiLocked(m);
        }
    }
    http_FreeGlobalResources();
    return 0;
}
