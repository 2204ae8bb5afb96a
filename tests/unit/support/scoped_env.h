/*
 * Each change goes through save(), which notes the value a variable had before the first change,
 * and the destructor writes those notes back.
 */
#pragma once
// Sets or unsets environment variables for one test and puts the old values back after it.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

class ScopedEnv {
  public:
    ScopedEnv() = default;
    ~ScopedEnv() {
        for (auto& [name, old] : saved_) {
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    ScopedEnv& set(const std::string& name, const std::string& value) {
        save(name);
        setenv(name.c_str(), value.c_str(), 1);
        return *this;
    }
    // A null value unsets the variable.
    ScopedEnv& set(const std::string& name, const char* value) {
        // The explicit std::string picks the other overload; passing the pointer on would call
        // this one again.
        return value ? set(name, std::string(value)) : unset(name);
    }
    ScopedEnv& unset(const std::string& name) {
        save(name);
        unsetenv(name.c_str());
        return *this;
    }

  private:
    void save(const std::string& name) {
        // The first value wins: for a variable at "a", set to "b" and then "c", "a" is what comes
        // back.
        if (saved_.count(name)) return;
        const char* v = getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    // An empty optional means the variable did not exist, which differs from one set to "".
    std::map<std::string, std::optional<std::string>> saved_;
};
