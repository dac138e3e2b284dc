#pragma once
// A quick reader for one object of the stream envelope: it walks the text
// once and takes only the fields the windows read, instead of building the
// object's whole document first.
#include <optional>
#include <string_view>

#include "preprocesskernels/window.h"

namespace preprocesskernels {

// The piece CollectPiece gives for the parsed object, or nothing when the
// text holds what this reader leaves to the JSON library: escapes, lists or
// objects in the fields read, repeated envelope keys, numbers out of range,
// deep nesting, or text that is not JSON.
std::optional<WindowPiece> ScanPiece(std::string_view element, const PieceStreams& streams);

}  // namespace preprocesskernels
