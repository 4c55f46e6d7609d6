// The statistics switch a host may drive itself: the upload host it sets is
// the one the next report goes to (an HTTPS collection server of the test's
// own CA), and switching off stops the statistics module once, so that the
// shutdown finds nothing left to stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core_test_util.h"
#include "http_peer.h"
#include "rtc_config.h"
#include "rtc_stats.h"

using namespace core_test;

namespace {

class StatsSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        certs_ = MakeTempDir("stats-switch");
        ASSERT_TRUE(MakeHttpCerts(certs_));
        ASSERT_TRUE(server_.Start("http_server.py", {"--cert", certs_ + "/rsa.pem", "--key", certs_ + "/rsa.key"}));
        setenv("SSL_CERT_FILE", (certs_ + "/ca.pem").c_str(), 1);
        // The default host is one where nothing listens: a report reaches the
        // server only through the host the switch sets.
        setenv("PARLEY_STATS_HOST", "127.0.0.1:9", 1);
        ASSERT_EQ(0u, SetLogDir(dir_.Path()));
    }
    void TearDown() override
    {
        (void)XQ_RTC_UnInit();
        unsetenv("PARLEY_STATS_HOST");
        unsetenv("SSL_CERT_FILE");
        server_.Stop();
        RemoveTree(certs_);
    }
    static u32 PostLeave(const char *room)
    {
        tagRtcTrackLeaveRoom t{};
        strcpy(t.header.roomId, room);
        strcpy(t.header.version, RTC_TRACK_VERSION);
        t.header.eventId = RTC_TRACK_EVENT_LEAVE_ROOM;
        u32 ret = RtcStatsMsgAsynSend(RTC_STATS_MSG_ADD_TRACK, RTC_STATS_TRACK_LEAVE_ROOM, 0, 0, &t, sizeof(t));
        return ret != 0 ? ret : RtcStatsMsgAsynSend(RTC_STATS_MSG_UPLOAD_TRACK, 0, 0, 0, nullptr, 0);
    }
    // The next report line of the server, "" when none came in time.
    std::string NextReport(int timeoutMs)
    {
        std::string line;
        while (server_.ReadLine(&line, timeoutMs)) {
            if (line.rfind("{\"report\"", 0) == 0) return line;
        }
        return "";
    }
    std::string Log() const { return ReadServiceLog(dir_.Path()); }

    TempDir dir_;
    std::string certs_;
    PyPeer server_;
};

TEST_F(StatsSwitch, SetsTheUploadHostAndStopsTheModuleOnce)
{
    EXPECT_EQ(1u, RtcServiceSetStatsParam(1, "x", 1)) << "nothing to store before the start";
    ASSERT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app-stats", NotifyRecorder::Callback));

    // no address: the host stays the default one
    EXPECT_EQ(0u, RtcServiceSetStatsParam(1, nullptr, 0));
    EXPECT_NE(std::string::npos, Log().find("stats using default server addr!"));

    const std::string host = "127.0.0.1:" + std::to_string(server_.Port());
    EXPECT_EQ(0u, RtcServiceSetStatsParam(1, host.c_str(), (u32)host.size()));
    EXPECT_EQ(1u, RtcConfifGetStatsEnabled());
    ASSERT_EQ(0u, PostLeave("switched"));
    std::string report = NextReport(10000);
    EXPECT_NE(std::string::npos, report.find("\"roomId\": \"switched\"")) << report;

    // a host that does not fit is refused, and the working one stays
    std::string longHost(257, 'h');
    EXPECT_EQ(1u, RtcServiceSetStatsParam(1, longHost.c_str(), (u32)longHost.size()));
    ASSERT_EQ(0u, PostLeave("kept"));
    report = NextReport(10000);
    EXPECT_NE(std::string::npos, report.find("\"roomId\": \"kept\"")) << report;

    // off: the switch is stored and the module is gone, its queue with it
    EXPECT_EQ(0u, RtcServiceSetStatsParam(0, host.c_str(), (u32)host.size()));
    EXPECT_EQ(0u, RtcConfifGetStatsEnabled());
    EXPECT_NE(std::string::npos, Log().find("closing rtc stats module"));
    EXPECT_NE(0u, PostLeave("after"));
    EXPECT_EQ(1u, RtcServiceSetStatsParam(0, nullptr, 0)) << "a module that is not running";

    // the shutdown has no module left to stop and says so by no error
    EXPECT_EQ(0u, XQ_RTC_UnInit());
    EXPECT_EQ(std::string::npos, Log().find("rtcStatsUninit fail"));
}

}  // namespace
