// Sets or removes one variable of this process's environment for the lifetime of the object.
// Tests only: the environment is shared by every thread of the process.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace larkspire::testing {

class ScopedEnvironment {
public:
    // Sets the variable; `std::nullopt` removes it.
    ScopedEnvironment(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str())) old_ = old;
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace larkspire::testing
