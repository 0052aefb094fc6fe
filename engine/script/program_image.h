// The program image of a compiled DROX program: a 360-byte header of counts
// and file offsets, then the record pools as fixed-size little-endian record
// images; and the listing, the file scope printed as C-like text. A
// compile-only run writes both into the script directory under a name of its
// own ("tmp-N.sym" and "tmp-N.txt"), never into the process directory.
#pragma once
#include <cstdint>

#include "script/script_records.h"

constexpr int32_t kImageHeaderBytes = 360;
constexpr int32_t kImageScopeBytes = 168;

// Record image sizes.
constexpr int32_t kImageVariableBytes = 1376;
constexpr int32_t kImageTypedefBytes = 1312;
constexpr int32_t kImageFunctionBytes = 568;
constexpr int32_t kImageBodyBytes = 296;
constexpr int32_t kImageBlockBytes = 256;
constexpr int32_t kImageStatementBytes = 144;
constexpr int32_t kImageExprBytes = 344;
constexpr int32_t kImageStructBytes = 336;
constexpr int32_t kImageReservedBBytes = 32;
constexpr int32_t kImageReservedABytes = 12;
constexpr int32_t kImageReservedCBytes = 4;
constexpr int32_t kImageEnumBytes = 64;
constexpr int32_t kImageEnumConstantBytes = 48;
constexpr int32_t kImageScopeEntryBytes = 32;

// Writes the image into the script directory under a new name, kept in
// ctx->ImageName. 1 written; 0 when there is no script directory or the file
// cannot be made or written (reported).
int IMG_Write(ScriptContext *ctx);
// Reads the image named ctx->ImageName in the script directory back into
// fresh pools that replace the context's, with the file scope, and rebuilds
// the links that the records carry as indexes. 1 read; 0 when the file is
// missing or damaged (reported; the context is left as it was).
int IMG_Read(ScriptContext *ctx);
// Writes the listing beside the image (the image's name with ".txt"). 0 when
// there is no image name or the file cannot be created.
int IMG_WriteListing(ScriptContext *ctx);
