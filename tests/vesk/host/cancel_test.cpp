// Blocking host calls end soon after their cancel flag is raised, so a
// worker thread blocked in one never holds up an application that quits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "vesk/host/fake_server.hpp"
#include "vesk/host/http_client.hpp"
#include "vesk/host/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

TEST(HostCancel, BlockingCallsEndSoonAfterTheirCancelFlag) {
  qm_test::FakeServer silent;  // headers, then nothing
  silent.serve_file("/slow", std::string(1 << 16, 's'), {std::string::npos, 0, true});
  silent.start();
  struct Case {
    const char* name;
    std::function<bool(const std::atomic<bool>*)> call;  // true when it reports the cancel
  };
  const Case cases[] = {
      {"child process", [](const std::atomic<bool>* c) {
         const auto r = vesk::host::run({"sleep", "30"}, 60.0, c);
         return r.started && r.cancelled && !r.ok();
       }},
      {"GET", [&](const std::atomic<bool>* c) {
         vesk::host::HttpOptions o{2.0, 60.0};
         o.cancel = c;
         return vesk::host::http_get(silent.url("/slow"), o).error == "cancelled";
       }},
  };
  for (const Case& c : cases) {
    for (const double raise_after : {0.0, 0.2}) {
      SCOPED_TRACE(std::string(c.name) + (raise_after > 0 ? ", raised while it runs" : ", raised before"));
      std::atomic<bool> cancel{raise_after == 0.0};
      std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(raise_after));
        cancel = true;
      });
      const auto start = Clock::now();
      EXPECT_TRUE(c.call(&cancel));
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      raiser.join();
      // Honoured, not run out: the child sleeps 30 s, the request waits up
      // to 60 s. The margin is for a loaded machine, not a speed claim.
      EXPECT_LT(took, raise_after + 10.0);
    }
  }
  // Without a flag, a request still completes normally.
  qm_test::FakeServer ok;
  ok.serve_statuses("/health", {200}, R"({"status":"ok"})");
  ok.start();
  EXPECT_EQ(vesk::host::http_get(ok.url("/health")).status, 200);
  std::atomic<bool> never{false};
  vesk::host::HttpOptions o;
  o.cancel = &never;
  const auto r = vesk::host::http_post_json(ok.url("/health"), "{}", o);
  EXPECT_EQ(r.status, 404);  // a response, through the cancellable path
  EXPECT_EQ(r.error, "");
}

}  // namespace
