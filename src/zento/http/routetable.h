#pragma once
// The 59 routes in the order of registration, with the token each takes, whether
// it sets the busy flag, and the action words of the administrators-only answer.
#include <span>
#include <string_view>

#include "zento/http/endpoint.h"

namespace zento::http {

struct RouteInfo {
  std::string_view path;
  std::string_view name;  // the handler's operation name
  TokenKind token;
  bool busy;
  std::string_view admin_action;  // administrator routes only
};

std::span<const RouteInfo> AllRoutes();
const RouteInfo* FindRoute(std::string_view path);

}  // namespace zento::http
