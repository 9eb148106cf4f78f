#pragma once
// Windows metafiles (.wmf, .emf) have no player on this platform: the picture
// class exists so that the extensions resolve, and loading one raises the
// picture error instead of giving an empty picture.
#include <memory>

#include "platform/graphics.h"

class TMetafile : public TGraphic {
public:
  const char* ClassName() const override { return "TMetafile"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TMetafile>(); }
  int Width() const override { return 0; }
  int Height() const override { return 0; }
  void Draw(TCanvas&, const TRect&) override {}
  // Raises EInvalidGraphic.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
};
