#include "tools/inputs/requested_level.h"

#include "tools/image/manifest.h"
#include "tools/image/resource_tree.h"
#include "tools/inputs/pe_file.h"
#include "tools/platform/failure.h"

#include <cstring>

namespace {

constexpr size_t npos = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skip_space(std::string_view text, size_t at) {
    while (at < text.size() && is_space(text[at])) at++;
    return at;
}

// Past the last character of the name that starts at AT.
size_t name_end(std::string_view text, size_t at) {
    while (at < text.size() && !is_space(text[at]) && text[at] != '=' && text[at] != '/' && text[at] != '>') at++;
    return at;
}

// The name without its namespace prefix: manifests written by some tools
// spell the element ms_asmv2:requestedExecutionLevel.
std::string_view local_name(std::string_view name) {
    const size_t colon = name.rfind(':');
    return colon == npos ? name : name.substr(colon + 1);
}

struct start_tag {
    std::string_view name;
    bool has_level = false;
    std::string_view level;
    size_t end = 0;  // past its '>'
};

// The start tag whose name begins at AT (just past its '<'); false when it
// is no well-formed one. Its attributes' values may hold '>', so they are
// read one by one.
bool read_start_tag(std::string_view text, const size_t name_at, start_tag& tag) {
    size_t at = name_end(text, name_at);
    tag.name = text.substr(name_at, at - name_at);
    if (tag.name.empty()) return false;
    for (;;) {
        at = skip_space(text, at);
        if (at < text.size() && text[at] == '>') {
            tag.end = at + 1;
            return true;
        }
        if (text.compare(at, 2, "/>") == 0) {
            tag.end = at + 2;
            return true;
        }
        const size_t attribute_at = at;
        at = name_end(text, at);
        const std::string_view name = text.substr(attribute_at, at - attribute_at);
        at = skip_space(text, at);
        if (name.empty() || at >= text.size() || text[at] != '=') return false;
        at = skip_space(text, at + 1);
        if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return false;
        const size_t close = text.find(text[at], at + 1);
        if (close == npos) return false;
        if (name == "level") {
            if (tag.has_level) return false;  // an attribute given twice makes the document no XML
            tag.has_level = true;
            tag.level = text.substr(at + 1, close - at - 1);
        }
        at = close + 1;
    }
}

requested_level level_of(const start_tag& tag) {
    for (const char* known : execution_levels) {
        if (tag.has_level && tag.level == known) return {level_request::stated, known};
    }
    return {level_request::unreadable, ""};
}

// What the scan steps over: a requestedExecutionLevel inside one of these
// is no request. Visual Studio's template manifest lists every level in a
// comment above the one it asks for.
struct skipped {
    const char* open;
    const char* close;
};
constexpr skipped skipped_parts[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}, {"</", ">"}};

}  // namespace

requested_level manifest_requested_level(std::string_view manifest) {
    size_t at = 0;
    while ((at = manifest.find('<', at)) != npos) {
        const skipped* part = nullptr;
        for (const skipped& candidate : skipped_parts) {
            if (manifest.compare(at, std::strlen(candidate.open), candidate.open) == 0) {
                part = &candidate;
                break;
            }
        }
        if (part != nullptr) {
            const size_t end = manifest.find(part->close, at + std::strlen(part->open));
            if (end == npos) return {level_request::unreadable, ""};
            at = end + std::strlen(part->close);
            continue;
        }
        start_tag tag;
        if (!read_start_tag(manifest, at + 1, tag)) return {level_request::unreadable, ""};
        if (local_name(tag.name) == "requestedExecutionLevel") return level_of(tag);
        at = tag.end;
    }
    return {};
}

requested_level read_requested_level(std::string_view image) {
    try {
        const pe_file pe = read_pe_file(image, "the image", "a Windows program");
        return manifest_requested_level(pe_resource(pe, RT_MANIFEST, 1));
    } catch (const tool_failure&) {
        return {level_request::unreadable, ""};
    }
}
