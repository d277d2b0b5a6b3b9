#pragma once

// What the command line's check tests share: a list file, pages with and without the
// feature, and a refused port.
#include "cli/cli_runner.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/loopback_tcp_server.h"
#include "support/temp_dir.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pv::cli {

class CliTest : public testing::Test {
protected:
    std::string ListFile(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\r\n";
        }
        const std::string path = dir_.File("list.txt");
        testing_support::WriteBytes(path, text);
        return path;
    }
    static std::string Address(const testing_support::LoopbackHttpServer& server) {
        return "127.0.0.1:" + std::to_string(server.Port());
    }

    testing_support::TempDir dir_;
    testing_support::LoopbackHttpServer withFeature_{[](const testing_support::RecordedRequest&) {
        return testing_support::Reply::Page(testing_support::kFeaturePageUtf8);
    }};
    testing_support::LoopbackHttpServer withoutFeature_{
        [](const testing_support::RecordedRequest&) {
            return testing_support::Reply::Page("plain");
        }};
    testing_support::RefusingLoopbackPort refusing_;
    std::string refused_ = "127.0.0.1:" + std::to_string(refusing_.Port());
};

// The checks hold on both engines: --engine threads and --engine event.
class CliEngineTest : public CliTest, public testing::WithParamInterface<const char*> {};

} // namespace pv::cli
