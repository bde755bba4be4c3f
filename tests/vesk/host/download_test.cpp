// Resumable downloads against a local server that misbehaves: cut
// connections, stalls, wrong content, HTTP errors and "already complete".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_server.hpp"
#include "stub_path.hpp"
#include "vesk/host/bootstrap.hpp"
#include "vesk/host/config.hpp"
#include "vesk/host/download.hpp"
#include "vesk/host/sha256.hpp"

namespace {

using namespace vesk::host;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

std::string payload(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

std::string sha_of(const std::string& s) {
  Sha256 h;
  h.update(s);
  return h.hex_digest();
}

DownloadOptions fast_options() {
  DownloadOptions o;
  o.connect_timeout = 5;
  o.stall_seconds = 1;
  o.stall_bytes_per_second = 1;
  o.retries = 3;
  o.backoff = 0;
  return o;
}

class DownloadTest : public ::testing::Test {
 protected:
  qm_test::TempDir dir_;
  qm_test::FakeServer server_;
  fs::path dest_ = dir_.path() / "sub" / "model.gguf";
  std::vector<std::string> texts_;
  ProgressFn record_ = [this](const std::string& t) { texts_.push_back(t); };

  DownloadRequest request(const std::string& path, const std::string& sha = "") {
    return {server_.url(path), sha, dest_, "model", false};
  }
};

TEST_F(DownloadTest, CutConnectionResumesWithRangeAndEndsByteIdentical) {
  const std::string data = payload(300'000);
  server_.serve_file("/m", data, {100'000, 2, false});  // two responses cut short
  server_.start();
  const Result r = download_file(request("/m", sha_of(data)), record_, fast_options());
  ASSERT_TRUE(r.ok) << r.result;
  EXPECT_EQ(r.result, dest_.string());
  EXPECT_EQ(qm_test::read_text(dest_), data);
  EXPECT_FALSE(fs::exists(dest_.string() + ".part"));
  const auto ranges = server_.range_headers("/m");
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1], "bytes=100000-");
  EXPECT_EQ(ranges[2], "bytes=200000-");
  ASSERT_FALSE(texts_.empty());
  EXPECT_EQ(texts_.front(), "Downloading model\u2026 0 B");
  EXPECT_EQ(texts_.back(), "Downloaded model (300.0 KB)");
  struct stat st {};
  ASSERT_EQ(::stat(dest_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(DownloadTest, PartialFileFromAnEarlierRunIsResumed) {
  const std::string data = payload(50'000);
  qm_test::write_text(dest_.string() + ".part", data.substr(0, 20'000));
  server_.serve_file("/m", data);
  server_.start();
  const Result r = download_file(request("/m", sha_of(data)), record_, fast_options());
  ASSERT_TRUE(r.ok) << r.result;
  EXPECT_EQ(qm_test::read_text(dest_), data);
  EXPECT_EQ(server_.range_headers("/m"), std::vector<std::string>{"bytes=20000-"});
  EXPECT_EQ(texts_.front(), "Downloading model\u2026 20.0 KB");
}

TEST_F(DownloadTest, WrongChecksumIsRefusedAndThePartialDeleted) {
  const std::string data = payload(10'000);
  server_.serve_file("/m", data);
  server_.start();
  const Result r = download_file(request("/m", std::string(64, '0')), record_, fast_options());
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.result, HasSubstr("checksum mismatch"));
  EXPECT_THAT(r.result, HasSubstr(sha_of(data)));
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_FALSE(fs::exists(dest_.string() + ".part"));
}

TEST_F(DownloadTest, RangeNotSatisfiableOnAWholePartialCountsAsDone) {
  const std::string data = payload(4'096);
  qm_test::write_text(dest_.string() + ".part", data);
  server_.serve_file("/m", data);
  server_.start();
  const Result r = download_file(request("/m", sha_of(data)), record_, fast_options());
  ASSERT_TRUE(r.ok) << r.result;
  EXPECT_EQ(qm_test::read_text(dest_), data);
  EXPECT_EQ(server_.requests("/m"), 1u);
}

TEST_F(DownloadTest, PartialLargerThanTheFileStartsOver) {
  const std::string data = payload(4'096);
  qm_test::write_text(dest_.string() + ".part", data + "garbage beyond the end");
  server_.serve_file("/m", data);
  server_.start();
  const Result r = download_file(request("/m"), record_, fast_options());
  ASSERT_TRUE(r.ok) << r.result;
  EXPECT_EQ(qm_test::read_text(dest_), data);
}

TEST_F(DownloadTest, StalledServerIsGivenUpWithAClearError) {
  server_.serve_file("/m", payload(1'000), {std::string::npos, 0, true});
  server_.start();
  DownloadOptions o = fast_options();
  o.retries = 1;
  const Result r = download_file(request("/m"), record_, o);
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.result, HasSubstr("failed after 2 attempts"));
  EXPECT_THAT(r.result, HasSubstr("stalled"));
  EXPECT_EQ(server_.requests("/m"), 2u);
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(DownloadTest, HttpErrorsAreReportedAndOnlyServerErrorsRetried) {
  server_.serve_statuses("/missing", {404});
  server_.serve_statuses("/busy", {503, 503, 503, 503, 503});
  server_.start();
  const Result missing = download_file(request("/missing"), record_, fast_options());
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.result, StartsWith("HTTP 404 from " + server_.url("/missing")));
  EXPECT_EQ(server_.requests("/missing"), 1u);

  const Result busy = download_file(request("/busy"), record_, fast_options());
  EXPECT_FALSE(busy.ok);
  EXPECT_THAT(busy.result, HasSubstr("HTTP 503"));
  EXPECT_EQ(server_.requests("/busy"), 4u);
}

TEST_F(DownloadTest, CancelStopsBeforeTheNextAttempt) {
  server_.serve_file("/m", payload(1'000));
  server_.start();
  std::atomic<bool> cancel{true};
  DownloadOptions o = fast_options();
  o.cancel = &cancel;
  const Result r = download_file(request("/m"), record_, o);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.result, "download cancelled");
  EXPECT_EQ(server_.requests("/m"), 0u);
}

class BootstrapDownloadTest : public qm_test::TempHomeTest {
 protected:
  qm_test::FakeServer server_;
};

TEST_F(BootstrapDownloadTest, ModelAndServerComeFromTheConfiguredSources) {
  const std::string model = payload(64'000);
  const std::string binary = "#!/bin/sh\necho fake server\n";
  server_.serve_file("/model.gguf", model, {30'000, 1, false});
  server_.serve_file("/llama-server", binary);
  server_.start();
  vesk::config::VeskConfig cfg = vesk::config::load_config();
  cfg.downloads.model = {server_.url("/model.gguf"), sha_of(model), "gemma.gguf"};
  cfg.downloads.server = {server_.url("/llama-server"), "", "llama-server"};
  vesk::config::save_config(cfg);

  EXPECT_EQ(vesk::bootstrap::get_model_path(), "");
  std::vector<std::string> texts;
  const Result m = vesk::bootstrap::download_model([&](const std::string& t) { texts.push_back(t); }, fast_options());
  ASSERT_TRUE(m.ok) << m.result;
  const fs::path model_file = home() / ".local/share/quillmere/models/gemma.gguf";
  EXPECT_EQ(m.result, model_file.string());
  EXPECT_EQ(qm_test::read_text(model_file), model);
  EXPECT_EQ(vesk::bootstrap::get_model_path(), model_file.string());
  EXPECT_EQ(texts.back(), "Downloaded model (64.0 KB)");

  const Result s = vesk::bootstrap::download_zevuvoveri_binary([](const std::string&) {}, fast_options());
  ASSERT_TRUE(s.ok) << s.result;
  const fs::path bin = home() / ".local/share/quillmere/bin/llama-server";
  EXPECT_EQ(s.result, bin.string());
  struct stat st {};
  ASSERT_EQ(::stat(bin.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(vesk::bootstrap::_zevuvoveri_binary_path(), bin.string());
}

TEST_F(BootstrapDownloadTest, ModelFileNameMayNotLeaveTheModelsFolder) {
  vesk::config::VeskConfig cfg = vesk::config::load_config();
  cfg.downloads.model.file_name = "../../escape.gguf";
  vesk::config::save_config(cfg);
  const Result r = vesk::bootstrap::download_model([](const std::string&) {}, fast_options());
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.result, HasSubstr("invalid model file name"));
}

}  // namespace
