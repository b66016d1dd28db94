#pragma once
// The run's history as the monitor serves it.
//
// The driver appends records under run.mutex while the fit goes on, and
// waits for that mutex on every record. So the monitor holds it only to copy
// a record it has not seen yet, one record per hold: the records are written
// as JSON outside it, once each, kept, and every answer is cut out of what
// is kept. However long the history and however many readers, the fit waits
// for one record's copy at most.
//
// What is kept is text that only grows (shared_text.h): an answer is a view
// of it between the array's brackets, taken under the feed's lock, and
// sent from there without it. However many clients read the history at
// once, they send from the one copy, and none waits for another's.
//
// Positions: a client that passes the index of the last record it holds
// gets the records after it, and clients may follow the history each at
// its own pace. A client that passes none gets what `run.delivered` says no
// client has been sent yet, and moves it on: such clients share one
// position, and the first one answered takes the new records. A poll's
// answer holds as many whole records as the cap on answers' bytes admits
// (AnswerMemory::claimPrefix: at least a short answer's worth, at least one
// record) and moves the position by exactly those, so a client any
// distance behind gets every record once, in order, in a few answers, and
// is never refused for good. An answer refused before its first byte puts
// `run.delivered` back (ResponseInfo::giveBack), so its records reach the
// next poll.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "httpd/answer_memory.h"
#include "httpd/monitor_data.h"
#include "httpd/request_info.h"
#include "httpd/shared_text.h"

class HistoryFeed {
 public:
  HistoryFeed(IterationHistory& history, RunInfo& run) : history_(history), run_(run) {}

  // The answers' bodies (ResponseInfo), JSON arrays of records.
  // The whole history into out; delivered moves to its end. The number of
  // records.
  std::size_t all(ResponseInfo& out);
  // A poll's part, counted against `cap` in `memory` (out.claim): where it
  // leaves a client that holds `held` records. When there are records past
  // `held`, the first of them are in out, else out is untouched and the
  // position stays.
  std::size_t after(std::size_t held, AnswerMemory& memory, AnswerCap cap, ResponseInfo& out);
  // The first records not yet delivered, into out, the same way; delivered
  // moves past them. False when there are none.
  bool undelivered(AnswerMemory& memory, AnswerCap cap, ResponseInfo& out);

  // On the listener after every pass: the notes of the history's size and of
  // delivered are due for a look. The first parked poll that asks for them
  // in the next pass takes it, without waiting for run.mutex (when the mutex
  // is busy, the notes stay as they were until the next pass): while no poll
  // waits, the listener never touches the driver's mutex.
  void notice() { stale_ = true; }
  std::size_t knownSize() {
    refresh();
    return knownSize_;
  }
  std::size_t knownDelivered() {
    refresh();
    return knownDelivered_;
  }
  // The history's size as of this pass, or nothing when run.mutex was busy
  // (the note may be older then).
  std::optional<std::size_t> presentSize() {
    refresh();
    if (stale_) return std::nullopt;
    return knownSize_.load();
  }

 private:
  IterationHistory& history_;
  RunInfo& run_;
  std::mutex mutex_;     // guards written_ and starts_; taken before run.mutex, never after
  GrowingText written_;  // the records' JSON objects, ",\n" between them
  std::vector<std::size_t> starts_;  // where each record begins in written_
  std::atomic<std::size_t> knownSize_{0};
  std::atomic<std::size_t> knownDelivered_{0};
  std::atomic<bool> stale_{true};

  void refresh();

  // Under mutex_: writes the records not written yet; the number of records
  // that the history held when it was called, all of them written now.
  std::size_t catchUp();
  // Under mutex_: moves delivered on to `end` (never down), and leaves in
  // out how to put it back. Where delivered was.
  std::size_t deliverUpTo(std::size_t end, ResponseInfo& out);
  void giveBack(std::size_t to);
  // Under mutex_: the records [from, written) as a JSON array.
  void arrayFrom(std::size_t from, ResponseInfo& out) const;
  // Under mutex_: the first records from `from` on (one at least) that the
  // cap admits, as a JSON array counted in out.claim; how many.
  std::size_t partFrom(std::size_t from, AnswerMemory& memory, AnswerCap cap,
                       ResponseInfo& out) const;
};
