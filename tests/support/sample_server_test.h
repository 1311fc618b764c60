#pragma once
// A test suite with one sample server (the services, the web pages and the fault routes) on a
// free loopback port, its clips kept in the test program's home between runs.
#include "tools/sample-sites/sample_site_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

struct SampleServerTest : ::testing::Test {
    static inline CSampleSiteServer* server = nullptr;

    static void SetUpTestSuite()
    {
        server = new CSampleSiteServer(std::filesystem::path(std::getenv("HOME")) / "clips");
        ASSERT_TRUE(server->Start());
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
};
