// The library headers and GoogleTest's, which every test source includes.
#pragma once
#include "library_headers.hpp"
#include <gmock/gmock.h>
#include <gtest/gtest.h>
