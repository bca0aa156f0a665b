// Starts the library's interpreter once for the unit tests and holds its lock on the main thread.
#include <gtest/gtest.h>

#include "component/InterpreterLifetime.h"
#include "support/PyRef.h"

namespace {
class EmbeddedPython : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(interpreter::EnsureStarted());
        state_ = PyGILState_Ensure();
    }
    void TearDown() override { PyGILState_Release(state_); }

private:
    PyGILState_STATE state_{};
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new EmbeddedPython);
}  // namespace
