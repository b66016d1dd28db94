#pragma once
// The bytes that answers on their way hold, against the server's cap.
//
// An answer is counted by what it adds to the process's memory: its own
// text, and of text it shares with other answers (SharedText) the bytes it
// views, never the room of the buffer they lie in. A shared buffer counts
// once however many answers send from it, by the span their views cover,
// from the first answer that holds it until the last lets it go: a burst of
// readers of the whole history costs its size once, and a follower's answer
// of a few records costs those records, however long the history that the
// run keeps anyway. (A view of the history's present buffer adds nothing
// while the history keeps it; once the history has moved to a larger one,
// the answers alone keep the old one, for no longer than their budget, so
// what the run appended to it after their views is a few seconds' records.)
//
// An answer is counted before its first byte goes, and only then: one the
// cap cannot hold is refused whole instead of being cut after its head.

#include <cstddef>
#include <map>
#include <mutex>
#include <set>

#include "httpd/shared_text.h"

class AnswerMemory {
 public:
  // Counts `own` bytes and the view `shared` (none without a keeper), less
  // what the views of the same buffer count already. False, counting
  // nothing, when that would take the total past `cap`.
  bool take(std::size_t own, const SharedText& shared, std::size_t cap);
  // Lets go of what take counted for the same arguments.
  void release(std::size_t own, const SharedText& shared);
  std::size_t total() const;

 private:
  // The views of one buffer, which counts from the first byte of any of
  // them to the last.
  struct Views {
    std::multiset<const char*> begins, ends;
    std::size_t span() const;
    std::size_t spanWith(const char* begin, const char* end) const;  // with one view more
  };
  mutable std::mutex mutex_;
  std::map<const void*, Views> shared_;
  std::size_t total_ = 0;
};
