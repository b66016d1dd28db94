#include "httpd/answer_memory.h"

#include <algorithm>

std::size_t AnswerMemory::Views::span() const {
  return begins.empty() ? 0 : static_cast<std::size_t>(*ends.rbegin() - *begins.begin());
}

std::size_t AnswerMemory::Views::spanWith(const char* begin, const char* end) const {
  if (begins.empty()) return static_cast<std::size_t>(end - begin);
  return static_cast<std::size_t>(std::max(end, *ends.rbegin()) - std::min(begin, *begins.begin()));
}

bool AnswerMemory::take(std::size_t own, const SharedText& shared, std::size_t cap) {
  std::lock_guard<std::mutex> lock(mutex_);
  const char* begin = shared.text.data();
  const char* end = begin + shared.text.size();
  Views* views = shared.keeper ? &shared_[shared.keeper.get()] : nullptr;
  const std::size_t added = own + (views ? views->spanWith(begin, end) - views->span() : 0);
  if (added > cap || total_ > cap - added) {
    if (views && views->begins.empty()) shared_.erase(shared.keeper.get());
    return false;
  }
  if (views) {
    views->begins.insert(begin);
    views->ends.insert(end);
  }
  total_ += added;
  return true;
}

void AnswerMemory::release(std::size_t own, const SharedText& shared) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ -= own;
  const auto held = shared.keeper ? shared_.find(shared.keeper.get()) : shared_.end();
  if (held == shared_.end()) return;
  Views& views = held->second;
  const auto begin = views.begins.find(shared.text.data());
  const auto end = views.ends.find(shared.text.data() + shared.text.size());
  if (begin == views.begins.end() || end == views.ends.end()) return;
  const std::size_t before = views.span();
  views.begins.erase(begin);
  views.ends.erase(end);
  total_ -= before - views.span();
  if (views.begins.empty()) shared_.erase(held);
}

std::size_t AnswerMemory::total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}
