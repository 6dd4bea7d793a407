// Sets variables for the length of a test and puts the old values back.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

struct scoped_environment {
    std::vector<std::pair<std::wstring, std::pair<bool, std::wstring>>> saved;

    // An empty value removes the variable.
    void set(const std::wstring& name, const std::wstring& value) {
        std::wstring old(32768, L'\0');
        DWORD length = GetEnvironmentVariableW(name.c_str(), &old[0], 32768);
        old.resize(length);
        saved.push_back({name, {length != 0, old}});
        SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
    }

    ~scoped_environment() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            SetEnvironmentVariableW(it->first.c_str(), it->second.first ? it->second.second.c_str() : nullptr);
        }
    }
};

inline std::wstring variable(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(name, &value[0], 32768));
    return value;
}
