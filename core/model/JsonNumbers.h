// Exact reading of the numbers in a JSON document.
//
// RapidJSON 1.1's full-precision conversion misreads some valid numbers
// without an error ("0e308" reads as -6e-269) and accepts numbers beyond the
// double range. Every document the readers take in is therefore parsed once
// more before the archive sees it, with numbers kept as text: each number
// that is not a plain 64-bit integer is converted by the standard library,
// which gives the nearest double, and written back in the shortest form
// that RapidJSON converts to exactly that double. A number beyond the double
// range, or one that cannot be handed on exactly, fails the read. RapidJSON
// also refuses a zero with a large exponent ("0e400") as too big; its
// exponent is dropped on the way in.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

namespace libQuorvel {

// Whether the archive needs the member of the root object with this name and
// position (counted from 0). The others are read for their syntax only and
// left out of the text, so that however large they are they cost no memory.
using RootMemberFilter = std::function<bool(const std::string& name, std::size_t index)>;

// The document from in, with its numbers made exact and the root members that
// keep refuses left out (all kept when keep is empty); false and a reason when
// it holds a number that cannot be read exactly, or is no JSON document: what
// is wrong and at which byte offset. Strings, nesting and integers within 64
// bits come through unchanged in meaning; the layout of the text is not kept.
bool exactJsonText(std::istream& in, std::string& text, std::string& error,
                   const RootMemberFilter& keep = {});

}  // namespace libQuorvel
