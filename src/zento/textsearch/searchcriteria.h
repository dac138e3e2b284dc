#pragma once
// The search criteria string and the grouping of a preprocess data document
// into one search record per entity.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algoutils/result.h"

namespace zento::textsearch {

// Entry name ("uid", "searchfields", "filter", ...) to its texts.
using CriteriaTable = std::map<std::string, std::vector<std::string>>;

// Items such as "uid=user.id" or "filter:kind=search"; see searchcriteria.cpp.
CriteriaTable parsejsoncriteriasearch(const std::vector<std::string>& items);

struct Deviceinfosearch {
  std::vector<std::string> Testterms;        // never filled
  std::vector<std::string> Usersearchesarr;  // distinct searches, first seen first
  std::vector<std::string> Datearr;
  std::vector<double> Unixtimearr;
  std::vector<std::string> Msgidarr;
  std::string Identifier;  // identifier~latitude=..~longitude=..~location=..
};

// Entities in the order their ids first appear in the document.
struct EntityTable {
  std::vector<std::pair<std::string, Deviceinfosearch>> entities;
  const Deviceinfosearch* Find(const std::string& uid) const;
  bool empty() const { return entities.empty(); }
};

inline constexpr const char* kCannotParseJson = "ERROR:Cannot parse json. Check if its a valid JSON.";
inline constexpr const char* kNoUidCriterion = "ERROR:The search criteria name no entity id (uid=)";

// Whether the criteria name the entity id ("uid="), without which no read can
// be grouped, whatever the window.
bool NamesEntityId(const std::string& jsoncriteria);

// Groups the reads of every stream of {"Preprocessdata":[...]} per entity id.
// An empty table without error: no read named an entity. Errors are logged
// (ERROR line and log-stream record) before they are returned.
algoutils::Result<EntityTable> parsesearchanomaly(const std::string& document,
                                                  const std::string& jsoncriteria);

}  // namespace zento::textsearch
