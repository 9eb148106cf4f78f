#pragma once
// Shared set-up of the view tests.
#include <gtest/gtest.h>

#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/vect/objects.h"
#include "platform/draw_budget.h"

// The drawing module as the library's start-up leaves it, restored after
// each test.
class DrawingModuleTest : public ::testing::Test {
protected:
  void SetUp() override {
    baseCount_ = IEGdiPlusLoadCount();
    IESetGdiPlusAvailable(true);
  }
  void TearDown() override {
    while (IEGdiPlusLoadCount() > baseCount_) UnloadGdiPlus();
    IESetGdiPlusAvailable(true);
  }

private:
  int32_t baseCount_ = 0;
};

// An ie24RGB picture of one colour (TColor, red low).
inline std::unique_ptr<TIEBitmap> SolidPicture(int32_t w, int32_t h, TColor c) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  b->Fill(c);
  return b;
}

inline TRGB PixelAt(TIEBitmap& b, int32_t x, int32_t y) { return b.ReadRGBAt(x, y); }

// A 200 x 200 objects view (inside its border) over a white picture of the
// given size; `owned`: placed on a form, as mouse handling needs.
inline std::unique_ptr<TDudarEzVect> WhiteVectView(int32_t picW = 200, int32_t picH = 200, bool owned = false) {
  auto v = std::make_unique<TDudarEzVect>();
  v->SetHasWindow(true);
  v->SetHasOwner(owned);
  v->SetBounds(0, 0, 200 + 2 * v->BorderWidth(), 200 + 2 * v->BorderWidth());
  v->GetIEBitmap()->Allocate(picW, picH, ie24RGB);
  v->GetIEBitmap()->Fill(0xFFFFFF);
  v->Update();
  return v;
}

// The process's limits for objects and layers files, lowered for one test
// and put back after it.
class DrawBudgetScope {
public:
  DrawBudgetScope() : saved_(TDrawBudget::ObjectLimits()) {}
  ~DrawBudgetScope() { TDrawBudget::ObjectLimits() = saved_; }
  DrawBudgetScope(const DrawBudgetScope&) = delete;
  DrawBudgetScope& operator=(const DrawBudgetScope&) = delete;
  TDrawBudget::TLimits* operator->() { return &TDrawBudget::ObjectLimits(); }

private:
  TDrawBudget::TLimits saved_;
};
