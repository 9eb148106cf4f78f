#pragma once
// The error the JPEG codec glue raises, with the codec's own message. Shared by
// the I/O component's JPEG filter, the camera RAW decoder and the watermark's
// JPEG picture.
#include "platform/sysutils.h"

BRANTOKE_DECLARE_EXCEPTION(EIEJpegException, Exception);
