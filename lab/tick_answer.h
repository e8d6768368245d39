// The lab's reading of the hosted page's answer to a tick, from its JSON text:
// the render payload (the answer with "localProcess" set to the process
// sample) and the completed report the answer may carry, each as the compact
// JSON the lab hands on. Most of a large answer is copied through as it is
// checked; only texts that the fast reader cannot write exactly (numbers too
// wide for 64 bits) go through the value type.
//
// Threads: a reader is used by one thread at a time; LabTick's lives on the
// lab's tick queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace simdjson::dom {
class parser;
}

namespace talvo {

struct TickAnswer {
  std::string render;                 // compact JSON of the payload
  std::optional<std::string> report;  // a completed report that passed the check
  std::string reportId;               // its id, when there is one
};

class TickAnswerReader {
 public:
  TickAnswerReader();
  ~TickAnswerReader();

  // answer: the page's answer as JSON text. Empty when the answer is not a
  // JSON object or holds what parseJson refuses.
  std::optional<TickAnswer> read(std::string_view answer, const Json& sample);
  // Gives back the memory kept for the largest answer so far.
  void release();

 private:
  // Both keep their memory from one answer to the next.
  std::unique_ptr<simdjson::dom::parser> parser_;
  std::string text_;  // the answer with the parser's spare room after it
};

}  // namespace talvo
