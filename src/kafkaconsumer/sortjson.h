#pragma once
// Ordering and capping of a consumed record list by "Unixtime".
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kafkaconsumer/recordstore.h"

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
// no more than the newest `maxitems` of them instead of the whole list. A
// read keeps its records as they come (unchanged, uncapped) until one of them
// holds "Unixtime" or "Topic", as SortJsonarray leaves such a list unchanged.
// The kept records live in a RecordStore of their own: records dropped in
// the order they came (rising times) give their chunks back as they go, gaps
// left by others are closed once they reach half of what is kept, and taking
// the list gives each chunk back once its records are written out. A read so
// holds at most about 1.5 x its kept records, and about 1 x with rising times.
class NewestRecords {
 public:
  explicit NewestRecords(int maxitems);
  ~NewestRecords();
  NewestRecords(const NewestRecords&) = delete;
  NewestRecords& operator=(const NewestRecords&) = delete;
  // One record, without its ",". Its layout always makes one JSON value; a
  // text that is not one is kept as it stands, as if without "Unixtime".
  // It is read (and written again) when added.
  void Add(std::string_view record);
  // One record already checked to be one JSON value, with its top-level
  // "Unixtime" number text (empty when none): it is written again only if
  // still kept when the list is taken. When `tail` is not 0, the record's
  // text from there on (the fields a read adds to every record, past the
  // message's own) is the same for most records: then only the text before
  // it is kept, with the tail kept once for all.
  void AddChecked(std::string_view record, std::string_view unixtime, size_t tail = 0);
  // The list, each record followed by ","; the keeper is empty afterwards.
  // With `handover`, the list goes to it in pieces of at most `piece` bytes
  // (a record larger than that alone), each sized to its records, as it is
  // written (it may move them away), and what is left is returned; false
  // from it ends the taking there.
  std::string Take(const std::function<bool(std::string&)>& handover = {}, size_t piece = 0);
  // Records held now.
  size_t held() const;
  // Bytes of the kept records' store: the records, the gaps of those
  // dropped, and the chunks' unused room.
  size_t held_bytes() const { return store_.bytes(); }
  // Bytes of the kept records' texts, their tails included.
  size_t text_bytes() const { return store_.live() + tailed_ * tail_.size(); }

 private:
  struct Entry {
    long double key;
    size_t arrival;
    RecordStore::Ref ref;  // its text in store_
    bool written;          // as it goes into the list; else written again when taken
    bool tailed;           // tail_ follows its text
  };
  friend std::string SortJsonarray(const std::string& jsonb, int maxitems);
  // Keeps `text` among the newest; `unixtime` is its time's number text,
  // empty when it has none.
  void Keep(std::string_view unixtime, std::string_view text, bool written, bool tailed = false);
  // The heap's order: the oldest kept record on top.
  auto HeapOrder() const;
  // Leaves the ring for the heap, once a time comes out of order.
  void Heapify();
  // Puts the text of the record in `slot` in the store.
  void Place(size_t slot, std::string_view text);
  // Gives the record's text back to the store.
  void Drop(const Entry& entry);
  void StartSorting();
  // Reads the record again, or keeps it as it stands when it is not one
  // JSON value.
  void Sort(std::string_view record);
  // Holds the record as it stands while none has had "Unixtime" or "Topic"
  // (true), else starts sorting (false).
  bool HeldUnsorted(std::string_view record);

  size_t maxitems_;
  bool sorting_ = false;
  size_t arrivals_ = 0;
  std::string unsorted_;       // the records so far while none needs sorting
  std::vector<size_t> unsorted_ends_;
  std::vector<Entry> entries_;  // the kept records, each in a slot of its own
  // Their slots. While every kept record came no older than the one before
  // (the usual rising times), a ring in arrival order, the oldest at
  // `first_`: the newest takes the oldest's slot without any search. Else a
  // heap with the oldest on top.
  std::vector<size_t> newest_;
  bool rising_ = true;
  size_t first_ = 0;
  RecordStore store_;           // the kept records' texts
  RecordStore::Moved moved_;    // tells a slot where its text moved
  std::string scratch_;
  std::string tail_;  // what follows the text of the records kept without their tail
  size_t tailed_ = 0;  // those records
  std::unique_ptr<JsonCanonicaliser> reader_;
};

}  // namespace kafkaconsumer
