#pragma once
// Everything the command layer needs from the shell.
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/builtins.hpp"
#include "shell/desktop.hpp"
#include "shell/dialogs.hpp"
#include "shell/invoke.hpp"
#include "shell/origin.hpp"
#include "shell/state.hpp"
#include "shell/tray.hpp"
#include "shell/webview.hpp"
#include "shell/updater.hpp"
