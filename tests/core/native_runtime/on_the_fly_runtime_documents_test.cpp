// The on-the-fly documents of the runtime object: only on-the-fly runtimes have the selector
// documents; the state census also reaches recurrence runtimes (none without persisted state).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/native_runtime/native_runtime.hpp"
#include "native_runtime/runtime_fakes.hpp"

namespace trindle::on_the_fly_runtime_documents_test {

TEST(OnTheFlyRuntimeDocuments, RuntimesOfOtherKindsHaveNoDocument) {
  const std::vector<std::string> ids{"h:1,1,1,1"};
  for (const ExecutionKind kind : {ExecutionKind::Compiled, ExecutionKind::Eager, ExecutionKind::Recurrence}) {
    SCOPED_TRACE(execution_kind_name(kind));
    test::RecordedRuntime r(kind);
    EXPECT_EQ(r.runtime->on_the_fly_runtime_state_census_json(), std::nullopt);
    EXPECT_EQ(r.runtime->on_the_fly_benchmark_context_json(ids), std::nullopt);
    EXPECT_EQ(r.runtime->on_the_fly_selector_ordinals_json(ids, std::nullopt), std::nullopt);
  }
}

}  // namespace trindle::on_the_fly_runtime_documents_test
