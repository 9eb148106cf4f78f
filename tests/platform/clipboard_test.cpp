// The in-process clipboard: named formats, and blocks only while it is open.
#include "platform/clipboard.h"

#include <gtest/gtest.h>

namespace {

// Clipboard state outlives a single test, so it is reset on both sides of each one. The reset in
// TearDown matters after BlocksOnlyWhileOpen, which ends with the clipboard made unavailable.
class Clipboard : public ::testing::Test {
protected:
  void SetUp() override { ResetClipboard(); }
  void TearDown() override { ResetClipboard(); }
};

TEST_F(Clipboard, NamedFormatsIgnoreLetterCase) {
  const uint32_t a = RegisterClipboardFormat("Some Format");
  EXPECT_EQ(RegisterClipboardFormat("SOME FORMAT"), a);
  EXPECT_NE(RegisterClipboardFormat("Other Format"), a);
  EXPECT_NE(a, CF_TEXT);
}

TEST_F(Clipboard, BlocksOnlyWhileOpen) {
  EXPECT_FALSE(SetClipboardData(CF_TEXT, {'a', 0}));
  ASSERT_TRUE(OpenClipboard());
  EXPECT_FALSE(OpenClipboard());  // held by this operation
  EXPECT_TRUE(SetClipboardData(CF_TEXT, {'a', 0}));
  CloseClipboard();
  // Asking whether a format is present works on a closed clipboard, unlike reading its block.
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_FALSE(GetClipboardData(CF_TEXT));  // closed: nothing handed out
  ASSERT_TRUE(OpenClipboard());
  EXPECT_EQ(GetClipboardData(CF_TEXT), (std::vector<uint8_t>{'a', 0}));
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_FALSE(GetClipboardData(CF_TEXT));
  CloseClipboard();
  // Done after closing, so the refusal below can't come from an earlier open.
  SetClipboardAvailable(false);
  EXPECT_FALSE(OpenClipboard());
}

}  // namespace
