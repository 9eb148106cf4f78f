#pragma once
// Called first thing when any class-library bitmap is freed, on the freeing
// thread, so a layer above can let work on it end first (a picture wrapping
// it, read or written on another thread). One hook: installing replaces.
class TBitmap;

using TBitmapFreeHook = void (*)(const TBitmap* bitmap);
void SetBitmapFreeHook(TBitmapFreeHook hook);
