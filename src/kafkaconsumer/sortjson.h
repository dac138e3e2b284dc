#pragma once
// Ordering and capping of a consumed record list by "Unixtime".
#include <string>
#include <string_view>

namespace kafkaconsumer {

// The records of the list (each followed by ",") ordered by their "Unixtime",
// at most maxitems of them (the newest), each followed by ",". The key is the
// exact integer (0 when missing, quoted or not a number); records with equal
// keys keep their order of arrival; equal records are all kept, as each is
// the message of another offset.
// Each record is written again compactly with its object keys in lexical
// order and <, > and & escaped, its numbers keeping their original text.
// An empty list, one without "Unixtime" or "Topic", maxitems below 1, or a
// list that does not parse comes back unchanged.
std::string SortJsonarray(const std::string& jsonb, int maxitems);

// One JSON value written compactly with sorted object keys (the last of
// duplicate keys wins), escaped <, > and &, and number texts kept as they
// are. Empty when the text is not exactly one JSON value.
std::string CanonicalJson(std::string_view text);

}  // namespace kafkaconsumer
