// Resumable downloads against a loopback server that serves ranges: what it was asked
// for, what the file ends as, and every answer that must start the file over.
#include <fstream>

#include "download/retry_policy.h"
#include "download_fixture.h"
#include "fault_routes.h"
#include "raw_reply_server.h"
#include "tools/sample-sites/sample_site_server.h"

using namespace download_test;
using sample_sites::FaultBody;
using sample_sites::LoggedRequest;
using sample_sites::RawReplyServer;

namespace {

constexpr size_t SIZE = 300000;
// The validators /fault/file/300000 gives for version 0 of its body.
const std::string ETAG = "\"300000-v0\"";
const std::string DATE = "Thu, 10 Jan 2008 21:20:00 GMT";

class ResumeTest : public DownloadFixture {
protected:
    void SetUp() override {
        DownloadFixture::SetUp();
        m_download->SetResumable(true);
    }
    fs::path Validator() const { return Out().string() + ".validator"; }
    // A partial file: the first `size` bytes of the body, and the validator when one is given.
    void MakePartial(size_t size, const std::string& validator) {
        std::ofstream(Out(), std::ios::binary) << FaultBody(SIZE).substr(0, size);
        if (!validator.empty()) std::ofstream(Validator(), std::ios::binary) << validator << '\n';
    }
    // Downloads `path` with a fresh recorder until it ends; returns the recorder.
    std::unique_ptr<Recorder> Run(const std::string& path) {
        auto recorder = std::make_unique<Recorder>();
        m_download->SetCallback(&Recorder::Proc, recorder.get());
        EXPECT_TRUE(Start(path)) << path;
        EXPECT_TRUE(recorder->WaitForEnd()) << path;
        return recorder;
    }
    // The requests the server got for `path` so far.
    std::vector<LoggedRequest> Requests(const std::string& path) const { return m_server.Log().Matching(path); }
};

TEST_F(ResumeTest, APartialFileGoesOnWhereItEnded) {
    // Either validator serves: the ETag, else the date.
    const struct {
        const char* path;
        std::string validator;
    } cases[] = {
        {"/fault/file/300000?key=etag", ETAG},
        {"/fault/file/300000?key=date&validator=date", DATE},
    };
    for (const auto& [path, validator] : cases) {
        MakePartial(120000, validator);
        const auto recorder = Run(path);
        const std::vector<LoggedRequest> requests = Requests(path);
        ASSERT_EQ(requests.size(), 1u) << path;
        EXPECT_EQ(requests[0].Header("Range"), "bytes=120000-") << path;
        EXPECT_EQ(requests[0].Header("If-Range"), validator) << path;
        EXPECT_EQ(recorder->Codes().back(), DN_COMPLETE) << path;
        EXPECT_TRUE(HasContent(Out(), FaultBody(SIZE))) << path;
        EXPECT_FALSE(fs::exists(Validator())) << path;

        // The progress counts the bytes that were there: the whole size, from 120,000 on.
        const std::vector<Report> reports = recorder->Reports();
        ASSERT_GE(reports.size(), 3u);
        EXPECT_EQ(reports.front().code, DN_START);
        EXPECT_EQ(reports.front().totalBytes, SIZE);
        for (size_t i = 1; i + 1 < reports.size(); ++i) {
            EXPECT_GT(reports[i].bytesRead, 120000u) << i;
            EXPECT_GE(reports[i].percent, 40) << i;
            EXPECT_EQ(reports[i].totalBytes, SIZE) << i;
        }
        EXPECT_EQ(reports[reports.size() - 2].bytesRead, SIZE);
        EXPECT_EQ(reports[reports.size() - 2].percent, 100);
    }
}

TEST_F(ResumeTest, AnyOtherAnswerStartsOver) {
    const struct {
        const char* why;
        const char* path;
        size_t partial;
        std::string validator;
        bool ranged;        // the first request asked for a range
        int version;        // of the body the file must hold
        size_t requests;
    } cases[] = {
        {"the file changed", "/fault/file/300000?key=changed&changing=1", 120000, ETAG, true, 1, 1},
        {"ranges ignored", "/fault/file/300000?key=norange&ranges=0", 120000, ETAG, true, 0, 1},
        {"no validator", "/fault/file/300000?key=novalidator", 120000, "", false, 0, 1},
        {"a weak ETag", "/fault/file/300000?key=weak", 120000, "W/\"300000-v0\"", false, 0, 1},
        // The whole file was there: 416, then the file again from the start.
        {"nothing left", "/fault/file/300000?key=whole", SIZE, ETAG, true, 0, 2},
    };
    for (const auto& c : cases) {
        MakePartial(c.partial, c.validator);
        const auto recorder = Run(c.path);
        const std::vector<LoggedRequest> requests = Requests(c.path);
        ASSERT_EQ(requests.size(), c.requests) << c.why;
        EXPECT_EQ(!requests[0].Header("Range").empty(), c.ranged) << c.why;
        if (requests.size() > 1) {
            EXPECT_TRUE(requests[1].Header("Range").empty()) << c.why;
        }
        EXPECT_EQ(recorder->Codes().back(), DN_COMPLETE) << c.why;
        EXPECT_EQ(recorder->Reports().front().totalBytes, SIZE) << c.why;
        EXPECT_TRUE(HasContent(Out(), FaultBody(SIZE, c.version))) << c.why;
        EXPECT_FALSE(fs::exists(Validator())) << c.why;
    }
}

TEST_F(ResumeTest, ARangeThatDoesNotFitStartsOver) {
    // Asked for bytes 5 on, the server sends bytes 0-9 as a 206: a fragment that is not the
    // rest of the file. The download asks again without a range (and takes the answer).
    RawReplyServer raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n"
                       "ETag: \"x\"\r\n\r\n0123456789");
    ASSERT_TRUE(raw.Start());
    std::ofstream(Out(), std::ios::binary) << "abcde";
    std::ofstream(Validator(), std::ios::binary) << "\"x\"\n";
    ASSERT_TRUE(m_download->StartDownload(Out().string(), raw.Url("/x")));
    ASSERT_TRUE(m_recorder.WaitForEnd());
    EXPECT_EQ(m_recorder.Codes().back(), DN_COMPLETE);
    EXPECT_EQ(ReadFile(Out()), "0123456789");
}

TEST_F(ResumeTest, AStopKeepsThePartialAndTheNextStartFinishesIt) {
    const std::string path = "/fault/file/300000?key=stop&slow=5";
    Recorder first;
    m_download->SetCallback(&Recorder::Proc, &first);
    ASSERT_TRUE(Start(path));
    ASSERT_TRUE(first.WaitForCode(DN_PROGRESS, 20000));
    m_download->StopDownload(false);
    EXPECT_EQ(first.FailReason(), 0);
    const uintmax_t kept = fs::file_size(Out());
    EXPECT_GE(kept, 20000u);
    EXPECT_LT(kept, SIZE);
    EXPECT_EQ(ReadFile(Validator()), ETAG + "\n");

    const auto second = Run(path);
    const std::vector<LoggedRequest> requests = Requests(path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(second->Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(HasContent(Out(), FaultBody(SIZE)));
    EXPECT_FALSE(fs::exists(Validator()));
}

TEST_F(ResumeTest, FailuresKeepThePartialAndSayWhetherToTryAgain) {
    // Cut off halfway twice, then served: each try goes on from where the last one ended.
    const std::string cut = "/fault/file/300000?key=cut&fail=2&failby=drop";
    const auto firstTry = Run(cut);
    EXPECT_EQ(firstTry->FailReason(), DOWNLOAD_INCOMPLETE);
    EXPECT_TRUE(IsRetryableDownloadFailure(firstTry->FailReason()));
    EXPECT_EQ(fs::file_size(Out()), SIZE / 2);
    EXPECT_EQ(Run(cut)->FailReason(), DOWNLOAD_INCOMPLETE);
    EXPECT_EQ(fs::file_size(Out()), SIZE / 2 + SIZE / 4);
    EXPECT_EQ(Run(cut)->Codes().back(), DN_COMPLETE);
    std::vector<std::string> ranges;
    for (const LoggedRequest& request : Requests(cut)) ranges.push_back(request.Header("Range"));
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=150000-", "bytes=225000-"}));
    EXPECT_TRUE(HasContent(Out(), FaultBody(SIZE)));

    // 503 twice: the partial and its validator stay as they were, then it goes on.
    MakePartial(100000, ETAG);
    const std::string busy = "/fault/file/300000?key=busy&fail=2";
    for (int i = 0; i < 2; ++i) {
        const int reason = Run(busy)->FailReason();
        EXPECT_EQ(reason, 503);
        EXPECT_TRUE(IsRetryableDownloadFailure(reason));
        EXPECT_EQ(fs::file_size(Out()), 100000u);
        EXPECT_EQ(ReadFile(Validator()), ETAG + "\n");
    }
    EXPECT_EQ(Run(busy)->Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(HasContent(Out(), FaultBody(SIZE)));

    // 404: not worth another try; the partial stays until the job goes.
    MakePartial(100000, ETAG);
    const int reason = Run("/fault/status/404")->FailReason();
    EXPECT_EQ(reason, 404);
    EXPECT_FALSE(IsRetryableDownloadFailure(reason));
    EXPECT_EQ(fs::file_size(Out()), 100000u);
    CInternetDownload::DeletePartialFile(Out().string());
    EXPECT_FALSE(fs::exists(Out()));
    EXPECT_FALSE(fs::exists(Validator()));
}

TEST_F(ResumeTest, WithoutResumableAFailureDeletesThePartial) {
    m_download->SetResumable(false);
    MakePartial(100000, ETAG);
    const std::string path = "/fault/file/300000?key=off&fail=1&failby=drop";
    EXPECT_EQ(Run(path)->FailReason(), DOWNLOAD_INCOMPLETE);
    EXPECT_FALSE(fs::exists(Out()));
    EXPECT_FALSE(fs::exists(Validator()));
    EXPECT_TRUE(Requests(path)[0].Header("Range").empty());  // the partial was not used
}

}  // namespace

namespace {

// The sample services' clips are served in ranges too: a real FLV resumed, restarted when
// the clip "changed" or when ranges are ignored.
TEST(SampleClipResume, ModesOfTheClipServer) {
    CSampleSiteServer server;
    ASSERT_TRUE(server.Start());
    const SampleVideo& video = kSampleVideos[0];
    const std::string url = ExpectedFlvUrl(video, server.HostPort());
    const std::string clip = ReadFile(server.ClipFile(video));
    ASSERT_GT(clip.size(), 10000u);
    const fs::path out = fs::path(std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "/tmp") / "clip.flv";
    CInternetDownload::DeletePartialFile(out.string());
    CInternetDownload download;
    download.SetResumable(true);

    const struct {
        const char* why;
        sample_sites::RangeMode mode;
        bool resumed;
    } cases[] = {
        {"ranges", {.failFirst = 1, .failByDrop = true}, true},
        {"a changing clip", {.changing = true, .failFirst = 1, .failByDrop = true}, false},
        {"ranges ignored", {.ranges = false, .failFirst = 1, .failByDrop = true}, false},
    };
    for (const auto& c : cases) {
        server.SetClipMode(c.mode);
        server.ClearRequests();
        Recorder cut, second;
        download.SetCallback(&Recorder::Proc, &cut);
        ASSERT_TRUE(download.StartDownload(out.string(), url));
        ASSERT_TRUE(cut.WaitForEnd());
        EXPECT_EQ(cut.FailReason(), DOWNLOAD_INCOMPLETE) << c.why;
        const uintmax_t kept = fs::file_size(out);
        EXPECT_EQ(kept, clip.size() / 2) << c.why;

        // Started over, the kept half is not used: spoil it to show that.
        if (!c.resumed) std::ofstream(out, std::ios::binary) << std::string(kept, 'x');
        download.SetCallback(&Recorder::Proc, &second);
        ASSERT_TRUE(download.StartDownload(out.string(), url));
        ASSERT_TRUE(second.WaitForEnd());
        EXPECT_EQ(second.Codes().back(), DN_COMPLETE) << c.why;
        EXPECT_TRUE(ReadFile(out) == clip) << c.why;
        const std::vector<sample_sites::LoggedRequest> requests = server.LoggedRequests();
        ASSERT_EQ(requests.size(), 2u) << c.why;
        EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(kept) + "-") << c.why;
        EXPECT_FALSE(requests[1].Header("If-Range").empty()) << c.why;
        // Resumed, the reports count the kept half.
        if (c.resumed) {
            EXPECT_GT(second.Reports()[1].bytesRead, kept) << c.why;
        }
    }
    CInternetDownload::DeletePartialFile(out.string());
}

}  // namespace
