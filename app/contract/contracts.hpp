#pragma once
// Application state of contract checking: the parsed documents by source, shared by the
// contract commands and collection runs. Its lock is held only to look up and to insert.

#include "core/contract/load.hpp"

namespace molvek_lib::contract {

struct Contracts {
  molvek::contract::SpecCache cache;
};

}  // namespace molvek_lib::contract
