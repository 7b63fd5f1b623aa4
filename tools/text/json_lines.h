// JSON written as it is made, for outputs that grow with the entry table:
// memory stays flat however many records there are.
#ifndef QMINST_TOOLS_JSON_LINES_H
#define QMINST_TOOLS_JSON_LINES_H

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

// TEXT, or null when it is empty.
inline nlohmann::json TextOrNull(const std::string &text) {
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

// A JSON array on standard output, each element on a line of its own,
// indented by four, written as soon as it is given. The caller has written
// what comes before the '['.
class JsonArrayLines {
  public:
    JsonArrayLines() { fputs("[", stdout); }
    void Add(const nlohmann::json &element) {
        printf("%s\n    %s", count_++ ? "," : "", element.dump().c_str());
    }
    // Writes the closing bracket (no line break after it).
    void End() { fputs(count_ ? "\n  ]" : "]", stdout); }

  private:
    size_t count_ = 0;
};

#endif
