#pragma once
// The front end's asset table, generated at build time from ui/dist (target molvek_ui_assets;
// a one-page placeholder when ui/dist has not been built).
#include "shell/assets.hpp"

namespace molvek::shell {
const AssetTable& ui_assets();
}
