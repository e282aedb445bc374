/*
 * Checks that these headers compile together and that host::Kind is as large as an int.
 */
#include <gtest/gtest.h>

#include "frame/function.hpp"
#include "host/maths.hpp"

TEST(Skeleton, HeadersCompile) { EXPECT_EQ(sizeof(host::Kind), sizeof(int)); }
