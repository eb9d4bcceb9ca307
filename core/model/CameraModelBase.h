// The abstract camera model every camera holds. Each concrete model derives
// from CameraModelCRT of itself, which derives from this class.
#pragma once

#include <memory>

#include "model/Types.h"

namespace libQuorvel {

class CameraModelBase {
 public:
  CameraModelBase() = default;
  explicit CameraModelBase(const ImageSize& size) : imageSize(size) {}
  virtual ~CameraModelBase() = default;

  // A newly allocated model of the same concrete class, equal to this one.
  virtual std::unique_ptr<CameraModelBase> clone() const = 0;

  ImageSize imageSize;

 protected:
  CameraModelBase(const CameraModelBase&) = default;
  CameraModelBase& operator=(const CameraModelBase&) = default;
};

}  // namespace libQuorvel
