#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kz::platform {

// The process-wide instance of a manager, installed by the application at start-up. Classes offer
// `static T& shared() { return SharedInstance<T>::get(); }`; tests build their own instances instead.
template <typename T>
class SharedInstance {
 public:
  static T& get() {
    T* instance = instance_.load();
    if (instance == nullptr) {
      // A programming error in every build: stop with a message naming the type rather than dereference null.
      std::fprintf(stderr, "%s: no instance is installed (used before start-up or after teardown)\n",
                   __PRETTY_FUNCTION__);
      std::abort();
    }
    return *instance;
  }
  static T* installed() { return instance_.load(); }
  static void install(T* instance) { instance_.store(instance); }

 private:
  static inline std::atomic<T*> instance_{nullptr};
};

}  // namespace kz::platform

namespace kz::platform {

// Installs an instance as the shared one for as long as it lives, and then puts back the one it replaced (so a test
// that installed its own gets it back). Declare it right after the member it installs, so the instance is withdrawn
// before it is destroyed.
template <typename T>
class Installation {
 public:
  explicit Installation(T& instance) : previous_(SharedInstance<T>::installed()) {
    SharedInstance<T>::install(&instance);
  }
  ~Installation() { SharedInstance<T>::install(previous_); }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

 private:
  T* previous_;
};

}  // namespace kz::platform
