// A test fixture whose tests each run with a temporary folder of their own,
// and must leave it as they found it: no onefile_* directory behind. BASE is
// googletest's fixture class (::testing::TestWithParam<T> for parameterized
// tests).
#pragma once

#include "tests/support/private_temp.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>

template <class Base>
class with_private_temp : public Base {
protected:
    void SetUp() override {
        temp = enter_private_temp();
        ASSERT_EQ(temp_folder(), temp.own);
    }
    void TearDown() override {
        EXPECT_EQ(onefile_directories().size(), 0u) << "a target directory was left behind";
        leave_private_temp(temp);
        EXPECT_EQ(temp_folder(), temp.shared);
    }
    private_temp temp;
};

using private_temp_fixture = with_private_temp<::testing::Test>;
