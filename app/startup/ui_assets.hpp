#pragma once
// The page's asset table, generated at build time from ui/dist (target molvek_ui_assets; a
// one-page placeholder when ui/dist has not been built).
#include "shell/assets.hpp"

namespace molvek_lib::startup {
const molvek::shell::AssetTable& ui_assets();
}
