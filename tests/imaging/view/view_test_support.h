#pragma once
// Shared set-up of the view tests: the drawing module started as the
// library's start-up starts it, and restored after each test.
#include <gtest/gtest.h>

#include "imaging/view/drawing/ie_canvas.h"

class DrawingModuleTest : public ::testing::Test {
protected:
  void SetUp() override {
    GdiPlusModuleInit();
    IESetGdiPlusAvailable(true);
  }
  void TearDown() override {
    while (IEGdiPlusLoadCount() > 0) UnloadGdiPlus();
    IESetGdiPlusAvailable(true);
    GdiPlusModuleInit();
  }
};
