#pragma once

// An environment variable set to a value while the object lives, then set back as it was (or
// removed when it was not set).

#include <cstdlib>
#include <string>

namespace TestSupport {

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (had_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

} // namespace TestSupport
