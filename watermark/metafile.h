#pragma once
// The metafile picture is the platform's (platform/metafile_player.h); this
// header keeps the watermark library's name for it.
#include "platform/metafile_player.h"
