#pragma once
// Helpers shared by the object editing files.
#include "imaging/view/vect/objects.h"

// How a polyline's recorded points (in PolylineBounds) stretch onto its corners.
void PolylineScaleOf(const TIEVObject& o, double& sx, double& sy);
