// Downloads against replies that end early in ways only their lengths show:
// a 206 covering less than the rest of the file, and a body shorter than
// the file kind's signature.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_server.hpp"
#include "stub_path.hpp"
#include "vesk/host/download.hpp"

namespace {

using namespace vesk::host;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

DownloadOptions quick(int retries) {
  DownloadOptions o;
  o.connect_timeout = 5;
  o.stall_seconds = 2;
  o.stall_bytes_per_second = 1;
  o.retries = retries;
  o.backoff = 0.01;
  return o;
}

class DownloadSlips : public ::testing::Test {
 protected:
  qm_test::TempDir dir_;
  qm_test::FakeServer server_;
  fs::path dest_ = dir_.path() / "model.gguf";
  std::string part() const { return dest_.string() + ".part"; }
  ProgressFn ignore_ = [](const std::string&) {};
};

// The partial holds 1000 bytes; the server answers every request with bytes
// 1000-1999 of 5000. Whatever the retries make of it, 2000 bytes are not
// the file: nothing is installed and what arrived stays for a later resume.
TEST_F(DownloadSlips, RangeThatCoversOnlyPartOfTheRestInstallsNothing) {
  const std::string file = "GGUF" + std::string(4996, 'x');
  qm_test::write_text(part(), file.substr(0, 1000));
  server_.http().Get("/m", [&](const httplib::Request& req, httplib::Response& res) {
    const_cast<httplib::Request&>(req).ranges.clear();  // answered by hand below
    res.status = 206;
    res.set_header("Content-Range", "bytes 1000-1999/5000");
    res.set_content(file.substr(1000, 1000), "application/octet-stream");
  });
  server_.start();
  const Result r = download_file({server_.url("/m"), "", dest_, "model", false, gguf_model_signature()}, ignore_,
                                 quick(0));
  EXPECT_FALSE(r.ok) << r.result;
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_EQ(qm_test::read_text(part()), file.substr(0, 2000));
}

// "<ht" with Content-Length 3 cannot be a GGUF file: refused on the first
// reply, naming its bytes, with the retry budget untouched.
TEST_F(DownloadSlips, BodyShorterThanTheSignatureIsRefusedAtOnce) {
  server_.serve_body("/m", 200, "<ht", "application/octet-stream");
  server_.start();
  const Result r = download_file({server_.url("/m"), "", dest_, "model", false, gguf_model_signature()}, ignore_,
                                 quick(3));
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.result, HasSubstr("not a GGUF model file (it starts with 3C 68 74)"));
  EXPECT_EQ(server_.requests("/m"), 1u);
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_FALSE(fs::exists(part()));
}

}  // namespace
