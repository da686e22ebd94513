/*
 * Forwards both session calls to a factory that whichever call comes first has built.
 */
#include "LazyHttpSessionFactory.h"

namespace norv {

LazyHttpSessionFactory::LazyHttpSessionFactory(std::function<std::shared_ptr<HttpSessionFactory>()> make)
    : make_(std::move(make)) {}

HttpSessionFactory& LazyHttpSessionFactory::made() {
    // Sessions are asked for from the main thread and from workers alike.
    std::call_once(once_, [this] { made_ = make_(); });
    // A thread that arrives while make_ runs waits in call_once, so made_ is set by this line; if
    // make_ throws, the next call runs it again.
    return *made_;
}

std::shared_ptr<HttpSession> LazyHttpSessionFactory::shared() { return made().shared(); }

std::shared_ptr<HttpSession> LazyHttpSessionFactory::makeSession(const HttpSessionConfiguration& configuration,
                                                                 std::shared_ptr<HttpDownloadDelegate> delegate,
                                                                 MainQueue* delegateQueue) {
    return made().makeSession(configuration, std::move(delegate), delegateQueue);
}

}  // namespace norv
