#pragma once
// The camera RAW decoder's start-up step.

// Installs the camera RAW format in the I/O component's start-up (the
// decoder sits above the I/O library); call before the library starts.
void IERegisterCameraRawStartup();
