// The answer memory's count: views of one shared text count the bytes they
// cover, once; short answers pass a full cap; a beginning of a text is cut
// to what the cap admits; one answer at a time is in the making.

#include "httpd/answer_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace {

// Claims and releases on one shared text of 1000 bytes, in order, with the
// total they leave. Releases name the claim by its row.
TEST(AnswerMemory, ViewsCountTheBytesTheyCoverOnceAndShortAnswersPassAFullCap) {
  const auto buffer = std::make_shared<std::string>(1000, 'r');
  const AnswerCap cap{400, 60};
  const struct {
    std::size_t own, begin, end;  // a claim of own bytes and the view [begin, end)
    int release;                  // else, -1: the release of that row's claim
    bool admitted;
    std::size_t total;
  } rows[] = {
      {0, 0, 100, -1, true, 100},    {0, 50, 150, -1, true, 150},  // overlapping: once
      {0, 500, 600, -1, true, 250},  // the gap between views costs nothing
      {10, 0, 0, -1, true, 260},     {0, 0, 300, -1, false, 260},  // would pass the cap
      {0, 600, 740, -1, true, 400},  {0, 0, 150, -1, true, 400},   // covered already
      {50, 0, 0, -1, true, 450},     // short: passes the full cap
      {70, 0, 0, -1, false, 450},    {0, 0, 0, 1, true, 450},      // [50, 150) still covered
      {0, 0, 0, 0, true, 450},       {0, 0, 0, 6, true, 300},      // none covers [0, 150)
      {0, 0, 0, 2, true, 200},       {0, 0, 0, 5, true, 60},
      {0, 0, 0, 3, true, 50},        {0, 0, 0, 7, true, 0},
  };
  AnswerMemory memory;
  std::vector<AnswerClaim> claims;
  for (const auto& row : rows) {
    const std::size_t at = claims.size();
    if (row.release >= 0) {
      claims[static_cast<std::size_t>(row.release)].release();
      claims.emplace_back();
    } else {
      const SharedText view{row.end > row.begin ? buffer : nullptr,
                            std::string_view(*buffer).substr(row.begin, row.end - row.begin)};
      claims.push_back(memory.claim(row.own, view, cap));
      EXPECT_EQ(static_cast<bool>(claims.back()), row.admitted) << "row " << at;
    }
    EXPECT_EQ(memory.total(), row.total) << "row " << at;
  }
}

// A text of ten pieces of 100 bytes: the beginning claimed is the longest
// run of whole pieces the cap admits, or the short answer's worth where
// that is more; none when not even one piece fits either way.
TEST(AnswerMemory, ABeginningIsCutToWholePiecesThatTheCapAdmits) {
  const auto buffer = std::make_shared<std::string>(1000, 'r');
  const SharedText whole{buffer, *buffer};
  const auto pieces = [](std::size_t room) { return std::max<std::size_t>(100, room / 100 * 100); };
  const struct {
    std::size_t held;  // by another answer beforehand
    AnswerCap cap;
    std::size_t length;
  } cases[] = {
      {0, {2000, 60}, 1000}, {0, {450, 60}, 400}, {300, {450, 60}, 100},
      {430, {450, 260}, 200},
      {440, {450, 60}, 0},  // one piece is more than the room and than a short answer
  };
  for (const auto& c : cases) {
    AnswerMemory memory;
    const AnswerClaim other = memory.claim(c.held, SharedText{}, AnswerCap{c.held, 0});
    const AnswerClaim part = memory.claimPrefix(6, whole, c.cap, pieces);
    const std::size_t claimed = part ? part.view().text.size() : 0;
    EXPECT_EQ(claimed, c.length) << c.held << " " << c.cap.total;
    EXPECT_EQ(part.view().text.data(), part ? buffer->data() : nullptr);
  }
}

// The turn: a second maker waits until the first ends, or gives up when
// stopped; the copy a turn holds counts in the peak.
TEST(AnswerMemory, OneAnswerAtATimeIsInTheMaking) {
  AnswerMemory memory;
  AnswerMemory::Turn first = memory.awaitTurn({});
  ASSERT_TRUE(first);
  first.holds(500);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(memory.awaitTurn(stop.get_token()));
  const AnswerClaim text = memory.claim(300, SharedText{}, AnswerCap{1000, 0});
  EXPECT_EQ(memory.peak(), 800u);
  first.end();
  EXPECT_EQ(memory.total(), 300u);
  EXPECT_TRUE(memory.awaitTurn({}));
}

}  // namespace
