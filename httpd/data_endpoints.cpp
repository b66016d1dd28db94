// The named data vectors the run lends: one as a JSON array of numbers, and
// the list of names and sizes. The driver changes their contents under
// run.mutex, so they are copied under it and written out without it.
//
// A vector whose text the cap on answers' bytes could never hold (a fit of
// tens of millions of residuals) is refused before its text is made, which
// would take a worker seconds and the process hundreds of megabytes for
// nothing: before it is copied when even its shortest text would be too
// long, and by the length of its text, counted without writing it (as far
// as the cap), when its longest could be.

#include <iterator>

#include "httpd/http_server.h"
#include "httpd/json_writer.h"
#include "httpd/monitor_endpoints.h"

int handleGetData(MonitorContext& context, const RequestInfo& request, ResponseInfo& response) {
  MonitorSources& s = context.sources;
  const std::string& name = request.parameters["name"];
  const auto it = name.empty() ? s.data.end() : s.data.find(name);
  if (it == s.data.end() || !it->second) return failWith(response, 404, "Data item not found");
  const std::size_t cap = context.server.io.maxSendingBytes;
  std::valarray<double> values;
  {
    std::lock_guard<std::mutex> lock(s.run.mutex);
    if (it->second->size() > cap / kShortestArrayNumber) return failTooLarge(response, cap);
    values = *it->second;
  }
  const std::span<const double> numbers(std::begin(values), values.size());
  if (values.size() > cap / kLongestArrayNumber && jsonNumberArraySize(numbers, cap) > cap)
    return failTooLarge(response, cap);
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
