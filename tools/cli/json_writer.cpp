/*
 * Builds JSON by appending to one string, with a stack of flags, one per open scope, that decides
 * whether the next item needs a comma. Every value and opening bracket goes through begin_item
 * first, which writes the comma and key before the value's own text. Opens and closes must pair up
 * in nesting order, because closing does not check which bracket is due.
 */
#include "tools/cli/json_writer.h"

#include <cstdio>

namespace {

void append_escape(std::string& out, unsigned unit) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", unit);
    out += escape;
}

void append_utf8(std::string& out, uint32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xc0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xe0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    }
}

bool is_high(char16_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low(char16_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// Separates this item from the one before it and writes its key.
void begin_item(json_text& json, const char* key) {
    // At the top level the stack is empty, so no comma is tracked there.
    if (!json.scope_has_items.empty()) {
        if (json.scope_has_items.back()) json.text += ',';
        json.scope_has_items.back() = true;
    }
    // The key is not escaped, so it must hold no quote, backslash or control character.
    if (key != nullptr) json.text += "\"" + std::string(key) + "\":";
}

void open_scope(json_text& json, const char* key, char bracket) {
    begin_item(json, key);
    json.text += bracket;
    // Pushed after begin_item, which has to mark the enclosing scope and not this new one.
    json.scope_has_items.push_back(false);
}

void close_scope(json_text& json, char bracket) {
    json.scope_has_items.pop_back();
    json.text += bracket;
}

}  // namespace

std::string json_string(const std::u16string& value) {
    std::string out = "\"";
    for (size_t i = 0; i < value.size(); i++) {
        const char16_t unit = value[i];
        if (unit == u'"' || unit == u'\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit < 0x20 || unit == 0x7f) {
            append_escape(out, unit);
        } else if (is_high(unit) && i + 1 < value.size() && is_low(value[i + 1])) {
            // Each surrogate carries ten bits: d83d de00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600,
            // written as f0 9f 98 80.
            append_utf8(out, 0x10000 + ((unit - 0xd800) << 10) + (value[i + 1] - 0xdc00));
            // Skips the low half, which would otherwise be escaped as unpaired.
            i++;
        } else if (is_high(unit) || is_low(unit)) {
            append_escape(out, unit);
        } else {
            append_utf8(out, unit);
        }
    }
    return out + "\"";
}

void json_open_object(json_text& json, const char* key) { open_scope(json, key, '{'); }
void json_close_object(json_text& json) { close_scope(json, '}'); }
void json_open_array(json_text& json, const char* key) { open_scope(json, key, '['); }
void json_close_array(json_text& json) { close_scope(json, ']'); }

void json_add(json_text& json, const char* key, const std::u16string& value) {
    begin_item(json, key);
    json.text += json_string(value);
}

void json_add(json_text& json, const char* key, const char* value) {
    // Widens byte by byte without decoding, which is right only for ASCII.
    json_add(json, key, std::u16string(value, value + std::char_traits<char>::length(value)));
}

void json_add(json_text& json, const char* key, uint64_t value) {
    begin_item(json, key);
    json.text += std::to_string(value);
}

// VALUE must be finite: printf's inf and nan are not JSON.
void json_add_number(json_text& json, const char* key, double value, int decimals) {
    char number[64];
    std::snprintf(number, sizeof number, "%.*f", decimals, value);
    begin_item(json, key);
    json.text += number;
}

void json_add_bool(json_text& json, const char* key, bool value) {
    begin_item(json, key);
    json.text += value ? "true" : "false";
}

void json_add_null(json_text& json, const char* key) {
    begin_item(json, key);
    json.text += "null";
}
