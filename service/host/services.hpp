#pragma once
// The service container: one shared instance per registered type, looked up
// by route parameters and by the error handler.

#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "model/errors.hpp"

namespace kt450::service {

class ServiceProvider {
 public:
  template <class T>
  void Add(std::shared_ptr<T> instance) {
    services_[std::type_index(typeid(T))] = std::move(instance);
  }

  template <class T>
  T* Find() const {
    auto it = services_.find(std::type_index(typeid(T)));
    return it == services_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  T& Get() const {
    if (T* found = Find<T>()) return *found;
    throw InvalidOperationException(std::string("No service for type '") + typeid(T).name() +
                                    "' has been registered.");
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
};

}  // namespace kt450::service
