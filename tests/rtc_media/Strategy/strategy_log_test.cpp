// Refusals and quiet paths leave their lines in the media log.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "media_global.h"
#include "media_log.h"
#include "strategy_test_support.h"

namespace {

// Pushes the strategy into refusals, repeats and normal requests, then searches the log file for
// the text each one leaves. The fixture opens the media log in a fresh temporary directory before
// the base set-up creates the strategy, and closes it after the base tear-down. The test body
// makes its calls in a fixed order, because later lines depend on earlier state, and reads the
// whole file once at the end.
class StrategyLog : public StrategyFixture {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/strategy_log_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        _tagMediaFullLogInfo info;
        memset(&info, 0, sizeof(info));
        strncpy(info.acLogPath, dir.c_str(), sizeof(info.acLogPath) - 1);
        info.uiEnable = 1;
        info.ucMediaLogLevel = 3;
        info.uiMediaLogSizeKB = 10240;
        info.uiMediaLogFileCount = 2;
        {
            MediaLocker lock(CMediaGlobal::GetMediaGlobalVar().m_globalLock);
            ASSERT_EQ(MediaApplyLogParams(&info), 0u);
        }
        // Runs last because the expected lines include the one from strategy start-up, and the
        // strategy is created in here.
        StrategyFixture::SetUp();
    }
    void TearDown() override
    {
        StrategyFixture::TearDown();
        {
            MediaLocker lock(CMediaGlobal::GetMediaGlobalVar().m_globalLock);
            CMediaGlobal::GetMediaGlobalVar().CloseLog();
        }
        // rmdir removes only an empty directory, so the log file has to go first.
        unlink((dir + "/rtc_media.log").c_str());
        rmdir(dir.c_str());
    }
    std::string Log() const
    {
        std::ifstream f(dir + "/rtc_media.log");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string dir;
};

} // namespace

TEST_F(StrategyLog, RefusalsAreLogged)
{
    std::vector<tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL> rows(9);
    tagSTRATEGY_SET_CONFIG_PARAMS p;
    memset(&p, 0, sizeof(p));
    p.ulPFrameType = 1;
    // Table type 0 holds eight rows, so nine are refused. The bandwidth of 0 keeps the fixture's
    // 4096, which later lines print.
    p.ulTableRowNum = 9;
    p.pstTableRows = rows.data();
    strategy->StrategySetParams(&p);
    p.ulTableType = 5;
    p.ulTableRowNum = 2;
    strategy->StrategySetParams(&p);
    SvcStrategyGetMaxOrMinDataRateByFrameType(&rows[0], 7, true);
    Strategy second;
    Watch("w", {{1, 640, 360, 0}});
    Watch("w", {{1, 640, 360, 0}});
    strategy->StrategySetAllUpStreamBitrate(900);
    strategy->StrategySetAllUpStreamBitrate(900);
    std::vector<WndSpec> many(24, WndSpec{1, 320, 180});
    tagSTRATEGY_DOWND_STREAM_WND_TBL t = MakeWindows(many);
    // Only the count goes to 25; the rows filled in stay at 24.
    t.ulWndNum = 25;
    strategy->StrategySetAllDownStream(&t);
    // Has to follow the other calls, since the next request must find the strategy shut down.
    SvcStrategyUnInit();
    Watch("w2", {{2, 640, 360, 0}});

    const std::string log = Log();
    // Each text is searched for separately, so neither order nor repetition is checked. The 855 is
    // the big-little-P maximum of the 640x360 row in table 0.
    const char *lines[] = {
        "size overflow!",
        "invalid table type!",
        "invalid frame type:7",
        "SvcStrategyGetMaxOrMinDataRateByFrameType",
        "already inited ",
        "[svcwatch-repeat-req]recv repeat req, return",
        "svc remote video tmmbr not changed:900",
        "window count over flow!",
        "g_bSvcStrategyInit is false",
        "[svcwatch-req]SeqNo:w,num:1",
        "[stragyparams]bandwidth:0, ssrc-start:0, ssrc-end:0, frametype:1",
        "[svcwatch-req]No.[0]: ulSsrc[0x1]  (640*360) usBandWidth[0]  usStatus(0)",
        "qmrtest:step2:ssrc:1, w:640, h:360, bandwidth:855",
        "qmrtest:step4:ssrc:1, w:640, h:360, bandwidth:855",
        "limit max encoder reolution by negobandwidth(4096), PFrameType(1, 0:single P, 1: big_little_P, 2:Ref_P)",
        "no need reset encoder bandwidth: ChannelBandwidth(4096)",
        "[svcwatch-rsp]No.[0]: ulSsrc[0x1]  (640*360) usBandWidth[855], usStatus[0]",
        "SvcStrategyInit OK",
        "SvcStrategyInit-Uninit OK",
    };
    for (const char *l : lines) {
        EXPECT_NE(log.find(l), std::string::npos) << l;
    }
}
