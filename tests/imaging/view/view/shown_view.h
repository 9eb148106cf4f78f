#pragma once
// A view as a host shows it, with helpers that send mouse sequences.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "imaging/view/view/image_view.h"
#include "tests/imaging/view/view_test_support.h"

inline constexpr TIEMouseInteract Items(std::initializer_list<TIEMouseInteractItem> items) {
  TIEMouseInteract s = 0;
  for (auto i : items) s = static_cast<TIEMouseInteract>(s | (1u << i));
  return s;
}

// A view shown by a host: 300 x 200 client, a white 100 x 100 picture
// centred at (100, 50), painted once as a user would see it before clicking.
class ShownViewTest : public DrawingModuleTest {
protected:
  TDudarEzView& View(int32_t picW = 100, int32_t picH = 100) {
    owner_ = std::make_unique<TComponent>();
    auto* v = new TDudarEzView(owner_.get());  // freed by its owner
    v->SetHasWindow(true);
    v->SetBounds(0, 0, 300 + 2 * v->BorderWidth(), 200 + 2 * v->BorderWidth());
    v->GetIEBitmap()->Allocate(picW, picH, ie24RGB);
    v->GetIEBitmap()->Fill(clWhite);
    v->Update();
    v->Paint();
    return *v;
  }
  void TearDown() override {
    owner_.reset();
    DrawingModuleTest::TearDown();
  }
  static void Click(TDudarEzView& v, TMouseButton b, int32_t x, int32_t y, TShiftState s = 0) {
    v.MouseDown(b, s, x, y);
    v.MouseUp(b, s, x, y);
  }
  static void Drag(TDudarEzView& v, std::vector<TPoint> path, TShiftState s = 0) {
    v.MouseDown(mbLeft, s, path.front().X, path.front().Y);
    for (size_t i = 1; i < path.size(); ++i) v.MouseMove(s, path[i].X, path[i].Y);
    v.MouseUp(mbLeft, s, path.back().X, path.back().Y);
  }
  std::unique_ptr<TComponent> owner_;
};

