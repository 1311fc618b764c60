#pragma once
// What the download tests share: a check of a file's contents, a recorder of the
// downloader's reports and a fixture with a fault server, a fresh folder and a downloader
// that reports to the recorder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/internet_download.h"
#include "fault_server.h"
#include "support/test_files.h"

namespace download_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto DEAD_MAN = 30s;

struct Report {
    int jobId, code, reserved, percent;
    uint64_t bytesRead, totalBytes;
    void* notifyWnd;
    std::thread::id thread;
};

// Records the reports; can answer "cancel" at the n-th report of a code.
class Recorder {
public:
    static int Proc(int jobId, int code, int reserved, int percent, uint64_t bytesRead, uint64_t totalBytes,
                    void* notifyWnd) {
        auto* self = static_cast<Recorder*>(notifyWnd);
        if (code == DN_FAIL || code == DN_COMPLETE) std::this_thread::sleep_for(self->endDelay);
        if (code == DN_PROGRESS && self->firstProgressDelay.count() > 0) {
            std::this_thread::sleep_for(self->firstProgressDelay);
            self->firstProgressDelay = {};
        }
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_reports.push_back({jobId, code, reserved, percent, bytesRead, totalBytes, notifyWnd,
                                   std::this_thread::get_id()});
        self->m_changed.notify_all();
        int seen = 0;
        for (const Report& r : self->m_reports) seen += r.code == code;
        return code == self->cancelCode && seen == self->cancelAt ? 1 : 0;
    }
    // Waits for DN_COMPLETE or DN_FAIL; false after the dead-man limit.
    bool WaitForEnd() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, DEAD_MAN, [this] {
            return !m_reports.empty() && (m_reports.back().code == DN_COMPLETE || m_reports.back().code == DN_FAIL);
        });
    }
    bool WaitForCode(int code, uint64_t minBytesRead = 0) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, DEAD_MAN, [&] {
            for (const Report& r : m_reports)
                if (r.code == code && r.bytesRead >= minBytesRead) return true;
            return false;
        });
    }
    std::vector<Report> Reports() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reports;
    }
    std::vector<int> Codes() {
        std::vector<int> codes;
        for (const Report& r : Reports()) codes.push_back(r.code);
        return codes;
    }
    // The reason of the DN_FAIL that ended the download (-1 when it did not fail).
    int FailReason() {
        const std::vector<Report> reports = Reports();
        return !reports.empty() && reports.back().code == DN_FAIL ? reports.back().reserved : -1;
    }

    int cancelCode = 0;
    int cancelAt = 0;
    std::chrono::milliseconds endDelay{0};  // a slow window: the last report takes this long
    std::chrono::milliseconds firstProgressDelay{0};  // the first progress report takes this long

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

using test_files::ReadFile;

// Compares file contents without printing kilobytes of binary on a mismatch.
inline ::testing::AssertionResult HasContent(const fs::path& path, const std::string& expected) {
    const std::string actual = ReadFile(path);
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << actual.size() << " bytes, expected "
                                         << expected.size() << (actual.size() == expected.size() ? " (contents differ)" : "");
}

// An empty folder of the running test: prefix + the test's name, under the cache folder.
inline fs::path FreshTestFolder(const std::string& prefix) {
    const fs::path dir = fs::path(std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "/tmp") /
                         (prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = FreshTestFolder("download-");
        ASSERT_TRUE(m_server.Start());
        m_download = std::make_unique<CInternetDownload>();
        m_download->SetCallback(&Recorder::Proc, &m_recorder);
        m_download->m_nJobId = 7;
    }
    void TearDown() override {
        m_download.reset();
        m_server.Stop();
        fs::remove_all(m_dir);
    }
    bool Start(const std::string& path) {
        return m_download->StartDownload(Out().string(), m_server.Url(path), 80, "GET");
    }
    fs::path Out() const { return m_dir / "video.flv"; }

    sample_sites::FaultServer m_server;
    fs::path m_dir;
    Recorder m_recorder;
    std::unique_ptr<CInternetDownload> m_download;
};

}  // namespace download_test
