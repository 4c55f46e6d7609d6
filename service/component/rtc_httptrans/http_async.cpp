/* Asynchronous requests, uploads and downloads, each on a detached thread of
 * its own, and the read, write and progress callbacks of file transfers. */
#include <string.h>
#include <sys/stat.h>

#include "http_internal.h"
#include "safestr.h"

namespace {

// Runs requests and file transfers in the background: a public call packs its arguments into this
// structure, http_SessionCBReqAsynSend configures the libcurl handle under the manager lock, and a
// detached thread performs the transfer and reports the result. The session block is the shared
// state, and its enState goes from PROCEEDING through CREATE_THREAD to RUNNING. The lock is
// dropped only around curl_easy_perform, so the file and progress callbacks can take it and a
// release can be noted meanwhile. A block released or an SDK stopped during a transfer is cleaned
// up by the thread itself.
struct tagASYN_SEND_PARA {
    u32 uiSendType;             /* 0 request, 1 whole-file upload, 2 part upload, 3 download */
    // Borrowed from the caller and duplicated into the block before the call returns, because the
    // thread outlives that call. Null for a plain request.
    const char *pcFilePath;
    // May be null; the progress function tests it before each use.
    PFN_HTTP_PROGRESS_NOTIFY pfnFileProgress;
    PFN_HTTP_RSP_NOTIFY pfnSendResult;
};

// For options that take a long. curl_easy_setopt is variadic and does not convert its argument, so
// the parameter type here ensures that a real long arrives. A failure is only reported, and the
// setup goes on.
void Opt(CURL *c, CURLoption o, const char *what, long v)
{
    (void)http_OptFail(what, curl_easy_setopt(c, o, v));
}

/* Lock held. Opens the upload file and tells libcurl its size; 0 or 14. */
u32 OpenUploadFile(tagHTTP_SESSION_CB *cb, bool part)
{
    // Filled only for a whole file; a part takes its length from the block, so st must not be read
    // on that path.
    struct stat st;
    if (!part && stat(cb->pcPath, &st) != 0) {
        HTTP_LOGE("Couldnt open file '%s'", cb->pcPath);
        return HTTP_ERR_FILE;
    }
    // The mode set on the handle wins, otherwise binary reading. From here on the block owns the
    // file, and the thread closes it after the transfer.
    cb->pFile = HTTP_FOpen(cb->pcPath, cb->pFileMode != nullptr ? cb->pFileMode : "rb");
    if (cb->pFile == nullptr) {
        HTTP_LOGE("Couldnt open file '%s'", cb->pcPath);
        return HTTP_ERR_FILE;
    }
    curl_off_t size = 0;
    // Part numbers start at 1. Part 3 with a part size of 5242880 starts at (3 - 1) * 5242880 =
    // 10485760, and part 0 starts at 0 just like part 1. The part's own length is kept apart from
    // the part size because the last one may be shorter.
    if (part) {
        HTTP_LOGI("pstHttpSessionCB->uiPartId = %d'", (int)cb->uiPartId);
        HTTP_LOGI("pstHttpSessionCB->uiPartSize = %d'", (int)cb->uiPartSize);
        HTTP_LOGI("pstHttpSessionCB->uiThisPartSize = %d'", (int)cb->uiThisPartSize);
        /* 64-bit offset: parts may start beyond 4 GiB. */
        u64 offset = cb->uiPartId > 0 ? (u64)(cb->uiPartId - 1) * (u64)cb->uiPartSize : 0;
        // On a failed seek the file is closed and the pointer cleared, so later cleanup does not
        // close it a second time.
        if (fseeko(cb->pFile, (off_t)offset, SEEK_SET) != 0) {
            (void)fclose(cb->pFile);
            cb->pFile = nullptr;
            return HTTP_ERR_FILE;
        }
        size = (curl_off_t)cb->uiThisPartSize;
    } else {
        HTTP_LOGI("Local file size: %ld bytes.", (long)st.st_size);
        size = (curl_off_t)st.st_size;
    }
    Opt(cb->pEasyCurl, CURLOPT_UPLOAD, "set CURLOPT_UPLOAD fail!", 1L);
    (void)http_OptFail("set CURLOPT_READFUNCTION fail!", curl_easy_setopt(cb->pEasyCurl, CURLOPT_READFUNCTION, http_ReadFile));
    // Caps what http_ReadFile may deliver. Without it a part upload would read on past its own end
    // into the next part, as the file itself does not stop there.
    cb->ulUploadLeft = (u64)size;
    (void)http_OptFail("set CURLOPT_READDATA fail!", curl_easy_setopt(cb->pEasyCurl, CURLOPT_READDATA, cb));
    (void)http_OptFail("set CURLOPT_INFILESIZE_LARGE fail!",
                       curl_easy_setopt(cb->pEasyCurl, CURLOPT_INFILESIZE_LARGE, size));
    return 0;
}

void SetRange(tagHTTP_SESSION_CB *cb)
{
    char range[64] = {0};
    // Start 100 and end 199 give "100-199", both ends included as in HTTP; start 100 and end 0
    // give the open range "100-"; 0 and 0 ask for the whole file and send no range.
    if (cb->ulRangeEnd != 0 && cb->ulRangeStart < cb->ulRangeEnd) {
        (void)snprintf_s(range, sizeof(range), sizeof(range) - 1, "%llu-%llu", (unsigned long long)cb->ulRangeStart,
                         (unsigned long long)cb->ulRangeEnd);
    } else if (cb->ulRangeEnd == 0 && cb->ulRangeStart != 0) {
        (void)snprintf_s(range, sizeof(range), sizeof(range) - 1, "%llu-", (unsigned long long)cb->ulRangeStart);
    } else {
        return;
    }
    // Makes http_WriteFile insist on a 206 answer, so a server that ignores the range cannot put
    // its full body at the wrong place.
    cb->bRangeAsked = 1;
    // Kept separately because http_WriteFile moves ulRangeStart forward with each block it writes.
    cb->ulRangeAskedStart = cb->ulRangeStart;
    (void)http_OptFail("CURLOPT_RANGE  fail!", curl_easy_setopt(cb->pEasyCurl, CURLOPT_RANGE, range));
}

void *http_ReqAsynSendThreadFun(void *arg);

// Checks the state, copies the arguments into the block, sets the libcurl options and starts the
// thread. The manager lock is held throughout, so the new thread, which begins by taking it,
// cannot look at a half-configured block.
u32 http_SessionCBReqAsynSend(u64 handle, const tagASYN_SEND_PARA *para)
{
    YolLockGuard guard(HTTP_MgrLock());
    HTTP_LOGI("asyn send handle: %d", (int)handle);
    tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(handle);
    if (cb == nullptr) {
        return HTTP_ERR_HANDLE;
    }
    // PROCEEDING is the only state from which a send may start. A second send on a busy handle is
    // refused here, before any field of the block has changed.
    switch (cb->enState) {
    case EN_HTTP_SESSION_PROCEEDING:
        break;
    case EN_HTTP_SESSION_IDLE:
        HTTP_LOGW("EN_HTTP_SESSION_IDLE, can not send request!");
        return HTTP_ERR_ASYN_REFUSED;
    case EN_HTTP_SESSION_CREATE_THREAD:
        HTTP_LOGE("EN_HTTP_SESSION_PROCEEDING, in sending...");
        return HTTP_ERR_ASYN_REFUSED;
    case EN_HTTP_SESSION_RUNNING:
        HTTP_LOGE("EN_HTTP_SESSION_RUNNING,  in sending...");
        return HTTP_ERR_ASYN_REFUSED;
    case EN_HTTP_SESSION_RELEASEREQ:
        HTTP_LOGE("EN_HTTP_SESSION_RELEASEREQ, handle already free!");
        return HTTP_ERR_ASYN_REFUSED;
    default:
        HTTP_LOGE("error state = %d", (int)cb->enState);
        return HTTP_ERR_ASYN_REFUSED;
    }
    if (para->uiSendType > 3) {
        HTTP_LOGE("asyn send type error, type: %d", (int)para->uiSendType);
        return HTTP_ERR_ASYN_REFUSED;
    }
    if (para->uiSendType != 0) {
        // The copy is made before the old path is freed, so running out of memory leaves the block
        // as it was.
        char *path = para->pcFilePath != nullptr ? HTTP_strdup(para->pcFilePath) : nullptr;
        if (path == nullptr) {
            HTTP_LOGE("malloc failed!");
            HTTP_LOGE("http_SetFiletransPara fail !");
            return HTTP_ERR_NO_MEM;
        }
        HTTP_FreeText(&cb->pcPath);
        cb->pcPath = path;
        cb->pfnProgress = para->pfnFileProgress;
    }
    cb->pfnRspNotify = para->pfnSendResult;
    // For a plain request and a download this number stands as the kind of transfer; for the two
    // uploads it is replaced below according to the request method.
    cb->enTransKind = para->uiSendType;
    HTTP_LOGI("EN_HTTP_SESSION_PROCEEDING, create thread to send request! ");
    bool upload = para->uiSendType == 1 || para->uiSendType == 2;
    if (upload) {
        // PUT streams the raw file as the body, POST sends it as a form. The comparison is
        // case-sensitive, so "put" is refused, and so is a handle without a method.
        if (cb->pcMethod != nullptr && strcmp(cb->pcMethod, "PUT") == 0) {
            cb->enTransKind = HTTP_TRANS_PUT;
        } else if (cb->pcMethod != nullptr && strcmp(cb->pcMethod, "POST") == 0) {
            cb->enTransKind = HTTP_TRANS_POST_FORM;
        } else {
            HTTP_LOGE("upload file method not right, pstHttpSessionCB->pcMethod : %s ",
                      cb->pcMethod != nullptr ? cb->pcMethod : "");
            // The state is still PROCEEDING at this point, so after this refusal the caller can
            // set a proper method and send again.
            cb->enTransKind = HTTP_TRANS_NONE;
            cb->pfnRspNotify = nullptr;
            cb->pfnProgress = nullptr;
            return HTTP_ERR_PARAM;
        }
    }
    // From here on the handle counts as busy. The error exits below therefore have to put the
    // block back, or later sends would be refused.
    cb->enState = EN_HTTP_SESSION_CREATE_THREAD;
    u32 ret = http_SetCurlTlsInfo(cb);
    if (ret != 0) {
        HTTP_LOGE("setCurlTlsInfo fail, ret: %d !", (int)ret);
        http_SessionCBRestoreToReuse(cb);
        return ret;
    }
    http_SetCurlAuthInfo(cb);
    http_SetConnectInfo(cb);
    http_SetCurlTimeOut(cb);
    // libcurl can add "Expect: 100-continue" to an upload by itself and then wait for the server's
    // answer. The entry must be added before the header list is handed over just below, or this
    // send would go out without it.
    if (upload) {
        (void)HTTP_SessionCBAddHead(handle, "Expect", "");
    }
    if (cb->pstHeadList != nullptr) {
        CURLcode rc = curl_easy_setopt(cb->pEasyCurl, CURLOPT_HTTPHEADER, cb->pstHeadList);
        if (rc != CURLE_OK) {
            HTTP_LOGE("CURLOPT_HTTPHEADER fail, error code: %d !", (int)rc + 100);
            http_SessionCBRestoreToReuse(cb);
            return HTTP_ERR_CURL_BASE + (u32)rc;
        }
    }
    // Only PUT needs the file opened here, for the read callback. For a form upload libcurl opens
    // the path itself, from the form part the thread builds.
    if (cb->enTransKind == HTTP_TRANS_PUT) {
        ret = OpenUploadFile(cb, para->uiSendType == 2);
        if (ret != 0) {
            http_SessionCBRestoreToReuse(cb);
            return ret;
        }
    }
    bool fileTrans = para->uiSendType != 0;
    if (fileTrans) {
        http_SetCurlFileTransProgressOpt(cb);
    }
    // Download bodies go to disk through http_WriteFile, the answers to requests and uploads into
    // the response in memory.
    http_SetCurlRspCallbacks(cb, cb->enTransKind == HTTP_TRANS_DOWNLOAD ? http_WriteFile : http_RspCallBackWriteBody);
    (void)http_OptFail("CURLOPT_ENCODING  fail!", curl_easy_setopt(cb->pEasyCurl, CURLOPT_ACCEPT_ENCODING, ""));
    if (cb->enTransKind == HTTP_TRANS_DOWNLOAD) {
        SetRange(cb);
    }
    http_SetCurlProxyInfo(cb);
    if (cb->pcReverseProxyIP != nullptr && cb->pcReverseProxyIP[0] != 0) {
        http_SetCurlReverseProxyInfo(cb);
    }
    if (cb->enTransKind == HTTP_TRANS_DOWNLOAD) {
        // Redirects are followed for downloads only, unless the handle asks not to.
        if (cb->bNotRepoint != 1) {
            CURLcode rc = curl_easy_setopt(cb->pEasyCurl, CURLOPT_FOLLOWLOCATION, 1L);
            HTTP_LOGI("curl_easy_setopt CURLOPT_FOLLOWLOCATION %d !", (int)rc);
        } else {
            HTTP_LOGI("curl_easy_setopt NOT SET CURLOPT_FOLLOWLOCATION");
        }
    }
    // Keeps libcurl from using signals for its timeouts, which would not work in a process with
    // several threads.
    Opt(cb->pEasyCurl, CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL  fail!", 1L);
    http_SetCurlProtocol(cb);
    http_SetCurlDebug(cb);
    QOPA_PTHREAD_T thread;
    // The handle number is passed rather than the block's address, so the thread looks the block
    // up anew and notices when it is gone.
    if (QOPA_PthreadCreate(&thread, nullptr, http_ReqAsynSendThreadFun, reinterpret_cast<void *>((uintptr_t)handle)) != 0) {
        HTTP_LOGE(para->uiSendType == 0 ? "create thread fail !" : "create thread fail!");
        // No thread will ever clean up, so it is done here. An upload closes its file and returns
        // to PROCEEDING, ready for another attempt; other kinds are restored in full.
        if (upload) {
            cb->enState = EN_HTTP_SESSION_PROCEEDING;
            if (cb->pFile != nullptr) {
                (void)fclose(cb->pFile);
                cb->pFile = nullptr;
            }
        } else {
            http_SessionCBRestoreToReuse(cb);
        }
        return HTTP_ERR_THREAD;
    }
    (void)QOPA_PthreadDetach(thread);
    return 0;
}

/* Lock held. Frees a released block after its transfer; true when it was released. */
bool FreeIfReleased(tagHTTP_SESSION_CB *cb)
{
    // Called once libcurl has returned. After true the block's content is gone and no callback may
    // be made for it.
    if (cb->enState != EN_HTTP_SESSION_RELEASEREQ) {
        return false;
    }
    HTTP_LOGI("RELEASEREQ state, free session CB Content !!!");
    http_FreeSessionCBContent(cb);
    return true;
}

// Body of the transfer thread. It claims the block, performs the transfer without the lock, then
// takes the lock again to close files, report the result and settle the block.
void *http_ReqAsynSendThreadFun(void *arg)
{
    u64 handle = (u64)(uintptr_t)arg;
    // Shutdown began before the thread got to run: nothing is sent, and the block is handed to the
    // shutdown cleanup.
    if (HTTP_GetSDKState() == 2) {
        http_ThreadProcessAfterUninit(handle);
        return nullptr;
    }
    YolLockGuard guard(HTTP_MgrLock());
    tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(handle);
    if (cb == nullptr) {
        return nullptr;
    }
    // The handle may have been released between the start of the thread and this point. The block
    // then shows RELEASEREQ, and this thread frees it without sending.
    switch (cb->enState) {
    case EN_HTTP_SESSION_CREATE_THREAD:
        break;
    case EN_HTTP_SESSION_RELEASEREQ:
        HTTP_LOGE("EN_HTTP_SESSION_RELEASEREQ, handle already free!");
        http_FreeSessionCBContent(cb);
        // The lock is given up first because http_ThreadProcessAfterUninit takes it itself and may
        // go on to free the global resources.
        guard.Unlock();
        if (HTTP_GetSDKState() == 2) {
            http_ThreadProcessAfterUninit(handle);
        }
        return nullptr;
    default:
        HTTP_LOGE("error state = %d", (int)cb->enState);
        return nullptr;
    }
    HTTP_LOGI("EN_HTTP_SESSION_CREATE_THREAD, process request");
    // Set before the lock is dropped, so that calls arriving during the transfer see a running
    // request.
    cb->enState = EN_HTTP_SESSION_RUNNING;
    if (cb->enTransKind == HTTP_TRANS_POST_FORM) {
        curl_mime *mime = curl_mime_init(cb->pEasyCurl);
        curl_mimepart *part = mime != nullptr ? curl_mime_addpart(mime) : nullptr;
        if (part == nullptr || curl_mime_name(part, "file") != CURLE_OK ||
            curl_mime_filedata(part, cb->pcPath) != CURLE_OK) {
            HTTP_LOGE("curl_formadd fail, retCode :%d ", 0);
        }
        // The optional text field of the form, added only when both its name and its value are
        // set.
        if (mime != nullptr && cb->pcMultiPartName != nullptr && cb->pcMultiPartValue != nullptr) {
            curl_mimepart *extra = curl_mime_addpart(mime);
            if (extra == nullptr || curl_mime_name(extra, cb->pcMultiPartName) != CURLE_OK ||
                curl_mime_data(extra, cb->pcMultiPartValue, CURL_ZERO_TERMINATED) != CURLE_OK) {
                HTTP_LOGE("curl_formadd fail, retCode :%d ", 0);
            }
        }
        if (mime != nullptr) {
            CURLcode rc = curl_easy_setopt(cb->pEasyCurl, CURLOPT_MIMEPOST, mime);
            if (rc != CURLE_OK) {
                HTTP_LOGE("CURLOPT_HTTPPOST fail, retCode :%d ", (int)rc);
                curl_mime_free(mime);
            } else {
                // libcurl uses the form during the transfer without taking ownership, so the block
                // keeps it until curl_easy_perform has returned. When the option could not be set
                // it is freed at once instead.
                cb->pMime = mime;
            }
        }
    }
    http_SetCurlQos(cb);
    CURL *curl = cb->pEasyCurl;
    // Must be released here: the read, write and progress callbacks run inside curl_easy_perform
    // and take this lock, and other handles would otherwise stand still for the whole transfer.
    guard.Unlock();
    CURLcode rc = curl_easy_perform(curl);
    YolLockGuard after(HTTP_MgrLock());
    // The form can go now that libcurl has finished with it, and the pointer is cleared so that
    // later cleanup does not free it again.
    if (cb->pMime != nullptr) {
        curl_mime_free(cb->pMime);
        cb->pMime = nullptr;
    }
    // Closed before the result is reported, so a callback that opens the downloaded file finds all
    // its bytes written out.
    if (cb->pFile != nullptr) {
        (void)fclose(cb->pFile);
        cb->pFile = nullptr;
    }
    HTTP_LOGD("HTTP_Safefclose end");
    bool download = cb->enTransKind == HTTP_TRANS_DOWNLOAD;
    s32 notifyRet = 0;
    bool called = false;
    if (rc != CURLE_OK) {
        // The libcurl code is shifted by a fixed base, so the caller can tell it from the
        // library's own codes.
        u32 result = HTTP_ERR_CURL_BASE + (u32)rc;
        HTTP_LOGE("curl_easy_perform fail, error code: %d !", (int)result);
        // A release during the transfer usually ends here, because the progress function then
        // makes libcurl abort. The caller has given up the handle, so no callback is made.
        if (cb->enState == EN_HTTP_SESSION_RELEASEREQ) {
            if (download) {
                // An unfinished download is deleted unless the handle was set to keep it, for
                // example to resume later.
                if (cb->bKeepDownload == 0) {
                    HTTP_LOGI("download file, handle has been released, delete the file exist !");
                    if (cb->pcPath != nullptr && HTTP_Remove(cb->pcPath) != 0) {
                        HTTP_LOGE("HTTP_Remove fail  pcPath=%s", cb->pcPath);
                    }
                } else {
                    HTTP_LOGI("download file, handle has been released, pstHttpSessionCB->bKeepDownload =%d",
                              (int)cb->bKeepDownload);
                }
            }
            (void)FreeIfReleased(cb);
        } else {
            char *effective = nullptr;
            if (download) {
                char *url = nullptr;
                if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
                    // Copied because the text libcurl returns belongs to its handle and would not
                    // last.
                    effective = HTTP_strdup(url);
                }
            }
            // Drops what was received, so a failed transfer reports no partial body. This must
            // happen before pcLocation is set, otherwise the new text would be freed with the old
            // data.
            http_FreeSessionCBRespData(cb);
            if (HTTP_GetSDKState() == 2) {
                HTTP_FreeText(&effective);
                HTTP_LOGE("http sdk unitializing !");
            } else {
                cb->stRsp.pcLocation = effective;
                // Cleared just before the callback, so a 1 found afterwards means the handle was
                // restored during the callback.
                cb->bRestored = 0;
                if (cb->pfnRspNotify != nullptr) {
                    // Runs with the manager lock held, so a slow callback holds up all other
                    // threads waiting for that lock. The response belongs to the block and is
                    // valid only during the call.
                    notifyRet = cb->pfnRspNotify(cb->ulHandle, result, &cb->stRsp, cb->pUserData);
                }
                called = true;
            }
        }
    } else if (!FreeIfReleased(cb)) {
        // Reached only if the handle was not released during the transfer; a released one has just
        // been freed and gets no callback.
        http_PrintResponseData(&cb->stRsp);
        if (HTTP_GetSDKState() == 2) {
            HTTP_LOGE("http sdk unitializing !");
        } else {
            cb->bRestored = 0;
            if (cb->pfnRspNotify != nullptr) {
                notifyRet = cb->pfnRspNotify(cb->ulHandle, 0, &cb->stRsp, cb->pUserData);
            }
            called = true;
        }
    }
    // The callback may have changed the block, so its state is read afresh. If it restored the
    // handle, nothing is left to do; if it released it, the content is freed; an idle block is
    // left alone; otherwise the handle is restored for the next request. A failing callback result
    // is only logged.
    if (called) {
        if (notifyRet != 0) {
            HTTP_LOGE("httpRspNotify fail !");
        }
        if (cb->bRestored == 1) {
            cb->bRestored = 0;
        } else if (cb->enState == EN_HTTP_SESSION_RELEASEREQ) {
            HTTP_LOGI("RELEASEREQ state, free session CB Content, handle: %d !", (int)handle);
            http_FreeSessionCBContent(cb);
        } else if (cb->enState != EN_HTTP_SESSION_IDLE) {
            http_SessionCBRestoreToReuse(cb);
        }
    }
    after.Unlock();
    // Checked again because shutdown may have begun during the transfer, in which case the
    // callback was skipped and the block still has to be freed.
    if (HTTP_GetSDKState() == 2) {
        http_ThreadProcessAfterUninit(handle);
    }
    return nullptr;
}

} // namespace

// Last step of a transfer thread that finds the SDK shutting down: it frees its own session and,
// if no other session is busy, the global resources too. With three transfers running, the first
// two to finish leave early and the third clears up for all. It must be called without the lock,
// which it takes itself.
void http_ThreadProcessAfterUninit(u64 handle)
{
    {
        YolLockGuard guard(HTTP_MgrLock());
        tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(handle);
        // The resources have already been freed by someone else, so there is nothing to clean up.
        if (cb == nullptr) {
            HTTP_LOGI("HTTP SDK has free globle resources, so return");
            return;
        }
        HTTP_LOGI("HTTP SDK has been uninitialized, free the session; handle: %d", (int)handle);
        // An idle block has no content left to free, so it is skipped.
        if (cb->enState != EN_HTTP_SESSION_IDLE) {
            http_FreeSessionCBContent(cb);
        }
        // Asked after this thread's own session has been freed, or that session would count as
        // busy itself and the resources would stay.
        if (http_AnySessionBusy()) {
            HTTP_LOGI("At least one sessionCB not idle, release all resource later !");
            return;
        }
    }
    // Called after the inner scope has closed, so the lock is no longer held when the global
    // resources go.
    http_FreeGlobalResources();
}

/* Queues a file transfer of the given kind (1 upload, 2 upload part, 3 download). */
static u32 http_FileAsynSend(u64 handle, u32 kind, const char *path, PFN_HTTP_PROGRESS_NOTIFY progress,
                             PFN_HTTP_RSP_NOTIFY fn)
{
    // May live on the stack, because http_SessionCBReqAsynSend takes over all it needs before it
    // returns and the thread never sees this structure.
    tagASYN_SEND_PARA para = {kind, path, progress, fn};
    u32 ret = http_SessionCBReqAsynSend(handle, &para);
    if (ret != 0) {
        HTTP_LOGE("http_SessionCBReqASynSend fail, handle: %d!", (int)handle);
    }
    return ret;
}

u32 HTTP_SessionCBReqAsynSend(u64 handle, PFN_HTTP_RSP_NOTIFY fn)
{
    // Kind 0 uses neither a path nor a progress callback, so both stay null.
    tagASYN_SEND_PARA para = {0, nullptr, nullptr, fn};
    u32 ret = http_SessionCBReqAsynSend(handle, &para);
    if (ret != 0) {
        HTTP_LOGE("http_SessionCBReqAsynSend fail, handle: %d!", (int)handle);
    }
    return ret;
}

u32 HTTP_SessionCBUploadFile(u64 handle, const char *path, PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn)
{
    return http_FileAsynSend(handle, 1, path, progress, fn);
}

u32 HTTP_SessionCBUploadFilePart(u64 handle, const char *path, const tagST_HTTP_PART_INFO *part,
                                 PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn)
{
    {
        // The guard ends with this inner block, and http_SessionCBReqAsynSend then takes the lock
        // on its own. The three numbers have to be in the block by then, as OpenUploadFile works
        // out offset and length from them.
        YolLockGuard guard(HTTP_MgrLock());
        tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(handle);
        if (cb == nullptr || part == nullptr) {
            return HTTP_ERR_PARAM;
        }
        cb->uiPartId = part->uiPartId;
        cb->uiPartSize = part->uiPartSize;
        cb->uiThisPartSize = part->uiThisPartSize;
        HTTP_LOGI("uiPartId = %d", (int)part->uiPartId);
        HTTP_LOGI("uiPartSize = %d", (int)part->uiPartSize);
        HTTP_LOGI("uiThisPartSize = %d", (int)part->uiThisPartSize);
    }
    return http_FileAsynSend(handle, 2, path, progress, fn);
}

u32 HTTP_SessionCBDownloadFile(u64 handle, const char *path, PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn)
{
    return http_FileAsynSend(handle, 3, path, progress, fn);
}

// Called by libcurl for the next piece of an upload body; a return of 0 tells it that the body has
// ended.
size_t http_ReadFile(char *ptr, size_t size, size_t count, void *user)
{
    YolLockGuard guard(HTTP_MgrLock());
    auto *cb = static_cast<tagHTTP_SESSION_CB *>(user);
    if (ptr == nullptr || cb == nullptr || cb->pFile == nullptr) {
        HTTP_LOGE("NULL == file or ptr!");
        return 0;
    }
    if (HTTP_GetSDKState() == 2) {
        HTTP_LOGE("http sdk unitializing !");
        return 0;
    }
    size_t want = size * count;
    // With 40000 bytes left and room for 65536, only 40000 are read and the rest drops to 0. The
    // next call then answers 0 without touching the file, even if more data follows in it.
    if (want > cb->ulUploadLeft) {
        want = (size_t)cb->ulUploadLeft;
    }
    size_t n = want != 0 ? fread(ptr, 1, want, cb->pFile) : 0;
    cb->ulUploadLeft -= n;
    HTTP_LOGD("We read %ld bytes from file.", (long)n);
    return n;
}

// Stores a piece of a downloaded body. libcurl takes any return other than size * count as a write
// error and ends the transfer, which is how each 0 below stops it.
size_t http_WriteFile(char *ptr, size_t size, size_t count, void *user)
{
    YolLockGuard guard(HTTP_MgrLock());
    auto *cb = static_cast<tagHTTP_SESSION_CB *>(user);
    if (cb == nullptr) {
        HTTP_LOGE("NULL == file !");
        return 0;
    }
    if (HTTP_GetSDKState() == 2) {
        HTTP_LOGE("http sdk unitializing !");
        return 0;
    }
    size_t n = size * count;
    u64 status = cb->stRsp.ulStatusCode;
    // The body of an answer outside 200 to 299 is usually an error text. It is kept in memory for
    // the result callback instead of ending up in the target file.
    if (status < 200 || status > 299) {
        HTTP_LOGI("status code not in success range, record the rsp body!");
        return http_RspAppendBody(cb, ptr, n) ? n : 0;
    }
    /* A range that was asked for must come back as 206 starting at the byte
     * asked for; anything else would land at the wrong offset. */
    if (cb->bRangeAsked == 1 && (status != 206 || cb->bRangeConfirmed != 1)) {
        HTTP_LOGE("range not honoured, status: %d", (int)status);
        return 0;
    }
    // Opened only when the first accepted bytes arrive, so a request that fails earlier does not
    // truncate a file already there.
    if (cb->pFile == nullptr) {
        if (cb->pcPath == nullptr) {
            HTTP_LOGE("NULL == pstHttpSessionCB->pcPath");
            return 0;
        }
        if (cb->pFileMode != nullptr) {
            HTTP_LOGI("pstHttpSessionCB->pFileMode =%s pstHttpSessionCB->pcPath = %s", cb->pFileMode, cb->pcPath);
            cb->pFile = HTTP_FOpen(cb->pcPath, cb->pFileMode);
        } else {
            HTTP_LOGI("pstHttpSessionCB->pFileMode = wb pstHttpSessionCB->pcPath = %s", cb->pcPath);
        }
        // Also reached when the handle's own mode failed, for instance "rb+" on a file that does
        // not exist yet; "wb" then creates it.
        if (cb->pFile == nullptr) {
            cb->pFile = HTTP_FOpen(cb->pcPath, "wb");
        }
        if (cb->pFile == nullptr) {
            HTTP_LOGE("Couldn't open file '%s'", cb->pcPath);
            return 0;
        }
    }
    size_t written = 0;
    // Without a range the pieces simply follow one another, and no seek is needed.
    if (cb->ulRangeStart == 0 && cb->ulRangeEnd == 0) {
        written = fwrite(ptr, 1, n, cb->pFile);
    } else {
        u64 toWrite = n;
        // Cuts off bytes beyond the inclusive end. For 100 to 199, a first block of 80 moves the
        // start to 180; a second block of 80 would reach past 199, so 199 - 180 + 1 = 20 bytes are
        // written. Returning 20 instead of 80 then makes libcurl stop.
        if (cb->ulRangeEnd != 0 && cb->ulRangeStart + n > cb->ulRangeEnd) {
            toWrite = cb->ulRangeStart <= cb->ulRangeEnd ? cb->ulRangeEnd - cb->ulRangeStart + 1 : 0;
            if (toWrite > n) {
                toWrite = n;
            }
        }
        // The position in the file equals the position in the remote resource, so each block is
        // placed by its absolute offset.
        if (toWrite != 0 && fseeko(cb->pFile, (off_t)cb->ulRangeStart, SEEK_SET) == 0) {
            written = fwrite(ptr, 1, (size_t)toWrite, cb->pFile);
        }
        HTTP_LOGD("We write bytes from %llu to %llu", (unsigned long long)cb->ulRangeStart,
                  (unsigned long long)(cb->ulRangeStart + written));
        // Advances by what was really written, so the start marks the next missing byte. The flush
        // that follows passes each block on to the system before the next arrives.
        cb->ulRangeStart += written;
        (void)fflush(cb->pFile);
    }
    HTTP_LOGD("We write %d bytes from file", (int)written);
    return written;
}

// Called by libcurl during file transfers. Returning 1 aborts the transfer, 0 lets it go on.
int http_FileTransProgressFun(void *user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
    YolLockGuard guard(HTTP_MgrLock());
    auto *cb = static_cast<tagHTTP_SESSION_CB *>(user);
    if (cb == nullptr) {
        HTTP_LOGE("NULL == pstHttpSessionCB !");
        return 1;
    }
    // This is how releasing a busy handle stops its transfer: the thread then sees the failure and
    // frees the block.
    if (cb->enState == EN_HTTP_SESSION_RELEASEREQ) {
        HTTP_LOGI("EN_HTTP_SESSION_RELEASEREQ == pstHttpSessionCB->enState !");
        return 1;
    }
    // The end has been reported once, and libcurl may call again after it.
    if (cb->bProgressDone == 1) {
        return 0;
    }
    u64 total = 0;
    u64 done = 0;
    u64 ownTotal = 0;
    u64 ownDone = 0;
    if (cb->enTransKind == HTTP_TRANS_DOWNLOAD) {
        u64 status = cb->stRsp.ulStatusCode;
        // No status line has arrived yet, so it is not known whether the bytes belong to the file
        // or to an error text.
        if (status == 0) {
            return 0;
        }
        if (status < 200 || status > 299) {
            HTTP_LOGD("status code not in success range, not need to call progress notify !");
            return 0;
        }
        // The total is unknown or zero, for example when the server sends no length. Leaving here
        // also keeps the division below from dividing by zero.
        if (dlTotal <= 0) {
            HTTP_LOGD("0 == ulTotal, not need to call progress notify !");
            return 0;
        }
        ownTotal = (u64)dlTotal;
        ownDone = (u64)(dlNow > 0 ? dlNow : 0);
        total = ownTotal;
        done = ownDone;
        // A resumed download reports the whole file. With 600 bytes on disk, 400 to come and 100
        // received, the callback gets total 1000 and done 700, while the percentage below is 25,
        // from this transfer alone.
        if (cb->bKeepDownload == 1 && cb->ulPartFileLength != 0) {
            total += cb->ulPartFileLength;
            done += cb->ulPartFileLength;
            HTTP_LOGD("total : %llu(byte), now : %llu(byte)", (unsigned long long)total, (unsigned long long)done);
        }
    } else {
        if (ulTotal <= 0) {
            HTTP_LOGD("0 == ulTotal, not need to call progress notify !");
            return 0;
        }
        ownTotal = (u64)ulTotal;
        ownDone = (u64)(ulNow > 0 ? ulNow : 0);
        total = ownTotal;
        done = ownDone;
    }
    s32 percent = (s32)((double)ownDone / (double)ownTotal * 100.0);
    // At most one report per whole percent: 4999 of 10000 gives 49, and nothing more is sent until
    // 50 is reached. A figure that falls back is not reported either.
    if (percent <= cb->iLastProgress) {
        return 0;
    }
    cb->iLastProgress = percent;
    /* This transfer's own counters (bytes already on disk not included);
     * uploads expose their upload counters, not the size of the answer. */
    cb->ulTransTotal = ownTotal;
    cb->ulTransNow = ownDone;
    HTTP_LOGI("handle: %d, progress: %d, total : %llu(byte), now : %llu(byte)", (int)cb->ulHandle, (int)percent,
              (unsigned long long)total, (unsigned long long)done);
    if (done == total) {
        cb->bProgressDone = 1;
    }
    // Runs with the manager lock held, on the transfer's thread, so it should return quickly.
    if (cb->pfnProgress != nullptr) {
        cb->pfnProgress(cb->ulHandle, total, done, cb->pUserData);
    }
    return 0;
}

void http_SetCurlFileTransProgressOpt(tagHTTP_SESSION_CB *cb)
{
    if (cb == nullptr) {
        return;
    }
    HTTP_LOGI("set curl file trans progress opt !");
    // libcurl leaves the progress function uncalled while this option is at its default of 1, so
    // it has to be set to 0 for the two settings below to have any effect.
    Opt(cb->pEasyCurl, CURLOPT_NOPROGRESS, "CURLOPT_NOPROGRESS  fail!", 0L);
    (void)http_OptFail("CURLOPT_PROGRESSDATA  fail!", curl_easy_setopt(cb->pEasyCurl, CURLOPT_XFERINFODATA, cb));
    (void)http_OptFail("CURLOPT_PROGRESSFUNCTION  fail!",
                       curl_easy_setopt(cb->pEasyCurl, CURLOPT_XFERINFOFUNCTION, http_FileTransProgressFun));
}
