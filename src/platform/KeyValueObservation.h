// Keeps an observation of a property alive; destroying it (or calling `invalidate`) ends it.
//
// Threading: main thread only.
#pragma once

namespace norv {

class KeyValueObservation {
public:
    virtual ~KeyValueObservation() = default;
    virtual void invalidate() = 0;
};

}  // namespace norv
