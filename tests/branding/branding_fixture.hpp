// A branding manager on a temporary folder, with a test HTTPS server for its downloads.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/branding/manager.hpp"
#include "images.hpp"
#include "net/http.hpp"
#include "support/test_server.hpp"
#include "support/test_support.hpp"

namespace launcher::branding::testing {

class BrandingTest : public ::testing::Test {
 protected:
  void SetUp() override { net::set_development_ca_file(server.ca_file()); }
  void TearDown() override { net::set_development_ca_file(""); }

  // Serves `bytes` at `path` and returns its description.
  remoteconfig::UIAsset publish(const std::string& path, const std::string& bytes, const std::string& type,
                                std::int64_t w, std::int64_t h) {
    server.serve(path, testsupport::Reply::ok(bytes, type));
    return Describe(server.url(path), bytes, type, w, h);
  }

  // What the page would receive for a GET of `path`: the status, and the body read from the file.
  std::pair<int, std::string> get(std::string_view path) {
    auto res = manager.Serve({.method = "GET", .path = std::string(path), .headers = {}});
    if (!res) return {0, ""};
    return {res->status, body_of(*res)};
  }

  static std::string body_of(const ServeResponse& res) {
    if (res.file_path.empty()) return res.body;
    std::ifstream in(res.file_path, std::ios::binary);
    std::string out(res.length, '\0');
    in.seekg(static_cast<std::streamoff>(res.offset));
    in.read(out.data(), static_cast<std::streamsize>(res.length));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(branding_dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(branding_dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testsupport::TestServer server;
  testsupport::TempDir dir;
  std::string branding_dir = (dir / "cache/branding").string();
  std::string manifest_path = (dir / "cache/branding/manifest.json").string();
  net::Client http;
  Manager manager{branding_dir, manifest_path, http, std::chrono::seconds(3)};
};

}  // namespace launcher::branding::testing
