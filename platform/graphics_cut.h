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
  // The same, cut where they leave `drawn` grown by the margin whatever the
  // context's own clip: a context over part of `drawn` gets the very
  // pieces a context over all of it would.
  void Stroke(cairo_t* cr, const TRect& drawn) const;
  // The cells of a grid laid over `drawn` from its top-left corner, `cell`
  // pixels a side, that stroking the figures with a pen reaching no farther
  // than the margin may touch: cells[row * columns + column] is set for
  // each (columns: drawn's width over `cell`, rounded up). False when the
  // stroke touches none.
  bool StrokeCells(const TRect& drawn, int cell, std::vector<uint8_t>& cells) const;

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

// A long path stroked piece by piece. Cairo's stroker meets every part of
// one stroke with every other, so a long or self-crossing path costs about
// the square of its points, and the pixels prepared for it are its whole
// box, however thin the line. The path is flattened and cut into pieces of
// a bounded number of points and length, each cut inside a straight
// stretch, so that every join lies in one piece and the pieces' flat ends
// meet edge to edge (the figures' own ends get the pen's cap). Pieces are
// gathered into groups whose boxes stay near the area they cover: a group
// is what one preparation of pixels serves.
class TStrokePieces {
public:
  // Whether stroking the path at `width` pixels is better done in pieces:
  // it has many points, or its box is far larger than its band.
  static bool Wanted(const TCanvasPath& path, double width);
  // The path flattened against `drawn` grown by `reach`, the farthest a
  // pen end, join or spike lies from the path; pieces wholly outside are
  // left out.
  TStrokePieces(const TCanvasPath& path, const TRect& drawn, double width, double reach);

  struct Group {
    TRect box;  // what the group's pieces may touch, pen and joins included
    size_t first = 0, end = 0;
  };
  const std::vector<Group>& Groups() const { return groups_; }
  // Pixels the stroke covers: its length times its width, and at every
  // point a join or an end as wide as the pen.
  int64_t Cover() const { return cover_; }
  // Strokes the group's pieces with the context's pen and dash pattern, one
  // stroke each, and paints the caps of the figures' own ends.
  void Stroke(cairo_t* cr, const Group& group) const;
  // The cells of a grid laid over the group's box from its top-left corner,
  // `cell` pixels a side, that stroking its pieces with a pen reaching no
  // farther than `margin` (joins and ends included) may touch, laid out as
  // TCutPath::StrokeCells lays them. False when none is.
  bool StrokeCells(const Group& group, double margin, int cell, std::vector<uint8_t>& cells) const;
  // A run of pixels of a row: row, first column and end column, from the
  // top-left corner of a group's box.
  struct Run {
    int32_t row, x0, x1;
  };
  // The runs of the group box's rows that stroking its pieces may touch,
  // by row, neither overlapping nor touching, with a pen reaching `band`
  // past the pieces' sides and `ends` past their points (joins, spikes
  // and ends). A thin line copies a few pixels a row about itself, where
  // cells about it copy several times as many. False when none is.
  bool StrokeRuns(const Group& group, double band, double ends, std::vector<Run>& runs) const;

private:
  struct Piece {
    std::vector<double> xy;
    double start = 0;     // distance along its figure where the piece begins
    bool closed = false;  // a whole closed figure
    bool whole = true;    // a figure not cut: stroked with the pen's own ends
    bool head = false, tail = false;  // begins or ends an open figure cut in pieces
  };
  std::vector<Piece> pieces_;
  std::vector<Group> groups_;
  double width_;
  int64_t cover_ = 0;
  double groupCover_ = 0;
};

// An arc of at most a quarter turn of the ellipse on (cx, cy, rx, ry), from
// angle a0 over `sweep` (radians, clockwise on the screen), as a cubic
// curve after a line (or a move, with no figure open) to its start.
void AddArcPiece(TCanvasPath& p, double cx, double cy, double rx, double ry, double a0, double sweep);

}  // namespace gfx
