// The per-application state store: one shared value per type, placed at start-up and handed to
// commands for the application's whole life.
#pragma once

#include <any>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace larkspire::shell {

class StateStore {
public:
    // Places `value`; a second value of the same type is refused (false), as the first stays in use.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The value of type T, or null when none was placed (a programming error once started).
    template <class T>
    std::shared_ptr<T> get() const {
        auto found = values_.find(std::type_index(typeid(T)));
        if (found == values_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(found->second);
    }

private:
    std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace larkspire::shell
