// Exact reading of the numbers in a JSON document.
//
// RapidJSON 1.1's full-precision conversion misreads some valid numbers
// without an error ("0e308" reads as -6e-269) and accepts numbers beyond the
// double range. Every document the readers take in is therefore parsed once
// more before the archive sees it, with numbers kept as text: each number
// that is not a plain 64-bit integer is converted by the standard library,
// which gives the nearest double, and written back in the shortest form
// that RapidJSON converts to exactly that double. A number beyond the double
// range, or one that cannot be handed on exactly, fails the read.
#pragma once

#include <iosfwd>
#include <string>

namespace libQuorvel {

// The whole document from in, with its numbers made exact; false and a reason
// when it holds a number that cannot be read exactly. Strings, nesting and
// integers within 64 bits come through unchanged in meaning; the layout of the
// text is not kept. A text that is no JSON document comes back empty, so that
// the archive refuses it as it refuses every such text, without converting
// any of its numbers.
bool exactJsonText(std::istream& in, std::string& text, std::string& error);

}  // namespace libQuorvel
