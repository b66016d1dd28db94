#pragma once
// The bytes that answers hold, made and in the making, against the server's
// cap.
//
// An answer is counted by what it adds to the process's memory: its own
// text, and of text it shares with other answers (SharedText) the bytes it
// views, once however many answers view them, never the room of the buffer
// they lie in. A burst of readers of the whole history costs its size once,
// and a follower's answer of a few records costs those records, however long
// the history that the run keeps anyway and wherever other answers view it.
// (Nor do the gaps between views count: the history keeps its present
// buffer anyway, and once it has moved to a larger one the answers alone
// keep the old one, which the run held a moment ago, for no longer than
// their budget.)
//
// An answer is counted before its first byte goes, and before it is made
// where making it takes memory (a data vector's copy and text): one the cap
// cannot hold is refused whole, before anything of it is made, instead of
// being cut after its head. An answer no longer than `AnswerCap::alwaysSent`
// (the status, the options, errors, a follower's few records, a short
// vector) is never refused for the others, so the server is never seen down
// for want of room; each is a connection's, so the table's places bound what
// such answers (and the heads of the longer ones) add beyond the cap. A
// history poll's answer is cut to the records the cap admits, or to a short
// answer's worth where that is more (claimPrefix). And one answer at a time
// may be in the making beyond the cap (Turn): its copy, on which its text is
// measured before the text is counted and made. So the answers hold no more
// than the cap, the short ones, and one answer in the making.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <vector>

#include "httpd/shared_text.h"

struct AnswerCap {
  std::size_t total = 0;       // what the answers may hold together
  std::size_t alwaysSent = 0;  // an answer up to this long is sent whatever the others hold
};

class AnswerMemory;

// What one answer holds of the cap, from before it is made until it has
// gone (or is dropped); lets go of it when released or destroyed, so it
// must not outlive its AnswerMemory.
class AnswerClaim {
 public:
  AnswerClaim() = default;
  AnswerClaim(AnswerClaim&& other) noexcept { *this = std::move(other); }
  AnswerClaim& operator=(AnswerClaim&& other) noexcept;
  ~AnswerClaim() { release(); }
  explicit operator bool() const { return memory_ != nullptr; }
  // The bytes of the answer it counts: its own and its view's.
  std::size_t bytes() const { return own_ + view_.text.size(); }
  // The shared text it counts (what the answer sends of it).
  const SharedText& view() const { return view_; }
  void release() noexcept;

 private:
  friend class AnswerMemory;
  AnswerMemory* memory_ = nullptr;
  std::size_t own_ = 0;
  SharedText view_;
};

class AnswerMemory {
 public:
  // Counts `own` bytes and the view `shared` (none without a keeper), less
  // what other views of the same text count already. Empty, counting
  // nothing, when that would take the total past `cap.total`, unless the
  // answer is short (cap.alwaysSent) and not past cap.total by itself.
  AnswerClaim claim(std::size_t own, SharedText shared, AnswerCap cap);
  // Counts `own` bytes and the longest beginning of `whole` that the cap
  // admits now, or cap.alwaysSent less own where that is more; `cut` gives
  // the length actually sent for a length that may be (the end of the last
  // whole piece within it; at least one piece, so it may be longer, and
  // then the claim is empty when that does not fit).
  AnswerClaim claimPrefix(std::size_t own, const SharedText& whole, AnswerCap cap,
                          const std::function<std::size_t(std::size_t)>& cut);
  // Adds `own` bytes to a claim whatever the others hold: an answer's status
  // line and headers, a few hundred bytes.
  void grow(AnswerClaim& claim, std::size_t own);
  // False when not even `bytes` more could be counted now (a check ahead of
  // the work of measuring an answer; claim decides).
  bool admits(std::size_t bytes, AnswerCap cap) const;

  // The turn of the one answer in the making beyond the cap: only it holds
  // a copy that its text is measured on before the text is counted.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept { *this = std::move(other); }
    Turn& operator=(Turn&& other) noexcept;
    ~Turn() { end(); }
    explicit operator bool() const { return memory_ != nullptr; }
    // The copy it is about to make: counted until the turn ends.
    void holds(std::size_t bytes);
    void end() noexcept;

   private:
    friend class AnswerMemory;
    AnswerMemory* memory_ = nullptr;
    std::size_t bytes_ = 0;
  };
  // Waits for the turn; empty when `stop` comes first.
  Turn awaitTurn(const std::stop_token& stop);

  // What the answers hold now, and the most they held at once (made and in
  // the making) since the server started.
  std::size_t total() const;
  std::size_t peak() const;

 private:
  friend class AnswerClaim;
  // The views of one shared text, which count the bytes that any of them
  // covers, once.
  struct Views {
    std::vector<std::pair<const char*, const char*>> spans;
    std::size_t covered = 0;
    std::size_t coveredWith(const char* begin, const char* end) const;  // with one view more
  };
  mutable std::mutex mutex_;
  std::condition_variable_any turnFree_;
  std::map<const void*, Views> shared_;
  std::size_t total_ = 0;
  std::size_t making_ = 0;
  std::size_t peak_ = 0;
  bool turnTaken_ = false;

  // Under mutex_: what the view [begin, end) of `keeper`'s text adds.
  std::size_t added(const void* keeper, const char* begin, const char* end) const;
  // Under mutex_: counts it for `claim`.
  void count(AnswerClaim& claim, std::size_t own, SharedText view, std::size_t added);
  void notePeak() { peak_ = std::max(peak_, total_ + making_); }
  void release(AnswerClaim& claim) noexcept;
  void endTurn(Turn& turn) noexcept;
};
