#include <gtest/gtest.h>
#include "Meter.h"
TEST(Meter, Placeholder) { EXPECT_EQ(meter::DecimalsForUncertainty(0.0003), 4); }
