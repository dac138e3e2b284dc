#pragma once
// The file-name parts usage accounting builds from request values.
#include <string>
#include <string_view>

namespace usage {

// The client part of a usage file name: the address up to its first ":" (the
// inside of the brackets for a bracketed IPv6 address), every character
// outside [A-Za-z0-9._-] replaced by "_", so the file stays in "zentologs".
std::string ClientPart(std::string_view address);

}  // namespace usage
