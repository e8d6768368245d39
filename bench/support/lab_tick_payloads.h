// The three answers the lab tick benchmark's hosted page gives, also read by
// the lab's tests (the render payload and the report are the same bytes
// whichever way the answer is read):
//   live:   about 4 MB of chart data (660 samples), no report;
//   report: about 4 MB, a valid completed report of 660 samples with its id;
//   small:  a few hundred bytes, the usual answer between reports.
#pragma once

#include <cstddef>
#include <string>

#include "base/json_value.h"

namespace talvo::bench {

inline constexpr std::size_t kBigTarget = 4000000;  // bytes of each big answer, below the 4 MiB render bound
inline constexpr const char* kReportId = "bench-report-1";

// 660 samples of chart data, each with a note sized so that the whole answer
// comes near target.
inline Json samples(std::size_t target, const Json& around) {
  auto make = [](std::size_t note) {
    Json list = Json::array();
    for (int s = 0; s < 660; ++s) {
      Json frames = Json::array();
      for (int f = 0; f < 24; ++f) frames.push_back(16.6 + (s * 7 + f) % 13 * 0.37);
      list.push_back({{"t", s},
                      {"cpuPercent", 12.5 + s % 17 * 0.75},
                      {"rssBytes", 183456789 + s * 4096},
                      {"fps", 59.5 - s % 5 * 0.25},
                      {"loopDelayMs", 1.25 + s % 9 * 0.5},
                      {"frameMs", frames},
                      {"note", std::string(note, static_cast<char>('a' + s % 26))}});
    }
    return list;
  };
  const std::size_t bare = around.dump().size() + make(0).dump().size();
  return make(bare < target ? (target - bare) / 660 : 0);
}

inline Json livePayload() {
  Json payload = {{"run", {{"state", "running"}, {"secondsLeft", 287}, {"durationSeconds", 600}}},
                  {"diagnostics", Json::array()}};
  payload["samples"] = samples(kBigTarget, payload);
  return payload;
}

inline Json reportPayload() {
  Json report = {{"schemaVersion", 1},
                 {"product", "TALVO"},
                 {"tool", "TALVO AI PERFORMANCE LAB"},
                 {"reportId", kReportId},
                 {"createdAtUtc", "2024-05-01T10:00:00Z"},
                 {"durationSeconds", 600},
                 {"elapsedSeconds", 600},
                 {"reason", "completed"},
                 {"sampleCount", 660},
                 {"unobservedTicks", 0},
                 {"percentileBasis", "samples"},
                 {"summary", {{"cpuPercentP95", 18.2}, {"rssBytesMax", 186156789}}},
                 {"diagnostics", Json::array()},
                 {"limitations", Json::array()}};
  report["samples"] = samples(kBigTarget, {{"completedReport", report}, {"reportId", kReportId}});
  return {{"completedReport", report}, {"reportId", kReportId}, {"run", {{"state", "finished"}}}};
}

inline Json smallPayload() {
  return {{"run", {{"state", "running"}, {"secondsLeft", 287}}},
          {"fps", 59.8},
          {"loopDelayMs", 1.2},
          {"diagnostics", Json::array()}};
}

}  // namespace talvo::bench
