#pragma once
// The view unit's start-up and shut-down steps.
#include <cstdint>

// The zoom (percent) from which the pixel grid is drawn.
extern int32_t ViewGridMinZoom;
class TPen;
// The pen the pixel grid is drawn with (inverting); none outside the
// view unit's start-up.
TPen* ViewInvertPen();
// Sets the library-wide screen values and the default resolution (300 dpi).
void InitViewGlobals();
void ViewModuleInit();
void ViewModuleDone();
// Installs the view's steps in the library start-up (the drawing facade, the
// view unit, and the layers format in the I/O component); call before it.
void IERegisterViewStartup();
