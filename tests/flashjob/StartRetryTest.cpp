// Which failures of a start a wait tries again: decided from the library's category alone.
#include <gtest/gtest.h>

#include "StartRetry.h"
#include "openblt_ext.h"

namespace FlashJob {
namespace {

// Checks StartFailureMayPass, which tells a waiting start whether to try again, over a table of
// library categories. Each row is turned into a LibraryError and the answer compared with mayPass;
// nodeIsNew is the second input.
struct RetryCase {
  std::uint32_t category;
  bool nodeIsNew;
  bool mayPass;
};

void PrintTo(const RetryCase& retry, std::ostream* os) {
  *os << BltErrorCategoryName(retry.category) << (retry.nodeIsNew ? " (new node)" : "");
}

class StartFailure : public testing::TestWithParam<RetryCase> {};

// The reason is the same meaningless text for each row, so the expected answers can only follow
// from the category and nodeIsNew.
TEST_P(StartFailure, PassesOrEndsTheWait) {
  LibraryError failure;
  failure.category = GetParam().category;
  failure.reason = "any words at all";
  EXPECT_EQ(StartFailureMayPass(failure, GetParam().nodeIsNew), GetParam().mayPass);
}

// Permission is listed with both values of nodeIsNew: a refusal on a new node may pass, on an old
// one it ends the wait. A port in use ends it even on a new node.
INSTANTIATE_TEST_SUITE_P(
    FlashJob, StartFailure,
    testing::Values(
        RetryCase{BLT_ERROR_NO_ANSWER, false, true}, RetryCase{BLT_ERROR_LINE_LOST, false, true},
        RetryCase{BLT_ERROR_PORT_NOT_FOUND, false, true}, RetryCase{BLT_ERROR_PORT_PERMISSION, true, true},
        RetryCase{BLT_ERROR_PORT_PERMISSION, false, false}, RetryCase{BLT_ERROR_PORT_IN_USE, true, false},
        RetryCase{BLT_ERROR_NOT_SERIAL_PORT, true, false},
        RetryCase{BLT_ERROR_RATE_NOT_SUPPORTED, false, false}, RetryCase{BLT_ERROR_PORT_FAILED, false, false},
        RetryCase{BLT_ERROR_ERROR_ANSWER, false, false}, RetryCase{BLT_ERROR_MALFORMED_ANSWER, false, false},
        RetryCase{BLT_ERROR_NO_PROGRAMMING, false, false}, RetryCase{BLT_ERROR_ECU_LOCKED, false, false},
        RetryCase{BLT_ERROR_KEY_LIBRARY, false, false}, RetryCase{BLT_ERROR_KEY_REFUSED, false, false},
        RetryCase{BLT_ERROR_STATE, false, false}, RetryCase{BLT_ERROR_INTERNAL, false, false},
        RetryCase{BLT_ERROR_NONE, false, false}));

}  // namespace
}  // namespace FlashJob
