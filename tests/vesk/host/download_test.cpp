// Resumable downloads against a local server that misbehaves: cut
// connections, stalls, drips, wrong content, HTTP errors, oversized headers,
// foreign redirects and "already complete"; and a disk too small for the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>

#include "fake_server.hpp"
#include "stub_path.hpp"
#include "vesk/host/bootstrap.hpp"
#include "vesk/host/config.hpp"
#include "vesk/host/download.hpp"
#include "vesk/host/sha256.hpp"

namespace {

using namespace vesk::host;
using ::testing::HasSubstr;
using ::testing::Not;
using qm_test::FileBehaviour;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Builds deterministic filler bytes from a 32-bit linear congruential sequence seeded at 12345, so
// every run serves the same content and checksums stay comparable. Unsigned overflow wraps by
// definition, which the recurrence relies on.
std::string payload(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    // Keeps bits 16 to 23 of the state rather than the low byte, whose bits repeat with very short
    // periods in a power-of-two-modulus generator.
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Hex SHA-256 of the whole string, in the form the tests pass as a DownloadRequest's expected
// checksum and look for in mismatch messages.
std::string sha_of(const std::string& s) {
  Sha256 h;
  h.update(s);
  return h.hex_digest();
}

// Compares file contents without printing megabytes when they differ.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // The four-iterator mismatch stops at the shorter range, so when one string is a prefix of the
  // other the reported offset is the shorter length; for example, 100 bytes received of 300
  // expected reports offset 100.
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                       << " were expected; they differ from offset " << (diff.first - got.begin());
}

// Zero backoff lets retries run back to back. With retries = 3, a download whose attempts never
// bring usable bytes makes 4 requests, as the 503 and drip tests count.
DownloadOptions fast_options() {
  DownloadOptions o;
  o.connect_timeout = 5;
  o.stall_seconds = 1;
  o.stall_bytes_per_second = 1;
  o.retries = 3;
  o.backoff = 0;
  return o;
}

// dest_ sits in a "sub" folder that does not exist yet, so each download must create its parent.
// dest_ is declared after dir_, so dir_ is already built when dest_'s initializer calls
// dir_.path().
class DownloadTest : public ::testing::Test {
 protected:
  qm_test::TempDir dir_;
  qm_test::FakeServer server_;
  fs::path dest_ = dir_.path() / "sub" / "model.gguf";
  std::vector<std::string> texts_;
  // Collects every progress text so tests can check the first and last messages.
  ProgressFn record_ = [this](const std::string& t) { texts_.push_back(t); };

  // Fills DownloadRequest in aggregate order: URL, checksum, destination, label "model", a false
  // flag, and the expected file signature.
  DownloadRequest request(const std::string& path, const std::string& sha = "",
                          std::optional<FileSignature> expect = std::nullopt) {
    return {server_.url(path), sha, dest_, "model", false, std::move(expect)};
  }
  std::string part() const { return dest_.string() + ".part"; }
};

// Each of the first two responses is cut after 100000 bytes, so three requests are needed: the
// first without Range, then resumes at 100000 and 200000. The final text shows 300000 bytes as
// "300.0 KB", which means sizes are counted in units of 1000.
TEST_F(DownloadTest, CutConnectionResumesWithRangeAndEndsByteIdentical) {
  const std::string data = payload(300'000);
  // Aggregate FileBehaviour: cut after 100000 bytes, for two responses, with the last flag off.
  server_.serve_file("/m", data, {100'000, 2, false});  // two responses cut short
  server_.start();
  const Result r = download_file(request("/m", sha_of(data)), record_, fast_options());
  ASSERT_TRUE(r.ok) << r.result;
  EXPECT_EQ(r.result, dest_.string());
  EXPECT_TRUE(same_bytes(qm_test::read_text(dest_), data));
  EXPECT_FALSE(fs::exists(dest_.string() + ".part"));
  const auto ranges = server_.range_headers("/m");
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1], "bytes=100000-");
  EXPECT_EQ(ranges[2], "bytes=200000-");
  ASSERT_FALSE(texts_.empty());
  EXPECT_EQ(texts_.front(), "Downloading model\u2026 0 B");
  EXPECT_EQ(texts_.back(), "Downloaded model (300.0 KB)");
  // The installed model must carry mode 0644, regardless of the mode the partial file had.
  struct stat st {};
  ASSERT_EQ(::stat(dest_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A 20000-byte .part from an earlier run leads to a single Range request from byte 20000, and the
// first progress text already counts those bytes as 20.0 KB.
TEST_F(DownloadTest, PartialFileFromAnEarlierRunIsResumed) {
  const std::string data = payload(50'000);
  qm_test::write_text(dest_.string() + ".part", data.substr(0, 20'000));
  server_.serve_file("/m", data);
  server_.start();
  const Result r = download_file(request("/m", sha_of(data)), record_, fast_options());
  ASSERT_TRUE(r.ok) << r.result;
  EXPECT_TRUE(same_bytes(qm_test::read_text(dest_), data));
  EXPECT_EQ(server_.range_headers("/m"), std::vector<std::string>{"bytes=20000-"});
  EXPECT_EQ(texts_.front(), "Downloading model\u2026 20.0 KB");
}

// Sixty-four zeros is a well-formed digest that the payload does not have. The error quotes the
// actual digest, and the partial is deleted rather than kept for a resume.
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

// The partial already holds all 4096 bytes, so the range request starting at 4096 lies past the
// end. That answer is taken as completion after the checksum passes, with no second request.
TEST_F(DownloadTest, RangeNotSatisfiableOnAWholePartialCountsAsDone) {
  const std::string data = payload(4'096);
  qm_test::write_text(dest_.string() + ".part", data);
  server_.serve_file("/m", data);
  server_.start();
  const Result r = download_file(request("/m", sha_of(data)), record_, fast_options());
  ASSERT_TRUE(r.ok) << r.result;
  EXPECT_TRUE(same_bytes(qm_test::read_text(dest_), data));
  EXPECT_EQ(server_.requests("/m"), 1u);
}

// A partial longer than the served file cannot be a prefix of it, so the download starts over, and
// the extra bytes do not survive into the result.
TEST_F(DownloadTest, PartialLargerThanTheFileStartsOver) {
  const std::string data = payload(4'096);
  qm_test::write_text(dest_.string() + ".part", data + "garbage beyond the end");
  server_.serve_file("/m", data);
  server_.start();
  const Result r = download_file(request("/m"), record_, fast_options());
  ASSERT_TRUE(r.ok) << r.result;
  EXPECT_TRUE(same_bytes(qm_test::read_text(dest_), data));
}

// The server never sends a byte and never closes. With retries = 1 this gives exactly 2 attempts,
// each ended by the stall limit, and the error says so.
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

// A 404 is final after one request. A 503 is retried until the budget runs out: retries = 3 means
// 4 requests, so the fifth queued 503 is never served.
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

// The cancel flag is set before the call, so the check happens before the first request and the
// server sees nothing.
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

// TempHomeTest gives each test its own home folder, so the config and the data folders below it
// start out empty.
class BootstrapDownloadTest : public qm_test::TempHomeTest {
 protected:
  qm_test::FakeServer server_;
};

// The config is saved before the bootstrap calls, which read the sources from it. The model is cut
// once at 30000 bytes and resumed, while the binary has no checksum.
TEST_F(BootstrapDownloadTest, ModelAndServerComeFromTheConfiguredSources) {
  const std::string model = "GGUF" + payload(64'000);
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
  EXPECT_TRUE(same_bytes(qm_test::read_text(model_file), model));
  EXPECT_EQ(vesk::bootstrap::get_model_path(), model_file.string());
  EXPECT_EQ(texts.back(), "Downloaded model (64.0 KB)");  // 64 004 bytes

  const Result s = vesk::bootstrap::download_zevuvoveri_binary([](const std::string&) {}, fast_options());
  ASSERT_TRUE(s.ok) << s.result;
  const fs::path bin = home() / ".local/share/quillmere/bin/llama-server";
  EXPECT_EQ(s.result, bin.string());
  struct stat st {};
  ASSERT_EQ(::stat(bin.c_str(), &st), 0);
  // The binary is installed with mode 0755 so it can be run, unlike the model's 0644.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(vesk::bootstrap::_zevuvoveri_binary_path(), bin.string());
}

// A "../.." file name is refused with "invalid model file name". This test starts no server, so
// the refusal comes before any network request.
TEST_F(BootstrapDownloadTest, ModelFileNameMayNotLeaveTheModelsFolder) {
  vesk::config::VeskConfig cfg = vesk::config::load_config();
  cfg.downloads.model.file_name = "../../escape.gguf";
  vesk::config::save_config(cfg);
  const Result r = vesk::bootstrap::download_model([](const std::string&) {}, fast_options());
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.result, HasSubstr("invalid model file name"));
}

// n bytes in total, the first four being "GGUF"; for example, gguf(200000) is 4 + 199996 bytes. An
// n below 4 would wrap the size_t subtraction.
std::string gguf(std::size_t n) { return "GGUF" + payload(n - 4); }

// Replies that are not the whole file must never be installed, and a reply
// that is not the file at all must not cost the partial file already on disk.
TEST_F(DownloadTest, IncompleteOrForeignRepliesAreNeverInstalled) {
  const std::string model = gguf(200'000);
  const std::string page = "<!DOCTYPE html><html><body>Sign in to the network</body></html>";
  // "\x7F" is kept as its own literal because a hex escape would otherwise swallow the following
  // "E", which is also a hex digit. The explicit length 4 takes exactly the four header bytes.
  const std::string elf = std::string("\x7F" "ELF", 4) + payload(50'000);
  FileBehaviour html;
  html.content_type = "text/html";
  html.ignore_range = true;
  FileBehaviour ignore_range;
  ignore_range.ignore_range = true;
  FileBehaviour no_length_cut;
  no_length_cut.no_length = true;
  // No Content-Length, and every response is cut at 100000 bytes. The 1000 cut times exceed any
  // number of attempts, so every attempt is cut.
  no_length_cut.cut_after = 100'000;
  no_length_cut.cut_times = 1000;
  FileBehaviour bare_416;
  bare_416.bare_416 = true;
  struct Case {
    const char* name;
    std::string content;
    FileBehaviour how;
    std::string partial;                      // on disk before the download
    std::optional<FileSignature> expect;
    bool ok;
    std::string part_after;                   // the .part file after a failure ("" = none)
    const char* says;                         // in the failure
  };
  // Each case is one reply shape. An empty part_after means the .part file must be gone after the
  // failure, and says is only checked when the case fails.
  const std::vector<Case> cases = {
      {"no length, closed halfway", model, no_length_cut, "", gguf_model_signature(), false, model.substr(0, 100'000),
       "did not say how large"},
      {"a web page as the model", page, html, "", gguf_model_signature(), false, "", "web page (text/html)"},
      {"a web page in answer to a Range request", page, html, model.substr(0, 1'000), gguf_model_signature(),
       false, model.substr(0, 1'000), "The partial download is kept"},
      {"a web page without its type, checked by its first bytes", page, ignore_range, model.substr(0, 1'000),
       gguf_model_signature(), false, model.substr(0, 1'000), "not a GGUF model file (it starts with 3C 21 44 4F"},
      {"the whole file again in answer to a Range request", model, ignore_range, model.substr(0, 1'000),
       gguf_model_signature(), true, "", ""},
      {"416 without Content-Range asks for the whole file", model, bare_416, model.substr(0, 70'000),
       gguf_model_signature(), true, "", ""},
      {"a partial of something else is not resumed", model, {}, "not a model at all", gguf_model_signature(), true,
       "", ""},
      {"an executable", elf, {}, "", executable_signature(), true, "", ""},
      {"an archive is not an executable", "PK\x03\x04" + payload(1'000), {}, "", executable_signature(), false, "",
       "not an executable program"},
      {"a web page with no kind expected", page, html, "", std::nullopt, false, "", "web page"},
  };
  // A fresh server per case keeps request counts and behaviours from carrying over, and the old
  // destination and partial are removed first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qm_test::FakeServer server;
    server.serve_file("/f", c.content, c.how);
    server.start();
    fs::remove(dest_);
    fs::remove(part());
    // An empty partial string means no .part file is written, so a zero-byte partial cannot be
    // expressed here.
    if (!c.partial.empty()) qm_test::write_text(part(), c.partial);
    DownloadRequest req{server.url("/f"), "", dest_, "model", false, c.expect};
    const Result r = download_file(req, record_, fast_options());
    EXPECT_EQ(r.ok, c.ok) << r.result;
    if (c.ok) {
      EXPECT_TRUE(same_bytes(qm_test::read_text(dest_), c.content));
      EXPECT_FALSE(fs::exists(part()));
    } else {
      EXPECT_THAT(r.result, HasSubstr(c.says));
      EXPECT_FALSE(fs::exists(dest_));
      // The partial must exist exactly when a kept content is listed, and then it must match that
      // content byte for byte.
      EXPECT_EQ(fs::exists(part()), !c.part_after.empty());
      if (!c.part_after.empty()) {
        EXPECT_TRUE(same_bytes(qm_test::read_text(part()), c.part_after));
      }
    }
  }
}

// The partial is 1 MB of 3 MB, so a 416 with no Content-Range cannot mean the file is complete.
// The second request is sent without Range and fetches the whole file.
TEST_F(DownloadTest, RangeNotSatisfiableWithoutContentRangeIsNotTakenAsDone) {
  const std::string data = gguf(3'000'000);
  qm_test::write_text(part(), data.substr(0, 1'000'000));
  FileBehaviour how;
  how.bare_416 = true;
  server_.serve_file("/m", data, how);
  server_.start();
  const Result r = download_file(request("/m", "", gguf_model_signature()), record_, fast_options());
  ASSERT_TRUE(r.ok) << r.result;
  EXPECT_TRUE(same_bytes(qm_test::read_text(dest_), data));
  EXPECT_EQ(server_.range_headers("/m"), (std::vector<std::string>{"bytes=1000000-", ""}));
}

// A connection cut every 300 KB: ten attempts, each bringing bytes, with a
// budget of three attempts in a row that bring none.
TEST_F(DownloadTest, EveryAttemptThatBringsBytesRenewsTheRetryBudget) {
  const std::string data = gguf(3'000'000);
  // Each response is cut after 300000 bytes, so 3000000 bytes take 10 attempts, each bringing
  // bytes. With retries = 2, only 3 attempts would be allowed if the budget were not renewed.
  server_.serve_file("/m", data, {300'000, 1000, false});
  FileBehaviour restarts;  // ignores Range and cuts: only its first attempt brings bytes
  restarts.ignore_range = true;
  restarts.cut_after = 300'000;
  restarts.cut_times = 1000;
  server_.serve_file("/again", data, restarts);
  server_.start();
  DownloadOptions o = fast_options();
  o.retries = 2;
  const Result r = download_file(request("/m", sha_of(data), gguf_model_signature()), record_, o);
  ASSERT_TRUE(r.ok) << r.result;
  EXPECT_TRUE(same_bytes(qm_test::read_text(dest_), data));
  EXPECT_EQ(server_.requests("/m"), 10u);

  fs::remove(dest_);
  // The first attempt brings 300000 bytes and renews the budget. The following attempts restart at
  // byte 0 and add nothing, so three more attempts (retries + 1) follow, giving 4 in all.
  const Result again = download_file(request("/again", "", gguf_model_signature()), record_, o);
  EXPECT_FALSE(again.ok);
  EXPECT_THAT(again.result, HasSubstr("failed after 4 attempts"));
  EXPECT_EQ(server_.requests("/again"), 4u);
}

// A fast burst, then nothing: with a 2 s limit the stall is declared once
// 2 s of the download's clock have passed without data, not later, and the
// download resumes where the burst ended.
TEST_F(DownloadTest, StallAfterABurstIsDetectedWithinTheLimit) {
  const std::string data = gguf(600'000);
  FileBehaviour how;
  // A stall limit of 2 s at 1024 B/s is used, with the download's clock replaced by the test's own
  // value.
  how.stall_after = 512'000;  // in every response: the resumed one sends the rest
  server_.serve_file("/m", data, how);
  server_.start();
  std::atomic<double> clock{0};
  DownloadOptions o = fast_options();
  o.stall_seconds = 2;
  o.stall_bytes_per_second = 1024;
  o.now = [&clock] { return clock.load(); };
  // The download runs on its own thread so the test can move the clock. If an ASSERT returns
  // early, the std::async future's destructor waits for the download, so the captured references
  // stay valid.
  auto done = std::async(std::launch::async, [&] { return download_file(request("/m"), record_, o); });
  // Polls for up to 1000 × 10 ms until the whole burst is in the partial, before touching the
  // clock.
  for (int i = 0; i < 1000 && qm_test::read_text(part()).size() < 512'000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(qm_test::read_text(part()).size(), 512'000u) << "the burst did not arrive";
  // At 1.9 s, under the 2 s limit, the download must still be waiting, and there must have been no
  // second request.
  clock = 1.9;
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "stalled too early";
  EXPECT_EQ(server_.requests("/m"), 1u);
  // At 2.2 s the stall is declared. The resume asks for bytes from 512000, and the remaining 88000
  // bytes arrive before that response's own stall point.
  clock = 2.2;
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "stall not detected";
  const Result r = done.get();
  ASSERT_TRUE(r.ok) << r.result;
  EXPECT_TRUE(same_bytes(qm_test::read_text(dest_), data));
  EXPECT_EQ(server_.range_headers("/m"), (std::vector<std::string>{"", "bytes=512000-"}));
}

// The disk, as the free-space query reports it: a stated size larger than
// what is free is refused before a byte is written (a resume needs only the
// rest), and a body of unknown length stops while the margin is still free.
TEST_F(DownloadTest, ABodyLargerThanTheFreeSpaceIsRefusedBeforeTheDiskFills) {
  // There are three cases: a known size too big, a resume whose rest fits, and an unknown size
  // that must stop at the margin.
  const std::string data = gguf(3'000'000);
  FileBehaviour unknown;
  unknown.no_length = true;
  server_.serve_file("/m", data);
  server_.serve_file("/unknown", data, unknown);
  server_.start();
  struct Case {
    const char* name;
    const char* path;
    std::size_t partial;                       // bytes on disk already
    std::uint64_t free;                        // before this download writes
    std::vector<std::string> says;             // empty: it succeeds
  };
  const Case cases[] = {
      {"stated size over the free space", "/m", 0, 1'000'000,
       {"not enough disk space for model.gguf: it needs " + format_size(3'000'000) + " more, and " +
        format_size(1'000'000) + " are free in " + (dir_.path() / "sub").string()}},
      {"a resume needs only the rest", "/m", 2'000'000, 1'500'000, {}},
      {"unknown length: stopped at the margin", "/unknown", 0, 10'000'000,
       {"not enough disk space for model.gguf: stopped after ", "(the server did not say how large the file is, and " +
                                                                    format_size(8'500'000) + " are kept free)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the whole "sub" folder clears both the partial and the destination between cases.
    fs::remove_all(dest_.parent_path());
    if (c.partial > 0) qm_test::write_text(part(), data.substr(0, c.partial));
    const std::size_t before = server_.requests(c.path);
    std::vector<fs::path> asked;
    DownloadOptions o = fast_options();
    o.keep_free = 8'500'000;
    // The fake disk reports c.free minus what the partial has grown beyond its starting size. For
    // example, with a 2000000-byte start grown to 2400000, it reports 1500000 − 400000 = 1100000.
    o.free_space = [&](const fs::path& folder) -> std::optional<std::uint64_t> {
      asked.push_back(folder);
      std::error_code ec;
      const auto on_disk = fs::exists(part()) ? fs::file_size(part(), ec) : 0;
      // Clamped at zero so the unsigned subtraction cannot wrap if the partial shrinks or
      // restarts.
      const std::uint64_t used = on_disk > c.partial ? on_disk - c.partial : 0;
      return c.free > used ? c.free - used : 0;
    };
    const Result r = download_file(request(c.path, "", gguf_model_signature()), record_, o);
    ASSERT_FALSE(asked.empty());
    // The space must be asked about for the destination's folder, even though that folder was just
    // removed.
    EXPECT_EQ(asked.front(), dest_.parent_path());
    if (c.says.empty()) {
      ASSERT_TRUE(r.ok) << r.result;
      EXPECT_TRUE(same_bytes(qm_test::read_text(dest_), data));
      continue;
    }
    EXPECT_FALSE(r.ok);
    for (const auto& text : c.says) EXPECT_THAT(r.result, HasSubstr(text));
    // Running out of space is not retried: exactly one new request per failing case.
    EXPECT_EQ(server_.requests(c.path) - before, 1u) << "not retried";
    EXPECT_FALSE(fs::exists(dest_));
    // Nothing written past the margin (checks come every megabyte).
    const std::uint64_t kept = fs::exists(part()) ? fs::file_size(part()) : 0;
    // Checks run every MiB, so up to 1 MiB may land past the margin. For the unknown-length case
    // this allows at most 10000000 − 8500000 + 1048576 = 2548576 bytes.
    EXPECT_LE(kept, c.free - o.keep_free + (1u << 20));
  }
}

// A server that sends a few bytes per connection and closes: each attempt
// brings "more", but far less than the stall limit asks for, so the retry
// budget is not renewed and the download ends after its retries.
TEST_F(DownloadTest, ADripOfBytesPerConnectionDoesNotRenewTheRetryBudget) {
  FileBehaviour drip;
  // Every connection sends 3 bytes and closes, and the cut limit is never exhausted.
  drip.cut_after = 3;
  drip.cut_times = 1'000'000;
  server_.serve_file("/drip", payload(3'000), drip);
  server_.start();
  DownloadOptions o = fast_options();
  o.stall_seconds = 1;
  o.stall_bytes_per_second = 1024;
  // Three bytes per attempt is far below 1024 B/s over 1 s, so no attempt renews the budget. With
  // retries = 3 there are 4 attempts, leaving 12 bytes in the partial.
  const Result r = download_file(request("/drip"), record_, o);
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.result, HasSubstr("failed after 4 attempts"));
  EXPECT_EQ(server_.requests("/drip"), 4u);
  EXPECT_EQ(qm_test::read_text(part()).size(), 12u) << "the partial is kept for a later resume";
}

// Attempts that each bring enough to renew the budget, but so slowly (by
// the download's clock) that the rate across attempts stays under the
// stall rate: given up on that floor, not carried on to the end. Each
// response sends 1500 bytes and then nothing; once they are on disk the
// clock moves 5 seconds, which ends the attempt as stalled.
TEST_F(DownloadTest, AttemptsThatStayUnderTheStallRateAreGivenUpOnTheFloor) {
  const std::string data = payload(15'000);
  FileBehaviour slow;
  // Each response sends 1500 bytes and then stops, without closing.
  slow.stall_after = 1500;
  server_.serve_file("/slow", data, slow);
  server_.start();
  std::atomic<double> clock{0};
  DownloadOptions o = fast_options();
  o.stall_seconds = 1;
  o.stall_bytes_per_second = 1024;
  o.now = [&clock] { return clock.load(); };
  auto done = std::async(std::launch::async, [&] { return download_file(request("/slow"), record_, o); });
  std::size_t seen = 0;
  // Each round waits, polling every 10 ms, until the partial grows past what was last seen, then
  // moves the clock 5 s. Both loops stop once the download has returned.
  for (int round = 0; round < 20 && done.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++round) {
    for (int i = 0; i < 1000 && qm_test::read_text(part()).size() <= seen &&
                    done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
         ++i) {
    }
    seen = qm_test::read_text(part()).size();
    clock = clock + 5.0;
  }
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Result r = done.get();
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.result, HasSubstr("download too slow"));
  // The first stall already shows 1500 bytes over 5 s, which is 300 B/s and under the 1024 floor.
  // The download gives up there, after a single request.
  EXPECT_EQ(server_.requests("/slow"), 1u);
  EXPECT_FALSE(fs::exists(dest_));
}

// Answers that no retry could change: a response header too large (one
// giant line, or very many), or a redirect to an address that is neither
// http nor https. Each is said as what it is, asked once, and leaves no
// empty partial file.
TEST_F(DownloadTest, OversizedHeadersAndForeignRedirectsAreNamedAndNotRetried) {
  server_.http().Get("/giant", [](const httplib::Request&, httplib::Response& res) {
    // One 200000-byte header line here, while /many sends 100 lines of 1000 bytes. Both exceed
    // what the client accepts for a response header.
    res.set_header("X-Filler", std::string(200'000, 'a'));
    res.set_content("GGUF", "application/octet-stream");
  });
  server_.http().Get("/many", [](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 100; ++i) res.set_header("X-Filler-" + std::to_string(i), std::string(1000, 'b'));
    res.set_content("GGUF", "application/octet-stream");
  });
  server_.http().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1:9/model.gguf");
  });
  server_.http().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///dev/null");
  });
  std::atomic<int> hits{0};
  // Counts every request before routing and returns Unhandled so the normal handlers still answer.
  // One hit per case shows there was no retry.
  server_.http().set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
    ++hits;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.start();
  struct Case {
    const char* path;
    std::string says;
  };
  const Case cases[] = {
      {"/giant", "the server's response header is too large"},
      {"/many", "the server's response header is too large"},
      {"/to-ftp", "redirected to ftp://127.0.0.1:9/model.gguf, which is neither http nor https"},
      {"/to-file", "redirected to file:///dev/null, which is neither http nor https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Reset per case, because the counter is shared by all routes on this server.
    hits = 0;
    const Result r = download_file(request(c.path), record_, fast_options());
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.result, HasSubstr(c.says));
    // The failure must be named as an oversized header or a foreign redirect, never as a memory
    // problem.
    EXPECT_THAT(r.result, Not(HasSubstr("memory")));
    EXPECT_EQ(hits.load(), 1) << "not retried";
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(dest_));
  }
}

}  // namespace
