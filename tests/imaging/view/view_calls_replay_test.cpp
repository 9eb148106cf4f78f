// Call sequences that once broke the view under the call-sequence fuzzer
// (tests/data/fuzz/view_calls/): a host's calls with far coordinates, event
// handlers that change the view from inside an event, paints after the
// view's buffers changed. Each is played on a new view and must end
// without an error, a sanitizer report or a long run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz_fixtures.h"

#include "fuzz/view_calls.h"

TEST(ViewCallsReplay, EveryKeptSequencePlaysToItsEnd) {
  const auto files = FuzzFixtures("view_calls");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    std::ifstream in(f, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty());
    EXPECT_NO_THROW(fuzz::PlayViewCalls(bytes.data(), bytes.size()));
  }
}
