#pragma once
// What the send pipeline sends: a request whose variables, auth and query are already applied,
// in the one shape that resolution gives it.

#include "core/resolve/request.hpp"

namespace molvek::http {

using Request = resolve::ResolvedRequest;

}  // namespace molvek::http
