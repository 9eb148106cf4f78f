// The view unit's start-up values that the rest of the library reads.
#include <gtest/gtest.h>

#include "imaging/core/defs.h"
#include "imaging/core/utils.h"
#include "imaging/view/view/view_startup.h"
#include "platform/graphics.h"

TEST(ViewStartup, ScreenValuesDefaultResolutionAndGridPen) {
  // Other tests of this program move some of these; the step sets them all again.
  IEDefaultDpiX = IEDefaultDpiY = 72;
  IEScreenDpiX = IEScreenDpiY = 0;
  IEHScrollHeight = IEVScrollWidth = 0;
  InitViewGlobals();
  EXPECT_EQ(IEDefaultDpiX, 300);
  EXPECT_EQ(IEDefaultDpiY, 300);
  EXPECT_GT(IEScreenDpiX, 0);
  EXPECT_GT(IEScreenDpiY, 0);
  EXPECT_GT(IEScreenColorDepth, 0);
  EXPECT_GT(IEHScrollHeight, 0);
  EXPECT_GT(IEVScrollWidth, 0);
  EXPECT_EQ(IEHasMMX, IECPUHasMMX());
  EXPECT_EQ(IERemoteSession, IERemoteDesktopActive());
  EXPECT_EQ(ViewGridMinZoom, 400);
  const TPen* pen = ViewInvertPen();
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(pen->Mode, pmNot);
  EXPECT_EQ(pen->Style, psSolid);
  EXPECT_EQ(pen->Width, 1);
}
