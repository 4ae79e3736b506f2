#pragma once
// The request model: every record with its JSON readers and writers, and the pure operations.
#include "core/model/auth.hpp"
#include "core/model/body.hpp"
#include "core/model/checks.hpp"
#include "core/model/collection.hpp"
#include "core/model/example.hpp"
#include "core/model/key_value.hpp"
#include "core/model/oauth2.hpp"
#include "core/model/protocols.hpp"
#include "core/model/request.hpp"
#include "core/model/tree.hpp"
