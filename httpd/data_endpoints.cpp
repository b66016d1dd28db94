// The named data vectors the run lends: one as a JSON array of numbers, and
// the list of names and sizes. The driver changes their contents under
// run.mutex, so they are copied under it and written out without it.
//
// A vector's text is counted against the cap on answers' bytes before it is
// made, by its length measured on the copy without writing it; the copy is
// counted from before it is made (AnswerMemory::Turn). Only one vector whose
// text may be longer than a short answer is copied at a time, so a burst of
// readers of a long vector holds one copy, and each is answered or refused
// (503, or 501 for good when the cap could never hold it) before its text is
// made. A vector whose shortest text is longer than the cap (a fit of tens
// of millions of residuals) is refused before it is copied.

#include <iterator>

#include "httpd/http_server.h"
#include "httpd/json_writer.h"
#include "httpd/monitor_endpoints.h"

namespace {

// The length of the shortest text of n numbers.
std::size_t shortestText(std::size_t n) { return 2 + n * kShortestArrayNumber; }

}  // namespace

int handleGetData(MonitorContext& context, const RequestInfo& request, ResponseInfo& response) {
  MonitorSources& s = context.sources;
  const std::string& name = request.parameters["name"];
  const auto it = name.empty() ? s.data.end() : s.data.find(name);
  if (it == s.data.end() || !it->second) return failWith(response, 404, "Data item not found");
  HTTPServer& server = context.server;
  const AnswerCap cap = server.answerCap();
  AnswerMemory& memory = server.answerMemory;
  const auto tooLong = [&cap](std::size_t n) { return n > (cap.total - 2) / kShortestArrayNumber; };
  const auto isShort = [&cap](std::size_t n) {
    return cap.alwaysSent >= 2 && n <= (cap.alwaysSent - 2) / kLongestArrayNumber;
  };
  std::size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(s.run.mutex);
    n = it->second->size();
  }
  if (cap.total < 2 || tooLong(n)) return failTooLarge(response, cap.total);
  AnswerMemory::Turn turn;
  if (!isShort(n)) {
    // Before the wait for the turn and again after it (the answer made
    // meanwhile may have filled the cap): a burst of readers that the cap
    // cannot hold is refused without a copy each.
    if (!memory.admits(shortestText(n), cap)) return failBusy(response);
    turn = memory.awaitTurn(request.stopToken);
    if (!turn) return failTimedOut(response);
    if (!memory.admits(shortestText(n), cap)) return failBusy(response);
  }
  std::valarray<double> values;
  {
    std::lock_guard<std::mutex> lock(s.run.mutex);
    const std::size_t now = it->second->size();
    if (tooLong(now)) return failTooLarge(response, cap.total);
    if (!turn && !isShort(now)) return failBusy(response);  // it grew: ask again
    turn.holds(now * sizeof(double));
    values = *it->second;
  }
  const std::span<const double> numbers(std::begin(values), values.size());
  const std::size_t length = jsonNumberArraySize(numbers, cap.total);
  if (length > cap.total) return failTooLarge(response, cap.total);
  response.claim = memory.claim(length, SharedText{}, cap);
  if (!response.claim) return failBusy(response);
  response.body.reserve(length);
  appendJsonNumberArray(response.body, numbers);
  return 0;
}

int handleListData(MonitorContext& context, const RequestInfo&, ResponseInfo& response) {
  MonitorSources& s = context.sources;
  std::vector<std::size_t> sizes;
  {
    std::lock_guard<std::mutex> lock(s.run.mutex);
    for (const auto& entry : s.data) sizes.push_back(entry.second ? entry.second->size() : 0);
  }
  std::string& out = response.body;
  out += '[';
  std::size_t i = 0;
  for (const auto& entry : s.data) {
    if (i > 0) out += ", ";
    out += "\n {\"name\": ";
    appendJsonString(out, entry.first);
    out += ", \"size\": ";
    appendJsonInteger(out, static_cast<long long>(sizes[i++]));
    out += '}';
  }
  out += "\n]";
  return 0;
}
