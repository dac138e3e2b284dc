#pragma once
// Ordering and capping of a consumed record list by "Unixtime".
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

class JsonCanonicaliser;

// SortJsonarray's list made as the records arrive, one at a time, holding
// no more than the newest `maxitems` of them (as written again) instead of
// the whole list: each record is read once, when it is added. A read keeps
// its records as they come (unchanged, uncapped) until one of them holds
// "Unixtime" or "Topic", as SortJsonarray leaves such a list unchanged.
class NewestRecords {
 public:
  explicit NewestRecords(int maxitems);
  ~NewestRecords();
  NewestRecords(const NewestRecords&) = delete;
  NewestRecords& operator=(const NewestRecords&) = delete;
  // One record, without its ",". Its layout always makes one JSON value; a
  // text that is not one is kept as it stands, as if without "Unixtime".
  void Add(std::string_view record);
  // The list, each record followed by ","; the keeper is empty afterwards.
  std::string Take();
  // Records held now.
  size_t held() const;

 private:
  struct Entry {
    long double key;
    size_t arrival;
    std::string text;
  };
  friend std::string SortJsonarray(const std::string& jsonb, int maxitems);
  // Keeps the record written again in `text` (its buffer may be swapped) among the
  // newest; `unixtime` is its time's number text, empty when it has none.
  void Keep(std::string_view unixtime, std::string& text);
  void StartSorting();
  // Reads the record again, or keeps it as it stands when it is not one
  // JSON value.
  void Sort(std::string_view record);

  size_t maxitems_;
  bool sorting_ = false;
  size_t arrivals_ = 0;
  std::string unsorted_;       // the records so far while none needs sorting
  std::vector<size_t> unsorted_ends_;
  std::vector<Entry> newest_;  // a heap: the oldest kept record first
  std::string scratch_;
  std::unique_ptr<JsonCanonicaliser> reader_;
};

}  // namespace kafkaconsumer
