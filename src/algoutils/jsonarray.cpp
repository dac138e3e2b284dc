#include "algoutils/jsonarray.h"

#include <algorithm>

namespace algoutils {

std::vector<std::string> ParseJsonarray(std::vector<std::string> list,
                                        const jsonpath::Value& array) {
  array.ForEach([&](const jsonpath::Value& element) {
    std::string text = element.Text();
    std::erase_if(text, [](char c) { return c == '[' || c == ']'; });
    list.push_back(std::move(text));
  });
  return list;
}

}  // namespace algoutils
