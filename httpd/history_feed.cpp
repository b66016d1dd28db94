#include "httpd/history_feed.h"

#include <algorithm>

#include "httpd/monitor_json.h"

// One record is copied per hold of run.mutex: the driver, which takes it for
// every record it appends, never waits for more than one copy.
std::size_t HistoryFeed::catchUp() {
  std::size_t end = 0;
  {
    std::lock_guard<std::mutex> lock(run_.mutex);
    end = history_.size();
  }
  while (starts_.size() < end) {
    IterationRecord record;
    {
      std::lock_guard<std::mutex> lock(run_.mutex);
      record = history_[starts_.size()];
    }
    std::string json;
    appendRecordJson(json, record);
    if (!starts_.empty()) written_.append(",\n");
    starts_.push_back(written_.size());
    written_.append(json);
  }
  return end;
}

// The records from `from` on as one JSON list (JsonObjectList's layout);
// written_ already joins them as the list writer would, so only the
// brackets are the answer's own.
void HistoryFeed::arrayFrom(std::size_t from, ResponseInfo& out) const {
  if (from >= starts_.size()) {
    out.body = "[\n]\n";
    return;
  }
  out.body = "[\n";
  out.sharedBody = written_.share(starts_[from]);
  out.bodyEnd = "\n]\n";
}

std::size_t HistoryFeed::partFrom(std::size_t from, AnswerMemory& memory, AnswerCap cap,
                                  ResponseInfo& out) const {
  const std::size_t begin = starts_[from];
  const SharedText records = written_.share(begin);
  // The text of the records [from, k): up to the ",\n" before record k.
  const auto lengthTo = [&](std::size_t k) {
    return (k == starts_.size() ? written_.size() : starts_[k] - 2) - begin;
  };
  std::size_t end = from + 1;
  const auto wholeRecords = [&](std::size_t room) {
    if (lengthTo(starts_.size()) <= room) {
      end = starts_.size();
    } else {
      const auto first = starts_.begin() + static_cast<std::ptrdiff_t>(from + 1);
      // The records before the last k with starts_[k] - 2 - begin <= room.
      const auto past = std::upper_bound(first, starts_.end(), begin + room + 2);
      end = past == first ? from + 1 : static_cast<std::size_t>(past - starts_.begin()) - 1;
    }
    return lengthTo(end);
  };
  out.body = "[\n";
  out.bodyEnd = "\n]\n";
  out.claim = memory.claimPrefix(out.body.size() + out.bodyEnd.size(), records, cap, wholeRecords);
  // Not even its first record fits (a record longer than a short answer):
  // the writer refuses it, and the client asks again.
  out.sharedBody = out.claim ? out.claim.view()
                             : SharedText{records.keeper, records.text.substr(0, lengthTo(from + 1))};
  if (!out.claim) end = from + 1;
  return end - from;
}

std::size_t HistoryFeed::deliverUpTo(std::size_t end, ResponseInfo& out) {
  std::size_t before = 0;
  {
    std::lock_guard<std::mutex> lock(run_.mutex);
    before = run_.delivered;
    run_.delivered = std::max(before, end);
    knownDelivered_ = run_.delivered;
  }
  if (end > before) out.giveBack = [this, before] { giveBack(before); };
  return before;
}

// Records that another answer took while this one was refused stay
// delivered only up to where this one began: they may reach a client twice,
// but the refused ones reach one.
void HistoryFeed::giveBack(std::size_t to) {
  std::lock_guard<std::mutex> lock(run_.mutex);
  run_.delivered = std::min(run_.delivered, to);
  knownDelivered_ = run_.delivered;
}

std::size_t HistoryFeed::all(ResponseInfo& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t end = catchUp();
  deliverUpTo(end, out);
  arrayFrom(0, out);
  return end;
}

std::size_t HistoryFeed::after(std::size_t held, AnswerMemory& memory, AnswerCap cap,
                               ResponseInfo& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t end = catchUp();
  return end > held ? held + partFrom(held, memory, cap, out) : held;
}

bool HistoryFeed::undelivered(AnswerMemory& memory, AnswerCap cap, ResponseInfo& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t end = catchUp();
  std::size_t from = 0;
  {
    std::lock_guard<std::mutex> runLock(run_.mutex);
    from = run_.delivered;
  }
  if (end <= from) return false;
  const std::size_t to = from + partFrom(from, memory, cap, out);
  // Only a refused answer's giveBack moves delivered behind the feed's back
  // (it takes no feed lock): then this part may no longer begin there, and
  // the poll is answered as if there were nothing, to look again at once.
  {
    std::lock_guard<std::mutex> runLock(run_.mutex);
    if (run_.delivered != from) {
      out = ResponseInfo();
      knownDelivered_ = run_.delivered;
      return false;
    }
    run_.delivered = to;
    knownDelivered_ = to;
  }
  out.giveBack = [this, from] { giveBack(from); };
  return true;
}

void HistoryFeed::refresh() {
  if (!stale_) return;
  std::unique_lock<std::mutex> lock(run_.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  knownSize_ = history_.size();
  knownDelivered_ = run_.delivered;
  stale_ = false;
}
