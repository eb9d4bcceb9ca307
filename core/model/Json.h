// The one header that includes cereal's JSON archives. Their header sets
// RapidJSON's assertion (throwing), NaN/Infinity and full-precision macros
// only if no RapidJSON header came first, so every translation unit that
// touches JSON includes this header before anything else that includes
// RapidJSON.
#pragma once

#if defined(RAPIDJSON_VERSION_STRING) && !defined(CEREAL_ARCHIVES_JSON_HPP_)
#error "model/Json.h must be included before any RapidJSON header"
#endif

// Iterative parsing keeps the nesting of a document on the heap: a hostile
// file nested a million levels deep cannot overflow the reading thread's
// stack. It is as fast as the recursive parser.
#define RAPIDJSON_PARSE_DEFAULT_FLAGS \
  (kParseFullPrecisionFlag | kParseNanAndInfFlag | kParseIterativeFlag)

#include <cereal/archives/json.hpp>
// For the exact reading of numbers (model/JsonNumbers.cpp).
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace libQuorvel::json_detail {
using namespace rapidjson;
static_assert((RAPIDJSON_WRITE_DEFAULT_FLAGS) == kWriteNanAndInfFlag,
              "the JSON writer must write NaN and Infinity");
static_assert(((RAPIDJSON_PARSE_DEFAULT_FLAGS) & (kParseFullPrecisionFlag | kParseNanAndInfFlag)) ==
                  (kParseFullPrecisionFlag | kParseNanAndInfFlag),
              "the JSON reader must parse at full precision and accept NaN and Infinity");
}  // namespace libQuorvel::json_detail
