#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace KAZ::test {

// An ordered list of calls, each one text such as "Clear(1,0,0,0.5,0,0,1)". Tests compare
// whole sequences or look for single entries.
class RecordingLog {
public:
    template <typename... Args> void add(const std::string& name, const Args&... args) {
        std::ostringstream out;
        out << name << '(';
        [[maybe_unused]] const char* separator = "";
        ((out << separator << args, separator = ","), ...);
        out << ')';
        calls.push_back(out.str());
    }

    bool contains(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    size_t count(const std::string& call) const {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }
    // Calls whose text starts with `prefix`, in order.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }
    void clear() { calls.clear(); }

    std::vector<std::string> calls;
};

} // namespace KAZ::test
