#pragma once
// The JSON decoding kit: one include for readers, writers and codecs. See core/json/README.md.
#include "core/json/decode.hpp"
#include "core/json/encode.hpp"
#include "core/json/record.hpp"
