// A JSON text written front to back, for `onefile info --json`: objects and
// arrays opened and closed in order, members and elements added in between.
// Commas come by themselves; keys are plain ASCII chosen by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct json_text {
    std::string text;
    std::vector<bool> scope_has_items;  // one per open object or array
};

// KEY is for a member of an object; null for an array's element or the top.
void json_open_object(json_text& json, const char* key = nullptr);
void json_close_object(json_text& json);
void json_open_array(json_text& json, const char* key = nullptr);
void json_close_array(json_text& json);

// Strings from UTF-16: a pair of surrogates becomes its UTF-8 character, an
// unpaired one a \u escape, so that every name comes out exactly.
void json_add(json_text& json, const char* key, const std::u16string& value);
void json_add(json_text& json, const char* key, const char* value);  // ASCII
void json_add(json_text& json, const char* key, uint64_t value);
void json_add_number(json_text& json, const char* key, double value, int decimals);
void json_add_bool(json_text& json, const char* key, bool value);
void json_add_null(json_text& json, const char* key);

// The text of VALUE as a JSON string literal, quotes included.
std::string json_string(const std::u16string& value);
