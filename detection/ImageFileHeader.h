// The size of an image file read from its header alone, before any pixel is
// decoded: for every format the image dialogs offer (JPEG, PNG, BMP, TIFF,
// the PNM family, PAM, OpenEXR and WebP), recognised by its signature as the
// image decoder recognises it. Only regular files are opened, and never in a
// way that can block (a FIFO or a device named as an image is refused).
#pragma once

#include <string>

#include "model/Types.h"

namespace libQuorvel {

struct ImageFileHeader {
  bool readable = false;
  ImageSize size;       // when readable: 1 .. 2^31 - 1 pixels per side
  std::string format;   // "PNG", "JPEG", ...; empty when not recognised
  std::string problem;  // when not readable: why, as a short phrase
};

ImageFileHeader readImageFileHeader(const std::string& path);

// Whether the image of a camera can be used: empty when it is readable and
// has the camera's size; else the reason, as a short phrase for the image
// tree ("unreadable: ...", "320 x 240 pixels, camera 640 x 480").
std::string imageFileRefusal(const ImageFileHeader& header, const ImageSize& cameraSize);

}  // namespace libQuorvel
