#pragma once
// A two-colour gradient over a rectangle of a canvas.
#include "platform/graphics.h"

// From color1 at the top (or left) edge to color2 at the bottom (or right);
// system colours are resolved first. Answers whether it painted.
bool GradientFillRect(TCanvas& canvas, const TRect& rect, TColor color1, TColor color2, bool vertical);
