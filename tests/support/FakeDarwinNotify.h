// A notify centre local to the test: `post` delivers to every observer of the name at once, on
// the thread that posts, the way the system delivers on a thread of its own.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DarwinNotify.h"

namespace norv {

class FakeDarwinNotify final : public DarwinNotify {
public:
    void observe(std::string_view name, Handler handler) override;
    void post(std::string_view name) override;

    // Posts from a thread of its own and waits until every observer has been called there.
    void postFromAnotherThread(std::string_view name);
    std::size_t observerCount(std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Handler>> observers_;
};

}  // namespace norv
