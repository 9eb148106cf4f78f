#pragma once
// Paths reaching far past what is drawn, drawn through Cairo. Cairo holds
// path coordinates as 24.8 fixed point, which wraps a few million pixels
// out, and walks a stroke, with every step of its dash pattern, along all
// of a path however far it runs past its surface. Such a path is flattened
// and cut here, in doubles, so that its work is what crosses the pixels
// drawn: curves are split finely only where they meet them, and a dash
// pattern keeps its phase along the parts left out.
#include <cairo.h>

#include <cstdint>
#include <vector>

#include "platform/graphics.h"

namespace gfx {

// Whether a path within (l, t, r, b) reaches so far past `drawn` that it is
// to be drawn by the functions below.
bool ReachesFar(double l, double t, double r, double b, const TRect& drawn);

// A path flattened once against `drawn` grown by `margin`, then laid onto
// contexts cut to their own clips grown by the margin.
class TCutPath {
public:
  TCutPath(const TCanvasPath& path, const TRect& drawn, double margin);
  // Straight pieces made: what flattening cost.
  int64_t Pieces() const { return pieces_; }
  // Replaces the context's path with the figures, closed and cut; the
  // caller fills it.
  void AddFill(cairo_t* cr) const;
  // Strokes the figures where they cross, with the context's pen and dash
  // pattern.
  void Stroke(cairo_t* cr) const;

  // A figure's points, and the distance along it at each.
  struct Figure {
    std::vector<double> xy, at;
    bool closed = false;
  };

private:
  std::vector<Figure> figures_;
  int64_t pieces_ = 0;
  double margin_;
};

// An arc of at most a quarter turn of the ellipse on (cx, cy, rx, ry), from
// angle a0 over `sweep` (radians, clockwise on the screen), as a cubic
// curve after a line (or a move, with no figure open) to its start.
void AddArcPiece(TCanvasPath& p, double cx, double cy, double rx, double ry, double a0, double sweep);

}  // namespace gfx
