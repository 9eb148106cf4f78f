// The watermark calls of the run: the values come from the run's globals.
#include "batch/run_state.h"
#include "batch/settings.h"
#include "batch/watermark.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"

bool DrawTextWatermark(TBitmap& bitmap, const std::u16string& text, int position, int angle, int opacity) {
  TWatermarkMacroValues values;
  values.FileName = CurrentFileName;
  // Without an I/O component the EXIF fields keep their defaults, so their text macros expand to
  // nothing and the two numbers to zero.
  if (ImageIO) {
    const TIOParamsVals& p = ImageIO->Params();
    values.ExifDateTime = p.ExifDateTime;
    values.ExifCopyright = p.ExifCopyright;
    values.ExifApertureValue = p.ExifApertureValue;
    values.ExifShutterSpeedValue = p.ExifShutterSpeedValue;
  }
  return DrawTextWatermark(bitmap, text, position, angle, opacity, values);
}

bool DrawImageWatermark(TBitmap& bitmap) {
  // No loaded picture gives false, the same result as a failed draw, so the caller cannot tell the
  // two apart.
  if (!WatermarkPicture) return false;
  return DrawImageWatermark(bitmap, *WatermarkPicture, WmPosit);
}
