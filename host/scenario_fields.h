// Reading the fields of a scenario's JSON, shared by the scenario reader and
// the reader of its expectations: every failure throws FieldError with the
// field it concerns ("steps[3].set.rpm"), which the reader turns into one
// line naming the file.
#pragma once
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "aircraft.h"
#include "text.h"

namespace gb::fields {

using nlohmann::json;

struct FieldError {
    std::string where, what;
};

inline std::string found(const json& j) { return std::string("found ") + j.type_name(); }

inline double number(const json& j, const std::string& where) {
    if (!j.is_number()) throw FieldError{where, "expected a number, " + found(j)};
    const double v = j.get<double>();
    if (!std::isfinite(v)) throw FieldError{where, "expected a finite number"};
    return v;
}

inline long integer(const json& j, const std::string& where, long low, long high) {
    if (!j.is_number_integer() && !(j.is_number_float() && std::floor(j.get<double>()) == j.get<double>()))
        throw FieldError{where,
                         "expected an integer, found " + (j.is_number() ? j.dump() : std::string(j.type_name()))};
    const double v = j.get<double>();
    if (v < double(low) || v > double(high))
        throw FieldError{where,
                         j.dump() + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")"};
    return long(v);
}

inline std::string text(const json& j, const std::string& where) {
    if (!j.is_string()) throw FieldError{where, "expected a string, " + found(j)};
    return j.get<std::string>();
}

inline void only_keys(const json& obj, const std::string& where, const std::vector<std::string>& allowed) {
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
            throw FieldError{where, "unknown key '" + printable(it.key()) + "' (expected " + join(allowed) + ")"};
}

inline uint32_t variable(const std::string& name, const std::string& where) {
    if (auto t = Aircraft::token_of(name)) return *t;
    const auto near = nearest_variable_names(name);
    throw FieldError{where,
                     "unknown variable '" + printable(name) + "'" +
                         (near.empty() ? " (gaugebench vars lists them)" : " (did you mean " + join(near) + "?)")};
}

// "where.key", the field of an object's member.
inline std::string member(const std::string& where, const std::string& key) {
    return (where.empty() ? "" : where + ".") + printable(key);
}

}  // namespace gb::fields
