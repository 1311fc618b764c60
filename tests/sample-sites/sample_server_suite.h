#pragma once
// One sample server on a free loopback port for all tests of a suite, and GET on it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "tools/sample-sites/sample_site_server.h"

class SampleServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new CSampleSiteServer;
        std::string error;
        ASSERT_TRUE(server->Start(0, &error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    // GET of a path or of an absolute "http://host:port/..." address on the sample server.
    static httplib::Result Get(const std::string& target, const httplib::Headers& headers = {})
    {
        std::string path = target;
        const std::string base = server->BaseUrl();
        if (path.starts_with(base))
            path.erase(0, base.size());
        httplib::Client client("127.0.0.1", server->port());
        client.set_read_timeout(30, 0);
        return client.Get(path.c_str(), headers);
    }

    static inline CSampleSiteServer* server = nullptr;
};
