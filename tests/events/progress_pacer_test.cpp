#include "core/events/progress_pacer.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace launcher::events {
namespace {

struct Report {
  std::string phase;
  std::int64_t files = 0;
  int seq = 0;
};

// A pacer whose interval never elapses within a test, so only milestones and Flush send.
struct Paced {
  std::vector<int> sent;
  ProgressPacer<Report> pacer{std::chrono::hours(1),
                              [](const Report& r) { return Milestone{r.files, r.phase}; },
                              [this](const Report& r) { sent.push_back(r.seq); }};
};

TEST(ProgressPacer, SendsMilestonesAtOnceAndHoldsBackTheRest) {
  struct Case {
    const char* name;
    std::vector<Report> reports;
    std::vector<int> sent_before_flush;
    std::vector<int> sent_after_flush;
  };
  const Case cases[] = {
      {"first report always leaves", {{"scan", 0, 1}}, {1}, {1}},
      {"same milestone is held back until the flush",
       {{"download", 0, 1}, {"download", 0, 2}, {"download", 0, 3}},
       {1},
       {1, 3}},
      {"a completed file and a new phase leave at once",
       {{"scan", 0, 1}, {"scan", 0, 2}, {"download", 0, 3}, {"download", 1, 4}, {"download", 1, 5}},
       {1, 3, 4},
       {1, 3, 4, 5}},
      {"nothing held back: the flush sends nothing again",
       {{"verify", 0, 1}, {"verify", 1, 2}},
       {1, 2},
       {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Paced p;
    for (const auto& r : c.reports) p.pacer.report(r);
    EXPECT_EQ(p.sent, c.sent_before_flush);
    EXPECT_EQ(p.pacer.latest().seq, c.reports.back().seq);
    p.pacer.flush();
    EXPECT_EQ(p.sent, c.sent_after_flush);
    p.pacer.flush();
    EXPECT_EQ(p.sent, c.sent_after_flush);
  }
}

TEST(ProgressPacer, ResetForgetsTheLastReportAndSendsTheNextAtOnce) {
  Paced p;
  p.pacer.report({"download", 3, 1});
  p.pacer.report({"download", 3, 2});  // held back
  p.pacer.reset();
  EXPECT_EQ(p.pacer.latest().seq, 0);
  p.pacer.flush();  // the held-back report belonged to the previous action
  EXPECT_EQ(p.sent, std::vector<int>{1});
  p.pacer.report({"download", 3, 3});  // same milestone as before the reset, still sent
  EXPECT_EQ(p.sent, (std::vector<int>{1, 3}));
}

TEST(ProgressPacer, AZeroIntervalSendsEveryReport) {
  std::vector<int> sent;
  ProgressPacer<Report> pacer(
      std::chrono::milliseconds(0), [](const Report& r) { return Milestone{r.files, r.phase}; },
      [&](const Report& r) { sent.push_back(r.seq); });
  for (int i = 1; i <= 5; ++i) pacer.report({"download", 0, i});
  EXPECT_EQ(sent, (std::vector<int>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace launcher::events
