/*
 * Keeps the count of bytes that answers hold against a cap, all under one mutex. A claim records
 * its own bytes and a view into shared text; views of the same keeper's text are merged, so
 * overlapping bytes count once, and a release takes back only what no other view still covers.
 * claimPrefix searches for the longest beginning of a shared text that fits. A Turn lets one
 * caller at a time count extra bytes in the making, which raise the peak but are never checked
 * against the cap; awaitTurn blocks until the previous turn ends.
 */
#include "httpd/answer_memory.h"

#include <algorithm>
#include <utility>

// Releases what this claim holds first, then leaves `other` empty so that its destructor gives
// nothing back twice.
AnswerClaim& AnswerClaim::operator=(AnswerClaim&& other) noexcept {
  if (this != &other) {
    release();
    memory_ = std::exchange(other.memory_, nullptr);
    own_ = std::exchange(other.own_, 0);
    view_ = std::exchange(other.view_, SharedText{});
  }
  return *this;
}

void AnswerClaim::release() noexcept {
  if (memory_) memory_->release(*this);
  memory_ = nullptr;
  own_ = 0;
  view_ = SharedText{};
}

// Sorts the spans by start and sweeps, counting only what lies past the furthest end reached so
// far: [0,10) and [5,20) give 10 + 15 = 20. `all` is never empty, so front() is valid.
std::size_t AnswerMemory::Views::coveredWith(const char* begin, const char* end) const {
  std::vector<std::pair<const char*, const char*>> all = spans;
  all.emplace_back(begin, end);
  std::sort(all.begin(), all.end());
  std::size_t covered = 0;
  const char* reached = all.front().first;
  for (const auto& [from, to] : all) {
    const char* start = std::max(from, reached);
    if (to > start) covered += static_cast<std::size_t>(to - start), reached = to;
  }
  return covered;
}

// With no keeper nothing shared is counted. A keeper not yet seen adds its whole span; otherwise
// the new span adds the growth of the union.
std::size_t AnswerMemory::added(const void* keeper, const char* begin, const char* end) const {
  if (!keeper) return 0;
  const auto held = shared_.find(keeper);
  if (held == shared_.end()) return static_cast<std::size_t>(end - begin);
  return held->second.coveredWith(begin, end) - held->second.covered;
}

void AnswerMemory::count(AnswerClaim& claim, std::size_t own, SharedText view, std::size_t added) {
  if (view.keeper) {
    Views& views = shared_[view.keeper.get()];
    // `added` includes `own`, so subtracting it leaves only the new coverage of the shared text.
    views.covered += added - own;
    views.spans.emplace_back(view.text.data(), view.text.data() + view.text.size());
  }
  total_ += added;
  notePeak();
  claim.memory_ = this;
  claim.own_ = own;
  claim.view_ = std::move(view);
}

namespace {

// Whether an answer that adds `added` bytes to `total`, and is `size` bytes
// long itself, may be counted.
bool fits(std::size_t total, std::size_t added, std::size_t size, AnswerCap cap) {
  // Compared by subtraction so that total + added cannot overflow. With cap.total 100, total 95
  // and added 10 the first test fails, but a 10-byte answer still fits when alwaysSent is 16.
  if (added <= cap.total && total <= cap.total - added) return true;
  return size <= cap.alwaysSent && size <= cap.total;
}

}  // namespace

AnswerClaim AnswerMemory::claim(std::size_t own, SharedText shared, AnswerCap cap) {
  std::lock_guard<std::mutex> lock(mutex_);
  const char* begin = shared.text.data();
  const std::size_t add = own + added(shared.keeper.get(), begin, begin + shared.text.size());
  AnswerClaim claim;
  if (fits(total_, add, own + shared.text.size(), cap)) count(claim, own, std::move(shared), add);
  return claim;
}

AnswerClaim AnswerMemory::claimPrefix(std::size_t own, const SharedText& whole, AnswerCap cap,
                                      const std::function<std::size_t(std::size_t)>& cut) {
  std::lock_guard<std::mutex> lock(mutex_);
  const void* keeper = whole.keeper.get();
  const char* begin = whole.text.data();
  const auto addedBy = [&](std::size_t length) { return own + added(keeper, begin, begin + length); };
  // What a beginning adds grows with its length: the longest that fits now.
  std::size_t low = 0, high = whole.text.size();
  // SIZE_MAX as the size turns off the short-answer rule, so the search finds only lengths within
  // the cap itself. If own alone does not fit, the search starts from zero.
  if (!fits(total_, addedBy(0), SIZE_MAX, cap)) high = 0;
  while (low < high) {
    // Rounding mid up makes `low = mid` always progress. The search relies on addedBy never
    // shrinking as the length grows.
    const std::size_t mid = low + (high - low + 1) / 2;
    if (fits(total_, addedBy(mid), SIZE_MAX, cap))
      low = mid;
    else
      high = mid - 1;
  }
  // The short-answer room left after `own`, floored at zero.
  const std::size_t shortRoom = cap.alwaysSent > own ? cap.alwaysSent - own : 0;
  const std::size_t length =
      std::min(whole.text.size(), cut(std::max(low, std::min(shortRoom, whole.text.size()))));
  AnswerClaim claim;
  const std::size_t add = addedBy(length);
  // `cut` may lengthen the prefix to one whole piece, so the final length is checked again and the
  // claim may come back empty.
  if (fits(total_, add, own + length, cap))
    count(claim, own, SharedText{whole.keeper, whole.text.substr(0, length)}, add);
  return claim;
}

void AnswerMemory::grow(AnswerClaim& claim, std::size_t own) {
  // An empty claim is not counted, and no cap applies here.
  if (!claim || own == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  claim.own_ += own;
  total_ += own;
  notePeak();
}

bool AnswerMemory::admits(std::size_t bytes, AnswerCap cap) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fits(total_, bytes, bytes, cap);
}

void AnswerMemory::release(AnswerClaim& claim) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ -= claim.own_;
  const void* keeper = claim.view_.keeper.get();
  const auto held = keeper ? shared_.find(keeper) : shared_.end();
  // Claims without a keeper, or with an unknown one, hold only their own bytes.
  if (held == shared_.end()) return;
  Views& views = held->second;
  const std::pair<const char*, const char*> span(claim.view_.text.data(),
                                                 claim.view_.text.data() + claim.view_.text.size());
  const auto it = std::find(views.spans.begin(), views.spans.end(), span);
  if (it == views.spans.end()) return;
  views.spans.erase(it);
  // The last view of a text takes all of the text's covered bytes with it.
  if (views.spans.empty()) {
    total_ -= views.covered;
    shared_.erase(held);
    return;
  }
  // What the others cover without this one: all of it, less what it added.
  const auto last = views.spans.back();
  // Popping the last span and passing it back to coveredWith yields the union of the remaining
  // spans.
  views.spans.pop_back();
  const std::size_t rest = views.coveredWith(last.first, last.second);
  views.spans.push_back(last);
  total_ -= views.covered - rest;
  views.covered = rest;
}

AnswerMemory::Turn& AnswerMemory::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    end();
    memory_ = std::exchange(other.memory_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void AnswerMemory::Turn::holds(std::size_t bytes) {
  if (!memory_) return;
  std::lock_guard<std::mutex> lock(memory_->mutex_);
  memory_->making_ += bytes;
  bytes_ += bytes;
  memory_->notePeak();
}

void AnswerMemory::Turn::end() noexcept {
  if (memory_) memory_->endTurn(*this);
  memory_ = nullptr;
  bytes_ = 0;
}

AnswerMemory::Turn AnswerMemory::awaitTurn(const std::stop_token& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  Turn turn;
  // Returns an empty turn if `stop` comes before the turn is free.
  if (!turnFree_.wait(lock, stop, [this] { return !turnTaken_; })) return turn;
  turnTaken_ = true;
  turn.memory_ = this;
  return turn;
}

void AnswerMemory::endTurn(Turn& turn) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    making_ -= turn.bytes_;
    turnTaken_ = false;
  }
  turnFree_.notify_one();
}

std::size_t AnswerMemory::total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

std::size_t AnswerMemory::peak() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}
