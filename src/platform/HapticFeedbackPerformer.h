// The system's default haptic feedback performer (the trackpad's short taps). A machine without
// haptic hardware performs nothing.
//
// Threading: main thread.
#pragma once

namespace norv {

class HapticFeedbackPerformer {
public:
    enum class Pattern { generic, alignment };
    enum class PerformanceTime { now };

    virtual ~HapticFeedbackPerformer() = default;
    virtual void perform(Pattern pattern, PerformanceTime performanceTime) = 0;
};

}  // namespace norv
