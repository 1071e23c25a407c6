// The call protocol of the runtime object's entries: a call takes the input crossing out of the
// runtime and detaches its call context for its length, and puts both back on every path.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "engine/native_runtime/native_runtime.hpp"

namespace trindle {

class NativeRuntime::CallScope {
 public:
  explicit CallScope(NativeRuntime& runtime)
      : runtime_(runtime),
        crossing_(std::exchange(runtime.input_crossing_, std::nullopt)),
        context_(std::exchange(runtime.call_context_, EvaluationCallContext::create())) {}
  ~CallScope() {
    runtime_.call_context_ = std::move(context_);
    runtime_.input_crossing_ = std::move(crossing_);
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  const std::optional<std::vector<InputCrossingEntry>>& crossing() const noexcept { return crossing_; }
  EvaluationCallContext& context() noexcept { return context_; }

 private:
  NativeRuntime& runtime_;
  std::optional<std::vector<InputCrossingEntry>> crossing_;
  EvaluationCallContext context_;
};

}  // namespace trindle
