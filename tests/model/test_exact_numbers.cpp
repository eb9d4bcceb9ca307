// Numbers in the project and calibration-parameters files read as the nearest
// double (the C library's strtod is the reference) or fail the read; image
// sizes outside what a camera can have fail the read; lens maps refuse sizes
// they cannot hold.
#include "model/Json.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "model/CameraModels.h"
#include "model/ProjectFile.h"

using namespace libQuorvel;

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// NaN is written as a token without its payload bits.
bool sameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || sameBits(a, b); }

// A calibration-parameters document whose one target point has x = 0.25 and a
// camera of the given image size.
std::string parametersText(ImageSize size = {640, 480}) {
  Calibration calibration;
  calibration.cameras.resize(1);
  calibration.cameras[0].model = std::make_unique<CameraModelFOV>(size);
  calibration.targets.resize(1);
  calibration.targets[0].objectPoints = {Point3{0.25, 0.0, 0.0}};
  std::ostringstream out;
  EXPECT_TRUE(writeCalibrationParameters(out, calibration).ok);
  return out.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The x read from the document with x written as the given text.
FileResult readX(const std::string& number, double& x) {
  std::istringstream in(replaced(parametersText(), "\"x\": 0.25", "\"x\": " + number));
  Calibration calibration;
  const FileResult result = readCalibrationParameters(in, calibration);
  if (result.ok) x = calibration.targets.at(0).objectPoints.at(0).x;
  return result;
}

// strtod's value, and whether it lies in the double range.
bool reference(const std::string& number, double& value) {
  errno = 0;
  value = std::strtod(number.c_str(), nullptr);
  return !(errno == ERANGE && std::isinf(value));
}

}  // namespace

TEST(ExactNumbers, ValuesReadAsStrtodGivesThemOrFail) {
  const char* const cases[] = {
      // RapidJSON's full-precision conversion misreads these.
      "0e308", "0e100", "-0e300", "184467440737095516155", "1234567890123456789012e290",
      // Beyond the double range: the read fails.
      "1e309", "-1e400", "17976931348623159e292",
      // Below it: the nearest double is a zero of the number's sign.
      "1e-400", "-2e-324", "0.0000000000000000000000000000001e-300",
      // Subnormals, boundaries and long mantissas.
      "4.9e-324", "2.4703282292062328e-324", "2.2250738585072011e-308", "1.7976931348623157e308",
      "0.1", "-0.0", "1e-07",
      "3.14159265358979323846264338327950288419716939937510582097494459230781640628620899",
      "9007199254740993", "-9223372036854775809", "123456789012345678901234567890.5e-10",
      "1.00000000000000011102230246251565404236316680908203125",
      "1.000000000000000111022302462515654042363166809082031250000000001"};
  for (const char* number : cases) {
    SCOPED_TRACE(number);
    double expected = 0.0;
    const bool inRange = reference(number, expected);
    double x = 0.0;
    const FileResult result = readX(number, x);
    ASSERT_EQ(result.ok, inRange) << result.error;
    if (inRange) {
      EXPECT_TRUE(sameBits(x, expected)) << x << " != " << expected;
    } else {
      EXPECT_NE(result.error.find("range"), std::string::npos) << result.error;
    }
  }
}

// NaN and the infinities are tokens of their own; anything after them makes
// the token no number, whatever the reader's conversion would make of it.
TEST(ExactNumbers, NanAndInfinityTokensOnly) {
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* number;
    bool ok;
    double value;
  };
  const Case cases[] = {{"NaN", true, std::nan("")},
                        {"Infinity", true, infinity},
                        {"-Infinity", true, -infinity},
                        {"NaN.0000000000000000000000000", false, 0.0},
                        {"Inf.0000000000000000000000000008", false, 0.0},
                        {"-Infinity.5e3", false, 0.0},
                        {"NaNe308", false, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    double x = 0.0;
    const FileResult result = readX(c.number, x);
    ASSERT_EQ(result.ok, c.ok) << result.error;
    if (c.ok) {
      EXPECT_TRUE(sameValue(x, c.value)) << x;
    } else {
      EXPECT_EQ(result.error.rfind("Not a number: ", 0), 0u) << result.error;
    }
  }
}

// Random decimals of up to 25 digits over the whole exponent range, and
// random bit patterns through the writer: every one reads exactly.
TEST(ExactNumbers, RandomDecimalsAndWrittenDoublesReadExactly) {
  std::mt19937_64 rng(34);
  for (int i = 0; i < 4000; ++i) {
    std::string number = std::to_string(rng() % 10);
    const int digits = static_cast<int>(rng() % 25);
    if (digits > 0) number += '.';
    for (int d = 0; d < digits; ++d) number += static_cast<char>('0' + rng() % 10);
    number += "e" + std::to_string(static_cast<int>(rng() % 640) - 330);
    double expected = 0.0;
    double x = 0.0;
    const bool inRange = reference(number, expected);
    const FileResult result = readX(number, x);
    ASSERT_EQ(result.ok, inRange) << number << ": " << result.error;
    if (inRange) {
      ASSERT_TRUE(sameBits(x, expected)) << number;
    }
  }

  Calibration calibration;
  calibration.targets.resize(1);
  for (int i = 0; i < 20000; ++i) {
    double value;
    const std::uint64_t bits = rng();
    std::memcpy(&value, &bits, sizeof value);
    calibration.targets[0].objectPoints.push_back(Point3{value, -value, 1.0 / (i + 1)});
  }
  std::stringstream text;
  ASSERT_TRUE(writeCalibrationParameters(text, calibration).ok);
  Calibration read;
  const FileResult result = readCalibrationParameters(text, read);
  ASSERT_TRUE(result.ok) << result.error;
  const auto& a = calibration.targets[0].objectPoints;
  const auto& b = read.targets.at(0).objectPoints;
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(sameValue(a[i].x, b[i].x) && sameValue(a[i].y, b[i].y) && sameValue(a[i].z, b[i].z))
        << i << ": " << a[i].x;
  }
}

TEST(ExactNumbers, ImageSizesOutsideOneTo65536FailTheRead) {
  struct Case {
    const char* width;
    const char* height;
    bool ok;
  };
  const Case cases[] = {{"1", "1", true},
                        {"65536", "65536", true},
                        {"0", "480", false},
                        {"640", "0", false},
                        {"-640", "480", false},
                        {"65537", "480", false},
                        {"640", "2147483647", false},
                        {"-2147483648", "-1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.width) + " x " + c.height);
    std::string text =
        replaced(parametersText(), "\"width\": 640", std::string("\"width\": ") + c.width);
    text = replaced(text, "\"height\": 480", std::string("\"height\": ") + c.height);
    std::istringstream in(text);
    Calibration calibration;
    calibration.poses.resize(3);
    const FileResult result = readCalibrationParameters(in, calibration);
    EXPECT_EQ(result.ok, c.ok) << result.error;
    if (result.ok) {
      EXPECT_EQ(calibration.cameras.at(0).model->imageSize.width, std::atoi(c.width));
    } else {
      EXPECT_NE(result.error.find("Image size"), std::string::npos) << result.error;
      EXPECT_EQ(calibration.poses.size(), 3u);  // the destination is untouched
    }
  }
}

TEST(LensMaps, SizesBeyondTheMapBudgetGiveEmptyMapsWithoutAllocating) {
  struct Case {
    ImageSize size;
    bool mapped;
  };
  const Case cases[] = {{{4, 3}, true},
                        {{0, 0}, false},
                        {{-5, 3}, false},
                        {{30000, 30000}, false},
                        {{2147483647, 2147483647}, false},
                        {{65536, 65536}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height));
    CameraModelOpenCV model(c.size);
    model.setParameter("f", 100.0);
    Image<float> u(2, 2), v(2, 2), x(2, 2), y(2, 2);
    PinholeMatrix K;
    model.computeUndistortMaps(u, v, K);
    model.computeUnprojectionMaps(x, y);
    for (const Image<float>* map : {&u, &v, &x, &y}) {
      if (c.mapped) {
        EXPECT_EQ(map->pixels.size(), 12u);
        EXPECT_EQ(map->size.width, 4);
      } else {
        EXPECT_TRUE(map->pixels.empty());
        EXPECT_EQ(map->size.width, 0);
        EXPECT_EQ(map->size.height, 0);
      }
    }
    EXPECT_EQ(K(0, 0), 100.0);
  }
}
